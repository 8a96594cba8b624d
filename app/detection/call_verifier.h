#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelvo {

// One word or non-word (silence, breath, noise) of a hypothesis, with its frames (10 ms each; `end`
// inclusive).
struct HypothesisSegment {
    std::string word;  // the dictionary word without its alternative-pronunciation mark; empty for a non-word
    int start = 0;
    int end = 0;
    bool isWord() const { return !word.empty(); }
};

enum class CallVerdict { accepted, rejected, undecided };

// Where in what was said a phrase was heard, and how.
struct CallPlacement {
    bool atUtteranceStart = false;  // no word before it
    bool afterGreeting = false;     // "hey", "excuse me", … just before it
    int pauseBefore = 0;            // frames without a word right before it
    int pauseAfter = -1;  // frames without a word between it and the next word; -1 while none is heard
    bool atUtteranceEnd = false;  // the utterance ended after it
    double framesPerPhone = 0;    // how long it was drawn out
};

// How a call is said, as opposed to the same word used in a sentence: a name called is set off — after
// a greeting, before a pause, or drawn out before a short one as a name is before its comma — while «an»
// in "have an apple" or «will» in "I will send" runs straight into the next word.
class CallVerifier {
public:
    // A pause, in frames, that sets a phrase off from the next word.
    static constexpr int kPauseFrames = 10;
    // A shorter pause does when the phrase is drawn out as a called name is before its comma; ordinary
    // words run at 4–10 frames a phone.
    static constexpr int kShortPauseFrames = 3;
    static constexpr double kDrawnOutFramesPerPhone = 15;

    // Where the phrase at segments [first, last] of a hypothesis stands. `phoneCount` is the length of
    // its pronunciation; `utteranceEnded` when the hypothesis is the final one of its utterance.
    static CallPlacement placement(const std::vector<HypothesisSegment>& segments, std::size_t first,
                                   std::size_t last, std::size_t phoneCount, bool utteranceEnded);

    // Undecided while the word after the phrase is not heard yet.
    static CallVerdict verdict(const CallPlacement& placement);
};

}  // namespace zelvo
