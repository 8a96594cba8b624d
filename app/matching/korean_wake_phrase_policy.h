// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/wake_phrase_vocabulary.h"

namespace zelvo {

// Korean rules: a one-word phrase is also accepted with 님, 씨 or a vocative (아 / 야) appended,
// and tokens the recogniser cut apart are joined back.
class KoreanWakePhrasePolicy final : public WakePhrasePolicy {
public:
    std::string_view localeIdentifier() const override { return "ko-KR"; }
    std::vector<std::string> contextualHints(const std::vector<std::string>& phrases) const override;
    std::optional<WakePhraseMatch> match(std::string_view transcript,
                                         const std::vector<std::string>& phrases) const override;
};

// The trimmed phrase, then for a one-token phrase its address forms; empty for a blank phrase.
std::vector<std::string> koreanAcceptedForms(std::string_view phrase);
// Every accepted form of every cleaned phrase, de-duplicated.
std::vector<std::string> uniqueForms(const std::vector<std::string>& phrases);
std::optional<WakePhraseMatch> matchKoreanAcceptedForms(std::string_view transcript,
                                                        const std::vector<std::string>& phrases);
// Whether consecutive tokens joined without separator equal form (a normalizedWakeText) at a place
// not followed by a lone Hangul syllable token.
bool containsKoreanForm(const std::vector<std::string>& tokens, std::string_view form);
// Whether the last code point is a Hangul syllable with a final consonant.
bool hasKoreanFinalConsonant(std::string_view text);
// Whether the text is exactly one character and that is a Hangul syllable.
bool isSingleHangulSyllable(std::string_view text);

}  // namespace zelvo
