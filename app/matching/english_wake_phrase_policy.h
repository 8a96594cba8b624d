// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/wake_phrase_vocabulary.h"

namespace zelvo {

// English rules: a phrase is found when its tokens occur as a run of consecutive whole tokens.
class EnglishWakePhrasePolicy final : public WakePhrasePolicy {
public:
    std::string_view localeIdentifier() const override { return "en-US"; }
    std::vector<std::string> contextualHints(const std::vector<std::string>& phrases) const override;
    std::optional<WakePhraseMatch> match(std::string_view transcript,
                                         const std::vector<std::string>& phrases) const override;
};

using WakePhraseFormGenerator = std::function<std::vector<std::string>(const std::string& phrase)>;

// The matching loop: phrases of normalizedWakePhrases in order, their forms in the generator's order,
// the first form whose tokens occur in the transcript's tokens wins.
std::optional<WakePhraseMatch> matchAcceptedForms(std::string_view transcript,
                                                  const std::vector<std::string>& phrases,
                                                  const WakePhraseFormGenerator& formsForPhrase);
// Whether sequence (non-empty) occurs in tokens as a run of consecutive elements.
bool containsTokenSequence(const std::vector<std::string>& tokens, const std::vector<std::string>& sequence);

}  // namespace zelvo
