// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The shared vocabulary of call-phrase matching. All functions are pure; text is UTF-8 and
// ill-formed sequences read as U+FFFD. Canonically equivalent texts behave alike.
namespace zelvo {

enum class WakePhraseLanguage { korean, english };

// "ko-KR" or "en-US".
std::string_view rawValue(WakePhraseLanguage language);
// Exactly "ko-KR" or "en-US" (case-sensitive); absent otherwise.
std::optional<WakePhraseLanguage> wakePhraseLanguageFromRawValue(std::string_view rawValue);
// An identifier that begins with "en" in any case is English; everything else is Korean.
WakePhraseLanguage wakePhraseLanguage(std::string_view localeIdentifier);

inline constexpr std::string_view kConfiguredPhraseReason = "configured-phrase";
inline constexpr std::string_view kAcceptedFormReason = "accepted-form";

// The result of a successful match.
struct WakePhraseMatch {
    std::string targetPhrase;  // the configured phrase, trimmed, as the user spelled it
    std::string matchedText;   // the transcript that was searched, unchanged
    std::string matchedForm;   // the accepted form that was found, as generated
    std::string reason;        // kConfiguredPhraseReason or kAcceptedFormReason

    friend bool operator==(const WakePhraseMatch&, const WakePhraseMatch&) = default;
};

// One language's matching rules.
class WakePhrasePolicy {
public:
    virtual ~WakePhrasePolicy() = default;
    virtual std::string_view localeIdentifier() const = 0;
    // Texts the speech recogniser is given as hints for these phrases.
    virtual std::vector<std::string> contextualHints(const std::vector<std::string>& phrases) const = 0;
    // The first accepted form of the first phrase found in the transcript, or absent.
    virtual std::optional<WakePhraseMatch> match(std::string_view transcript,
                                                 const std::vector<std::string>& phrases) const = 0;
};

// Folded, lower-cased runs of letters and numbers, in order; everything else separates and is dropped.
std::vector<std::string> matchingTokens(std::string_view text);
// The tokens joined without separator: the identity of a phrase ("Kim Min-su" -> "kimminsu").
std::string normalizedWakeText(std::string_view text);
// Trimmed phrases in order; phrases without tokens and repeats (same tokens) are dropped, first spelling
// wins.
std::vector<std::string> normalizedWakePhrases(const std::vector<std::string>& phrases);
// The most characters a call phrase may have. A name, a title and an address form fit easily
// («남궁민수 선임연구원님», "Professor Alexandra Montgomery"); a longer text is not a call anyone says,
// and would only make the Korean spotter learn for hours.
inline constexpr std::size_t kLongestCallPhrase = 32;
// Whether the phrase, trimmed, has more characters than kLongestCallPhrase (or more than 16 bytes a
// character: marks piled on letters).
bool isLongerThanACall(std::string_view phrase);
// The texts whose tokens are non-empty and not seen before, unchanged and in order.
std::vector<std::string> unique(const std::vector<std::string>& texts);

}  // namespace zelvo
