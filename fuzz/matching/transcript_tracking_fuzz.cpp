// SPDX-License-Identifier: Apache-2.0
// incrementalTranscriptUpdate and recentWakePhraseWindow on arbitrary bytes: no crash, well-formed
// output, and the window never longer than its limit.
#include <algorithm>
#include <cstdlib>

#include "fuzz_input.h"
#include "matching/transcript_tracking.h"
#include "matching/unicode_text.h"

// The input, cut at 0 bytes, gives the old transcript, the new one, the current window and then
// any number of phrases. The update computed from the two transcripts is checked first, then
// applied to the window, and that result must meet the same rules as a window built straight from
// the new transcript.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelvo;
    using fuzz::require;
    std::vector<std::string> args = fuzz::pieces(data, size);
    // Missing pieces become empty texts, so the three references and begin() + 3 are valid.
    args.resize(std::max<std::size_t>(args.size(), 3));
    const std::string& from = args[0];
    const std::string& to = args[1];
    const std::string& window = args[2];
    const std::vector<std::string> phrases(args.begin() + 3, args.end());

    const IncrementalTranscriptUpdate update = incrementalTranscriptUpdate(from, to);
    require(text::isValidUtf8(update.text()));
    // A new transcript that is blank once cleaned must clear the old text.
    if (text::trimmed(text::sanitizedUtf8(to)).empty()) {
        require(update == IncrementalTranscriptUpdate::replace(""));
    }
    if (update.kind() == IncrementalTranscriptUpdate::Kind::replace) {
        require(text::trimmed(update.text()) == update.text());
    }

    const std::size_t limit = wakePhraseWindowLimit(phrases);
    require(limit >= 32 && limit <= 96);
    for (const std::string& next :
         {applyingTranscriptUpdate(update, window, phrases), recentWakePhraseWindow(to, window, phrases)}) {
        require(text::isValidUtf8(next));
        require(text::characterCount(next) <= limit);
        // A window is either empty or holds something besides white space.
        require(next.empty() || !text::trimmed(next).empty());
    }
    return 0;
}
