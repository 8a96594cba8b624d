// SPDX-License-Identifier: Apache-2.0
#include "matching/phrase_advice.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/texts.h"
#include "matching/wake_phrase_vocabulary.h"

namespace zelvo {
namespace {

// The most frequent English words of everyday speech, and names that sound like one of them.
constexpr std::array<std::string_view, 128> kFrequentWords = {
    "a",     "about", "after",  "all",   "also",    "an",    "and",   "ann",   "anne", "any",    "art",
    "as",    "at",    "back",   "be",    "because", "bill",  "but",   "by",    "can",  "come",   "could",
    "day",   "do",    "even",   "first", "for",     "frank", "from",  "get",   "give", "go",     "good",
    "grace", "guy",   "have",   "he",    "her",     "here",  "him",   "his",   "hope", "how",    "i",
    "if",    "in",    "into",   "it",    "its",     "jack",  "joy",   "just",  "know", "like",   "look",
    "make",  "mark",  "may",    "me",    "most",    "my",    "new",   "no",    "not",  "now",    "of",
    "on",    "one",   "only",   "or",    "other",   "our",   "out",   "over",  "pat",  "people", "ray",
    "rose",  "say",   "see",    "she",   "so",      "some",  "sue",   "take",  "than", "that",   "the",
    "their", "them",  "then",   "there", "these",   "they",  "think", "this",  "time", "to",     "two",
    "up",    "us",    "use",    "want",  "way",     "we",    "well",  "what",  "when", "which",  "who",
    "will",  "with",  "work",   "would", "year",    "you",   "your",  "faith", "june", "max",    "don",
    "rich",  "sunny", "summer", "dawn",  "drew",    "ken",   "ben"};

// Counts y as a vowel, so «lynn» has one group rather than none. Only lower case is recognised, so
// callers pass folded letters.
bool isVowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// Vowel groups of a lower-case ASCII word, a silent final "e" or "es" not counted («grace», «james»).
int syllables(std::string_view word) {
    int groups = 0;
    bool inVowel = false;
    for (const char c : word) {
        const bool vowel = isVowel(c);
        // Only the first vowel of a run opens a group, so the «ea» of «jean» counts once.
        groups += vowel && !inVowel ? 1 : 0;
        inVowel = vowel;
    }
    const auto silentEnd = [&](std::string_view end) {
        // The size test leaves at least two characters before the ending, which also keeps the
        // index of the character in front of it in range.
        return word.size() > end.size() + 1 && word.ends_with(end) &&
               !isVowel(word[word.size() - end.size() - 1]);
    };
    // «grace» has the groups a and e, and the e after a consonant is taken off, leaving 1. «she»
    // keeps its only group, and «apple» stays at 2 because its final «le» is spoken.
    if (groups > 1 && (silentEnd("e") || silentEnd("es")) && !word.ends_with("le")) {
        --groups;
    }
    return groups;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One Hangul syllable block is three UTF-8 bytes.
bool isOneHangulSyllable(std::string_view token) {
    if (token.size() != 3) {
        return false;
    }
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(token[i]); };
    // Joins the payload bits of the three bytes: 민 is EB AF BC, giving B000 | BC0 | 3C = U+BBFC.
    const unsigned code = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // The lead byte is tested as well because the mask above drops its high bits: the ASCII
    // letters «kim» would otherwise come out as U+BA6D, inside the syllable range.
    return (b(0) & 0xF0) == 0xE0 && code >= 0xAC00 && code <= 0xD7A3;
}

}  // namespace

// The common-word test comes first, so «will», which is also short, is reported as commonWord. A
// phrase of several tokens can only be commonWord or none.
PhraseAdvice phraseAdvice(std::string_view phrase) {
    const std::vector<std::string> tokens = matchingTokens(phrase);
    // all_of holds for an empty list, so without this return a phrase with no tokens would be
    // called a common word.
    if (tokens.empty()) {
        return PhraseAdvice::none;
    }
    const bool allFrequent = std::all_of(tokens.begin(), tokens.end(), [](const std::string& token) {
        return std::find(kFrequentWords.begin(), kFrequentWords.end(), token) != kFrequentWords.end();
    });
    if (allFrequent) {
        return PhraseAdvice::commonWord;
    }
    if (tokens.size() != 1) {
        return PhraseAdvice::none;
    }
    const std::string& token = tokens.front();
    if (isOneHangulSyllable(token)) {
        return PhraseAdvice::shortPhrase;
    }
    // Both limits must hold: «james» has five letters and one syllable and is short, while
    // «charles» also counts as one syllable but has seven letters. A token without vowels counts 0
    // and passes the syllable test.
    if (isAscii(token) && token.size() <= 5 && syllables(token) <= 1) {
        return PhraseAdvice::shortPhrase;
    }
    return PhraseAdvice::none;
}

std::string phraseAdviceText(PhraseAdvice advice) {
    switch (advice) {
        case PhraseAdvice::shortPhrase:
            return appText(TextId::adviceShortPhrase);
        case PhraseAdvice::commonWord:
            return appText(TextId::adviceCommonWord);
        case PhraseAdvice::none:
            break;
    }
    return {};
}

}  // namespace zelvo
