// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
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

// What speaks for and against a candidate call besides where it stands.
struct CallEvidence {
    CallPlacement placement;
    // The share of the decoder's word lattice, over the phrase's frames, that has the phrase there (the
    // least of its words'); only for the final hypothesis of an utterance.
    bool latticeMade = false;
    double posterior = 0;
    // The same share with the phrases' favour in the search nearly taken away: a called name holds its
    // place on its sound, where the same favour turns "and" into «Ann».
    double plainPosterior = 0;
    // log10 of the phrase words' probability in the general language model (their mean): how often the
    // recogniser hears such a word in speech that calls nobody («will» -2.4, «olivia» -5.6).
    double wordPrior = -7;
    std::size_t phoneCount = 0;
    // How much the general language model expects the phrase after the word before it, and the word
    // after it after the phrase (log10 of the ratio to their own probability): a word in a sentence is
    // expected there, a name called is not.
    double contextBefore = 0;
    double contextAfter = 0;
    // Found in the final lattice off its best path, which has other words there; or by the keyphrase
    // search alone.
    bool offBestPath = false;
    // The keyphrase search's second look at the final hypothesis's sound: whether it heard the same phrase
    // over some of its frames, and how clearly (log10 of how much likelier the phrase's phones are there
    // than the likeliest free phones, per phone: from -4 for a loose guess to several for a clear call).
    bool keywordHit = false;
    double keywordScore = 0;
    // Heard by the keyphrase search alone, neither on the best path nor in the lattice there.
    bool keywordSourced = false;
};

// Whether a phrase the search heard was called, from a logistic model over all the evidence. A name
// called is often set off — after a greeting, before a pause, or drawn out before a short one as a name
// is before its comma — while «an» in "have an apple" or «will» in "I will send" runs straight into the
// next word; but people also run a name into the next word ("Olivia your phone is ringing") or end on it
// ("hey Olivia"). So being set off is one feature among the others, not a gate: a name called also
// stands out from the lattice's alternatives, is a rarer word, and is not what the general model
// expects there.
class CallVerifier {
public:
    // A pause, in frames, that sets a phrase off from the next word.
    static constexpr int kPauseFrames = 10;
    // A shorter pause does when the phrase is drawn out as a called name is before its comma; ordinary
    // words run at 4–10 frames a phone.
    static constexpr int kShortPauseFrames = 3;
    static constexpr double kDrawnOutFramesPerPhone = 15;

    static constexpr std::size_t kFeatureCount = 22;
    using Features = std::array<double, kFeatureCount>;
    // The names of the features, in order, as the candidate dump writes them.
    static const std::array<const char*, kFeatureCount>& featureNames();

    // Where the phrase at segments [first, last] of a hypothesis stands. `phoneCount` is the length of
    // its pronunciation; `utteranceEnded` when the hypothesis is the final one of its utterance.
    static CallPlacement placement(const std::vector<HypothesisSegment>& segments, std::size_t first,
                                   std::size_t last, std::size_t phoneCount, bool utteranceEnded);

    // Whether the phrase is set off by a greeting or a pause; undecided while the word after the phrase
    // is not heard yet. A feature of the confidence.
    static CallVerdict verdict(const CallPlacement& placement);

    static Features features(const CallEvidence& evidence);
    // The probability that the phrase was called, from the fitted weights.
    static double confidence(const CallEvidence& evidence);
    // Accepted from the threshold on (one for partial hypotheses, one for final ones with their
    // lattice); otherwise rejected once the word after the phrase (or the end of the utterance) is heard,
    // undecided before.
    static CallVerdict verdict(const CallEvidence& evidence);

    static const double kPartialThreshold;
    static const double kFinalThreshold;
};

}  // namespace zelvo
