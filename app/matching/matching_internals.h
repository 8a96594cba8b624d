#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/wake_phrase_vocabulary.h"

// Pieces shared by the policies and WakePhraseMatcher; not for use outside app/matching.
namespace zelvo::matching_internals {

// The transcript's tokens with what containment needs per token, worked out once.
struct TokenInfo {
    std::vector<std::string> tokens;
    std::vector<std::size_t> characterCounts;
    std::vector<bool> isLoneSyllable;
    bool allSimple = true;
};
TokenInfo tokenInfo(std::vector<std::string> tokens);

// A Korean form in the shape it is compared in: normalizedWakeText, NFC.
struct KoreanFormKey {
    std::string normalized;
    std::size_t characterCount = 0;
    bool isSimple = true;
};
KoreanFormKey koreanFormKey(std::string_view normalizedForm);

bool containsKoreanForm(const TokenInfo& info, const KoreanFormKey& form);

WakePhraseMatch makeMatch(const std::string& phrase, std::string_view transcript, const std::string& form);

}  // namespace zelvo::matching_internals
