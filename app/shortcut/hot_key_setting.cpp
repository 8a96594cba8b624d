// SPDX-License-Identifier: Apache-2.0
#include "shortcut/hot_key_setting.h"

#include <array>
#include <utility>

#include <xkbcommon/xkbcommon.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zelvo {
namespace {

// Turns a key press into a shortcut that can be stored, and a stored shortcut into the text shown
// to the user. from() translates the event's flags, refuses a press without a modifier, and takes
// the key's text from display(); displayName() later joins modifierNames() and keyLabel(). The
// texts display() picks for special keys are the stored form, and keyLabel() rewords some of them
// only when shown, so a change to one table has to be matched in the other. fourCharCode() stands
// apart and packs a short text into a number.
std::string upperTrimmed(std::string_view characters) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(characters.data(), static_cast<std::int32_t>(characters.size())));
    // The root locale keeps the result independent of the user's language: under Turkish rules "i"
    // would become a dotted capital.
    text.toUpper(icu::Locale::getRoot());
    std::int32_t begin = 0;
    std::int32_t end = text.length();
    // Both loops move by whole code points, so a surrogate pair is never split. Text of white
    // space alone ends with begin == end and gives an empty string, which from() refuses.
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

// Keys without a character that make a shortcut with a modifier, by keysym. Media and
// vendor keys (XF86…) are left out: desktops keep them for themselves.
bool isNamedKey(xkb_keysym_t sym) {
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35) {
        return true;
    }
    if (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal) {
        return true;  // the keypad, with Num Lock on or off
    }
    switch (sym) {
        case XKB_KEY_Home:
        case XKB_KEY_End:
        case XKB_KEY_Prior:
        case XKB_KEY_Next:
        case XKB_KEY_Insert:
        case XKB_KEY_Delete:
        case XKB_KEY_Print:
        case XKB_KEY_Pause:
        case XKB_KEY_Scroll_Lock:
        case XKB_KEY_Menu:
        case XKB_KEY_Begin:
            return true;
        default:
            return false;
    }
}

// The keysym's name as GTK labels it: "Page_Up" reads "Page Up", "KP_Add" "KP Add".
std::string namedKeyText(xkb_keysym_t sym) {
    if (sym == XKB_KEY_Prior) {
        return "Page Up";  // xkbcommon's first name is the older "Prior"
    }
    if (sym == XKB_KEY_Next) {
        return "Page Down";
    }
    std::array<char, 64> name{};
    // A negative result means the keysym is not valid; the empty text then makes from() refuse the
    // press.
    if (xkb_keysym_get_name(sym, name.data(), name.size()) <= 0) {
        return {};
    }
    std::string text(name.data());
    for (char& c : text) {
        if (c == '_') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

std::string HotKeySetting::displayName() const {
    return modifierNames(modifiers) + keyLabel(keyCode, key);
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

// The order is that of the table, not of the bits: control with command gives "Ctrl+Super+". Each
// name carries its own "+", so the key's label can follow directly; no bits give an empty string.
std::string HotKeySetting::modifierNames(std::uint32_t modifiers) {
    static constexpr std::pair<std::uint32_t, const char*> kOrder[] = {
        {hotKeyModifier::shift, "Shift+"},
        {hotKeyModifier::control, "Ctrl+"},
        {hotKeyModifier::option, "Alt+"},
        {hotKeyModifier::command, "Super+"},
    };
    std::string names;
    for (const auto& [bit, name] : kOrder) {
        if ((modifiers & bit) != 0) {
            names += name;
        }
    }
    return names;
}

std::string HotKeySetting::keyLabel(std::uint32_t keyCode, const std::string& key) {
    // The stored texts of the first version name some keys the way a Mac does.
    static constexpr std::pair<const char*, const char*> kStoredToLinux[] = {
        {"←", "Left"}, {"→", "Right"}, {"↑", "Up"}, {"↓", "Down"}, {"Esc", "Escape"}, {"\\", "Backslash"},
    };
    // "Delete" alone is ambiguous: display() stores it for the backspace key, and namedKeyText()
    // yields it for the real Delete key. Only the key code tells them apart.
    if (key == "Delete" && keyCode == keyCode::backSpace) {
        return "Backspace";
    }
    for (const auto& [stored, label] : kStoredToLinux) {
        if (key == stored) {
            return label;
        }
    }
    return key;
}

// Bits other than these four are dropped, so an event that carries only others yields 0 and from()
// treats it as unmodified.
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
            // Tested before the characters, so that a keypad digit stays distinct from the one in
            // the main row: "KP 1" against "1".
            if (isNamedKey(event.keysym)) {
                return namedKeyText(event.keysym);
            }
            return upperTrimmed(event.charactersIgnoringModifiers);
    }
}

// Each scalar shifts the earlier ones up by 8 bits: "AB" gives 0x4142, "ABCD" gives 0x41424344,
// and a fifth character is ignored. Empty text gives 0.
std::uint32_t fourCharCode(std::string_view text) {
    std::uint32_t code = 0;
    int scalars = 0;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length && scalars < 4) {
        UChar32 scalar = 0;
        // U8_NEXT moves offset past what it read, even when that is malformed, so the loop always
        // ends.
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
