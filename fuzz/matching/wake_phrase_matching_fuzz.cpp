// SPDX-License-Identifier: Apache-2.0
// matchingTokens and matchWakePhrases on arbitrary bytes: no crash, well-formed output, and the prepared
// matcher answering exactly like the one-shot entry point.
#include <cstdlib>

#include "fuzz_input.h"
#include "matching/unicode_text.h"
#include "matching/wake_phrase_matching.h"

// The first byte picks the locale, and the rest is cut at 0 bytes into phrases followed by the
// transcript. Tokens and normalised phrases are checked on their own first, then a match is made
// from the raw phrases and its parts are held against the normalised list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelvo;
    using fuzz::require;
    if (size == 0) {
        return 0;
    }
    const char* locale = (data[0] & 1) != 0 ? "en-US" : "ko-KR";
    std::vector<std::string> args = fuzz::pieces(data + 1, size - 1);
    // pieces gives at least one text even for no bytes, so back() is valid. The transcript is
    // taken off before the phrases are cut to 12, or it could be lost.
    const std::string transcript = args.back();
    args.pop_back();
    if (args.size() > 12) {
        args.resize(12);
    }

    for (const std::string& token : matchingTokens(transcript)) {
        require(!token.empty());
        require(text::isValidUtf8(token));
    }
    const std::vector<std::string> phrases = normalizedWakePhrases(args);
    for (const std::string& phrase : phrases) {
        require(text::isValidUtf8(phrase));
        require(!matchingTokens(phrase).empty());
    }

    const auto match = matchWakePhrases(transcript, args, locale);
    require(WakePhraseMatcher(args, locale).match(transcript) == match);
    if (match) {
        // The phrase reported must be one of the normalised ones, not the raw text passed in.
        bool known = false;
        for (const std::string& phrase : phrases) {
            known = known || phrase == match->targetPhrase;
        }
        require(known);
        require(text::isValidUtf8(match->matchedText) && text::isValidUtf8(match->matchedForm));
        require(match->reason == kConfiguredPhraseReason || match->reason == kAcceptedFormReason);
        // A found form is never blank.
        require(!normalizedWakeText(match->matchedForm).empty());
    }
    for (const std::string& hint : wakePhraseContextualStrings(args, locale)) {
        require(text::isValidUtf8(hint));
    }
    return 0;
}
