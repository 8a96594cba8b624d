// SPDX-License-Identifier: Apache-2.0
#include "common/texts.h"

#include "common/texts_table.h"

namespace zelvo {
namespace {

// Looks up interface texts by id and fills in their placeholders. The id is an index into the
// table of the chosen language, and the template found there is copied piece by piece, with each
// known {name} swapped for its value. Filling and listing placeholders share one test of what a
// placeholder is: ASCII letters between braces.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the name of a placeholder that opens at text[at] ('{'), or 0 if none opens there.
std::size_t placeholderNameLength(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && isNameCharacter(text[end])) {
        ++end;
    }
    // For "{count}" at 0, `end` stops at 6 and the length is 6 - 0 - 1 = 5. "{}", "{a b}" and a
    // brace never closed give 0.
    return end > at + 1 && end < text.size() && text[end] == '}' ? end - at - 1 : 0;
}

}  // namespace

std::string_view textTemplate(AppLocale locale, TextId id) {
    const auto index = static_cast<std::size_t>(id);
    // Catches TextId::count and anything beyond it, which would index past the table.
    if (index >= kTextCount) {
        return {};
    }
    const texts::Table& table = locale == AppLocale::english ? texts::englishTexts() : texts::koreanTexts();
    return table[index].text;
}

std::vector<std::string_view> textPlaceholders(std::string_view text) {
    std::vector<std::string_view> names;
    for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
        if (const std::size_t length = placeholderNameLength(text, i); length > 0) {
            names.push_back(text.substr(i + 1, length));
        }
    }
    return names;
}

std::string appText(TextId id, std::initializer_list<TextArg> args) {
    const std::string_view text = textTemplate(currentAppLocale(), id);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('{', i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        const std::size_t length = placeholderNameLength(text, open);
        const std::string_view name = text.substr(open + 1, length);
        const TextArg* arg = nullptr;
        for (const TextArg& a : args) {
            // The length test keeps an argument with an empty name from matching a brace that
            // opens no placeholder.
            if (length > 0 && a.name == name) {
                arg = &a;
                break;
            }
        }
        if (arg != nullptr) {
            out.append(arg->value);
            // The 2 is for the braces: in "Active: {count}" `open` is 8 and the length 5, so
            // copying resumes at 15, the end.
            i = open + length + 2;
        } else {
            // Only the brace is copied and the search goes on right behind it, so in "{{name}" the
            // inner placeholder is still filled.
            out.push_back('{');
            i = open + 1;
        }
    }
    return out;
}

}  // namespace zelvo
