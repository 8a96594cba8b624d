// SPDX-License-Identifier: Apache-2.0
#include "spotting/call_forms.h"

#include <algorithm>

#include "common/utf8_text.h"
#include "matching/korean_wake_phrase_policy.h"

namespace zelvo::spotting {

// Picks the spellings worth speaking from those koreanAcceptedForms gives, works back from a list
// of such spellings to the phrases behind it, and splits text into syllables. The first two depend
// on that call listing the phrase itself first: that form is kept even with a space in it, and is
// skipped when looking for derived ones.
std::vector<std::string> spokenCallForms(std::string_view phrase) {
    std::vector<std::string> forms;
    for (std::string& form : koreanAcceptedForms(phrase)) {
        // «민수 씨» and «민수씨» sound the same: the spaced spellings add nothing to say.
        if (forms.empty() || form.find(' ') == std::string::npos) {
            forms.push_back(std::move(form));
        }
    }
    return forms;
}

std::vector<std::string> phrasesOfContextualStrings(const std::vector<std::string>& strings) {
    std::vector<std::string> phrases;
    for (const std::string& candidate : strings) {
        const bool derived = std::any_of(strings.begin(), strings.end(), [&](const std::string& other) {
            if (other == candidate) {
                return false;
            }
            const auto forms = koreanAcceptedForms(other);
            return std::find(forms.begin() + (forms.empty() ? 0 : 1), forms.end(), candidate) != forms.end();
        });
        // A string without accepted forms is left out, and a repeated one is taken once.
        if (!derived && !koreanAcceptedForms(candidate).empty() &&
            std::find(phrases.begin(), phrases.end(), candidate) == phrases.end()) {
            phrases.push_back(candidate);
        }
    }
    return phrases;
}

std::vector<std::string> hangulSyllables(std::string_view text) {
    std::vector<std::string> syllables;
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Decoded decoded = utf8::decodeAt(text, i);
        // The range is Unicode's block of precomposed syllables, so single jamo are dropped as
        // well.
        if (decoded.codePoint >= 0xAC00 && decoded.codePoint <= 0xD7A3) {
            syllables.emplace_back(text.substr(i, decoded.length));
        }
        i += decoded.length;
    }
    return syllables;
}

}  // namespace zelvo::spotting
