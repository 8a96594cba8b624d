// SPDX-License-Identifier: Apache-2.0
#include "detection/phrase_hearing.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/texts.h"
#include "common/utf8_text.h"
#include "detection/pocketsphinx_recognizer.h"
#include "detection/recognizer_words.h"

namespace zelvo {
namespace {

// Covers the separate letters (jamo) as well as composed syllables, so U+1112 U+1161 U+11AB counts
// as Korean just as U+D55C does.
bool isHangul(char32_t c) {
    return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
           (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF);
}

}  // namespace

std::string englishHearingProblem(const std::string& phrase) {
    const std::vector<std::string> words = recognizerWords(phrase);
    bool hangul = false;
    // One Korean letter settles it, even in a phrase that is otherwise Latin.
    for (std::size_t pos = 0; pos < phrase.size() && !hangul;) {
        const utf8::Decoded decoded = utf8::decodeAt(phrase, pos);
        hangul = isHangul(decoded.codePoint);
        pos += decoded.length;
    }
    // Tested before the words are, since their Latin spelling could pass as sayable below.
    if (hangul) {
        std::string romanized = joinedWords(words);
        if (!romanized.empty()) {
            romanized[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(romanized[0])));
        }
        return appText(TextId::cannotHearHangul, {{"romanized", romanized}});
    }
    // One sayable word is enough, as the decoder's load() drops only the words it cannot add; a
    // phrase without words gives false here and so gets the message.
    const bool sayable = std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return isDigits(word) || spokenAbbreviation(word) || !fallbackPronunciation(word).empty();
    });
    return sayable ? std::string() : appText(TextId::cannotHearNoWord);
}

}  // namespace zelvo
