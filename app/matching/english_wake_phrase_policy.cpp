// SPDX-License-Identifier: Apache-2.0
#include "matching/english_wake_phrase_policy.h"

#include "matching/matching_internals.h"
#include "matching/unicode_text.h"

namespace zelvo {

// Finds wake phrases in a transcript by comparing whole tokens rather than raw text. The
// transcript is split once; a generator expands each normalized phrase into its forms, which are
// split by the same function and searched for as consecutive runs. English supplies the phrase
// itself as its only form, and its hints are the same normalized phrases.
std::vector<std::string> EnglishWakePhrasePolicy::contextualHints(
    const std::vector<std::string>& phrases) const {
    return normalizedWakePhrases(phrases);
}

std::optional<WakePhraseMatch> EnglishWakePhrasePolicy::match(std::string_view transcript,
                                                              const std::vector<std::string>& phrases) const {
    return matchAcceptedForms(transcript, phrases,
                              [](const std::string& phrase) { return std::vector<std::string>{phrase}; });
}

std::optional<WakePhraseMatch> matchAcceptedForms(std::string_view transcript,
                                                  const std::vector<std::string>& phrases,
                                                  const WakePhraseFormGenerator& formsForPhrase) {
    const std::vector<std::string> tokens = matchingTokens(transcript);
    if (tokens.empty()) {
        return std::nullopt;
    }
    for (const std::string& phrase : normalizedWakePhrases(phrases)) {
        for (const std::string& form : formsForPhrase(phrase)) {
            const std::vector<std::string> formTokens = matchingTokens(form);
            // The empty check is needed: containsTokenSequence finds an empty sequence in any
            // token list, so a form without tokens would match every transcript that has some.
            if (!formTokens.empty() && containsTokenSequence(tokens, formTokens)) {
                return matching_internals::makeMatch(phrase, transcript, form);
            }
        }
    }
    return std::nullopt;
}

bool containsTokenSequence(const std::vector<std::string>& tokens, const std::vector<std::string>& sequence) {
    if (sequence.size() > tokens.size()) {
        return false;
    }
    // Adding on the left avoids an unsigned subtraction. For 3 tokens and a sequence of 2, starts
    // 0 and 1 are tried.
    for (std::size_t start = 0; start + sequence.size() <= tokens.size(); ++start) {
        bool equal = true;
        for (std::size_t k = 0; k < sequence.size() && equal; ++k) {
            equal = tokens[start + k] == sequence[k];
        }
        if (equal) {
            return true;
        }
    }
    return false;
}

namespace matching_internals {

WakePhraseMatch makeMatch(const std::string& phrase, std::string_view transcript, const std::string& form) {
    // Forms and phrases are NFC already, so byte equality is canonical equality.
    const bool configured = text::nfc(form) == phrase;
    // A form equal to its phrase gets the configured reason; a phrase found through an added
    // ending, such as 민수님 for 민수, gets the accepted-form reason. The result owns its strings, so
    // it may outlive the transcript view.
    return WakePhraseMatch{phrase, text::sanitizedUtf8(transcript), form,
                           std::string(configured ? kConfiguredPhraseReason : kAcceptedFormReason)};
}

}  // namespace matching_internals
}  // namespace zelvo
