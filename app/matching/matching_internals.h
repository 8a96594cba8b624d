// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/wake_phrase_vocabulary.h"

// Pieces shared by the policies and WakePhraseMatcher; not for use outside app/matching.
namespace zelvo::matching_internals {

// matchingTokens of text known to be text::isSimple.
std::vector<std::string> simpleMatchingTokens(std::string_view simpleText);

// Up to the first three bytes of a text (one Hangul syllable), as one number: unequal heads settle most
// comparisons at once.
inline constexpr std::size_t kHeadBytes = 3;
std::uint32_t head(std::string_view s);

// The transcript's tokens with what containment needs per token, worked out once.
struct TokenInfo {
    std::vector<std::string> tokens;
    std::vector<std::size_t> characterCounts;
    std::vector<bool> isLoneSyllable;
    std::vector<std::uint32_t> heads;
    bool allSimple = true;
};
// allSimple: the tokens came from simple text, so each one is simple.
TokenInfo tokenInfo(std::vector<std::string> tokens, bool allSimple = false);

// A Korean form in the shape it is compared in: normalizedWakeText, NFC.
struct KoreanFormKey {
    std::string normalized;
    std::size_t characterCount = 0;
    std::uint32_t head = 0;
    bool isSimple = true;
};
KoreanFormKey koreanFormKey(std::string_view normalizedForm);

bool containsKoreanForm(const TokenInfo& info, const KoreanFormKey& form);
// The first of `forms` for which containsKoreanForm holds, or absent: one walk over the tokens for all
// forms at once, which share their beginning (a stem and its suffixes).
std::optional<std::size_t> firstContainedKoreanForm(const TokenInfo& info,
                                                    const std::vector<KoreanFormKey>& forms);

WakePhraseMatch makeMatch(const std::string& phrase, std::string_view transcript, const std::string& form);

}  // namespace zelvo::matching_internals
