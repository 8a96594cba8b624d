// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/english_wake_phrase_policy.h"
#include "matching/korean_wake_phrase_policy.h"
#include "matching/transcript_tracking.h"
#include "matching/wake_phrase_vocabulary.h"

// Rule selection and the matching entry points the detector uses.
namespace zelvo {

// English rules for identifiers beginning with "en" (any case), Korean rules for all others.
std::unique_ptr<WakePhrasePolicy> wakePhrasePolicy(std::string_view localeIdentifier);

std::optional<WakePhraseMatch> matchWakePhrases(std::string_view transcript,
                                                const std::vector<std::string>& phrases,
                                                std::string_view localeIdentifier);
std::vector<std::string> wakePhraseContextualStrings(const std::vector<std::string>& phrases,
                                                     std::string_view localeIdentifier);

// Phrases prepared once for many transcripts: match(t) equals matchWakePhrases(t, phrases, localeIdentifier)
// without re-deriving forms per call. Immutable, so one matcher may be read from any thread.
class WakePhraseMatcher {
public:
    WakePhraseMatcher();  // no phrases: never matches
    WakePhraseMatcher(const std::vector<std::string>& phrases, std::string_view localeIdentifier);
    ~WakePhraseMatcher();
    WakePhraseMatcher(const WakePhraseMatcher&);
    WakePhraseMatcher& operator=(const WakePhraseMatcher&);
    WakePhraseMatcher(WakePhraseMatcher&&) noexcept;
    WakePhraseMatcher& operator=(WakePhraseMatcher&&) noexcept;

    WakePhraseLanguage language() const;
    // normalizedWakePhrases of the given phrases.
    const std::vector<std::string>& phrases() const;
    // wakePhraseWindowLimit of the phrases.
    std::size_t windowLimit() const;
    std::optional<WakePhraseMatch> match(std::string_view transcript) const;

private:
    struct Prepared;
    std::shared_ptr<const Prepared> m_prepared;
};

}  // namespace zelvo
