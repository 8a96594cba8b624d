// SPDX-License-Identifier: Apache-2.0
#include "matching/wake_phrase_vocabulary.h"

#include <unordered_set>

#include "matching/matching_internals.h"
#include "matching/unicode_text.h"

namespace zelvo {
namespace {

// Turns text into folded letter-and-number tokens and builds on them the keys by which call
// phrases are compared. Tokens joined with a space serve to drop repeats from lists; joined
// without one they give the normalised text, in which word boundaries vanish. Simple text takes a
// byte scan, other text the Unicode folding. The mapping between languages, their raw values and
// locale identifiers is here as well.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// The de-duplication key: tokens joined with one space, so token boundaries count.
std::string phraseKey(std::string_view text) {
    // "Min-su" and "min su" share the key "min su", while "Minsu" gives "minsu" and counts as
    // another phrase.
    return joined(matchingTokens(text), " ");
}

}  // namespace

std::string_view rawValue(WakePhraseLanguage language) {
    return language == WakePhraseLanguage::english ? "en-US" : "ko-KR";
}

std::optional<WakePhraseLanguage> wakePhraseLanguageFromRawValue(std::string_view value) {
    if (value == "ko-KR") {
        return WakePhraseLanguage::korean;
    }
    if (value == "en-US") {
        return WakePhraseLanguage::english;
    }
    return std::nullopt;
}

// Setting bit 0x20 lower-cases an ASCII letter, so "EN" passes like "en". Only the first two bytes
// are read, after the size check; an empty or one-byte identifier is Korean.
WakePhraseLanguage wakePhraseLanguage(std::string_view localeIdentifier) {
    // Only ASCII letters can lower-case to "en".
    if (localeIdentifier.size() >= 2 && (localeIdentifier[0] | 0x20) == 'e' &&
        (localeIdentifier[1] | 0x20) == 'n') {
        return WakePhraseLanguage::english;
    }
    return WakePhraseLanguage::korean;
}

namespace matching_internals {

// The input must satisfy text::isSimple. In other text a non-ASCII space or punctuation mark would
// be taken for part of a token.
std::vector<std::string> simpleMatchingTokens(std::string_view input) {
    std::vector<std::string> tokens;
    {
        // Folding simple text only lower-cases ASCII; its letters and numbers are ASCII letters, digits
        // and Hangul syllables (every non-ASCII byte belongs to one).
        const auto isTokenByte = [](unsigned char b) {
            // The parameter is unsigned because bytes from 0x80 up are negative where char is
            // signed and would fail the last test.
            return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b >= 0x80;
        };
        std::size_t i = 0;
        const std::size_t n = input.size();
        while (i < n) {
            while (i < n && !isTokenByte(static_cast<unsigned char>(input[i]))) {
                ++i;
            }
            const std::size_t start = i;
            while (i < n && isTokenByte(static_cast<unsigned char>(input[i]))) {
                ++i;
            }
            // Separators at the end of the input leave both loops at n, which must not add an
            // empty token.
            if (i > start) {
                std::string& token = tokens.emplace_back(input.substr(start, i - start));
                for (char& ch : token) {
                    if (ch >= 'A' && ch <= 'Z') {
                        ch = static_cast<char>(ch - 'A' + 'a');
                    }
                }
            }
        }
        return tokens;
    }
}

}  // namespace matching_internals

std::vector<std::string> matchingTokens(std::string_view input) {
    if (text::isSimple(input)) {
        return matching_internals::simpleMatchingTokens(input);
    }
    return text::foldedLetterNumberRuns(input);
}

std::string normalizedWakeText(std::string_view input) {
    // Joining can bring canonically combining neighbours together (a lone jamo after another).
    return text::nfc(joined(matchingTokens(input), ""));
}

bool isLongerThanACall(std::string_view phrase) {
    const std::string trimmed = text::nfc(text::trimmed(text::sanitizedUtf8(phrase)));
    // The byte limit is 16 * 32 = 512 and is tested first, so a longer text is refused without
    // counting its characters.
    return trimmed.size() > 16 * kLongestCallPhrase || text::characterCount(trimmed) > kLongestCallPhrase;
}

std::vector<std::string> normalizedWakePhrases(const std::vector<std::string>& phrases) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& phrase : phrases) {
        std::string trimmedPhrase = text::nfc(text::trimmed(text::sanitizedUtf8(phrase)));
        std::string key = phraseKey(trimmedPhrase);
        // An empty key is never inserted, and insert both tests and records the others. From
        // "Minsu", "minsu!" and "Min su" the first and third remain.
        if (key.empty() || !seen.insert(std::move(key)).second) {
            continue;
        }
        out.push_back(std::move(trimmedPhrase));
    }
    return out;
}

std::vector<std::string> unique(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& t : texts) {
        // Uses the same key as normalizedWakePhrases, so both agree on what a repeat is; here the
        // text is not trimmed or composed.
        std::string key = phraseKey(t);
        if (key.empty() || !seen.insert(std::move(key)).second) {
            continue;
        }
        out.push_back(t);
    }
    return out;
}

}  // namespace zelvo
