#include "shortcut/hot_key_setting.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zelvo {
namespace {

std::string upperTrimmed(std::string_view characters) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(characters.data(), static_cast<std::int32_t>(characters.size())));
    text.toUpper(icu::Locale::getRoot());
    std::int32_t begin = 0;
    std::int32_t end = text.length();
    while (begin < end && u_isUWhiteSpace(text.char32At(begin))) {
        begin = text.moveIndex32(begin, 1);
    }
    while (end > begin) {
        const std::int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) {
            break;
        }
        end = previous;
    }
    std::string result;
    text.tempSubStringBetween(begin, end).toUTF8String(result);
    return result;
}

}  // namespace

std::string HotKeySetting::displayName() const {
    return modifierSymbols(modifiers) + key;
}

std::optional<HotKeySetting> HotKeySetting::from(const KeyEvent& event) {
    const std::uint32_t modifiers = carbonFlags(event.modifierFlags);
    if (modifiers == 0) {
        return std::nullopt;
    }
    std::string key = display(event);
    if (key.empty()) {
        return std::nullopt;
    }
    return HotKeySetting{event.keyCode, modifiers, std::move(key)};
}

std::string HotKeySetting::modifierSymbols(std::uint32_t modifiers) {
    std::string symbols;
    if ((modifiers & hotKeyModifier::control) != 0) {
        symbols += "⌃";
    }
    if ((modifiers & hotKeyModifier::option) != 0) {
        symbols += "⌥";
    }
    if ((modifiers & hotKeyModifier::shift) != 0) {
        symbols += "⇧";
    }
    if ((modifiers & hotKeyModifier::command) != 0) {
        symbols += "⌘";
    }
    return symbols;
}

std::uint32_t HotKeySetting::carbonFlags(std::uint32_t eventFlags) {
    std::uint32_t modifiers = 0;
    if ((eventFlags & eventFlag::command) != 0) {
        modifiers |= hotKeyModifier::command;
    }
    if ((eventFlags & eventFlag::option) != 0) {
        modifiers |= hotKeyModifier::option;
    }
    if ((eventFlags & eventFlag::control) != 0) {
        modifiers |= hotKeyModifier::control;
    }
    if ((eventFlags & eventFlag::shift) != 0) {
        modifiers |= hotKeyModifier::shift;
    }
    return modifiers;
}

std::string HotKeySetting::display(const KeyEvent& event) {
    switch (event.keyCode) {
        case keyCode::returnKey:
            return "Return";
        case keyCode::tab:
            return "Tab";
        case keyCode::space:
            return "Space";
        case keyCode::backSpace:
            return "Delete";
        case keyCode::escape:
            return "Esc";
        case keyCode::left:
            return "←";
        case keyCode::right:
            return "→";
        case keyCode::down:
            return "↓";
        case keyCode::up:
            return "↑";
        default:
            return upperTrimmed(event.charactersIgnoringModifiers);
    }
}

std::uint32_t fourCharCode(std::string_view text) {
    std::uint32_t code = 0;
    int scalars = 0;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length && scalars < 4) {
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, length, scalar);
        if (scalar < 0) {
            scalar = 0xFFFD;  // an invalid byte counts as the replacement character
        }
        code = (code << 8) + static_cast<std::uint32_t>(scalar);
        ++scalars;
    }
    return code;
}

}  // namespace zelvo
