#include "detection/call_verifier.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>

namespace zelvo {
namespace {

// Words after which a name is being called rather than mentioned; "k" and "hay" are how the decoder
// often hears "hey". Not "please": a verb follows it far more often than a name ("please mark the
// date").
const std::set<std::string, std::less<>> kGreetings = {"hey", "k",     "hay",     "hi",      "hello",
                                                       "oh",  "sorry", "thanks",  "yo",      "okay",
                                                       "ok",  "dear",  "morning", "evening", "afternoon"};

}  // namespace

CallPlacement CallVerifier::placement(const std::vector<HypothesisSegment>& segments, std::size_t first,
                                      std::size_t last, std::size_t phoneCount, bool utteranceEnded) {
    CallPlacement p;
    p.framesPerPhone = static_cast<double>(segments[last].end - segments[first].start + 1) /
                       static_cast<double>(std::max<std::size_t>(1, phoneCount));
    std::size_t before = first;
    while (before > 0 && !segments[before - 1].isWord()) {
        --before;
        p.pauseBefore += segments[before].end - segments[before].start + 1;
    }
    p.atUtteranceStart = before == 0;
    if (!p.atUtteranceStart) {
        const auto& word = segments[before - 1].word;
        p.afterGreeting = kGreetings.contains(word);
        if (word == "me") {  // "excuse me"
            std::size_t b = before - 1;
            while (b > 0 && !segments[b - 1].isWord()) {
                --b;
            }
            p.afterGreeting = b > 0 && segments[b - 1].word == "excuse";
        }
    }
    int quiet = 0;
    bool wordFollows = false;
    for (std::size_t after = last + 1; after < segments.size(); ++after) {
        if (segments[after].isWord()) {
            wordFollows = true;
            break;
        }
        quiet += segments[after].end - segments[after].start + 1;
    }
    // Silence that ends what is said is no pause between words: it is known only once a word follows.
    p.pauseAfter = wordFollows ? quiet : (utteranceEnded ? 0 : -1);
    p.atUtteranceEnd = utteranceEnded && !wordFollows;
    return p;
}

CallVerdict CallVerifier::verdict(const CallPlacement& p) {
    if (p.afterGreeting) {
        return CallVerdict::accepted;
    }
    if (p.atUtteranceEnd) {
        // Ending what is said, it must be set off before ("come here, Will"): the search readily hears a
        // favoured name in an utterance's last sounds ("an orange ann", "good will").
        return p.atUtteranceStart || p.pauseBefore >= kPauseFrames ? CallVerdict::accepted
                                                                   : CallVerdict::rejected;
    }
    if (p.pauseAfter < 0) {
        return CallVerdict::undecided;
    }
    if (p.pauseAfter >= kPauseFrames || (p.atUtteranceStart && p.pauseAfter >= kShortPauseFrames &&
                                         p.framesPerPhone >= kDrawnOutFramesPerPhone)) {
        return CallVerdict::accepted;
    }
    return CallVerdict::rejected;
}

}  // namespace zelvo
