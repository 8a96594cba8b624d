#include "detection/call_verifier.h"

#include <algorithm>
#include <cmath>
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

// Fitted by bench/detection/fit_verifier.py (logistic regression, Newton's method, L2 1e-3) on its own
// tuning clips only: three voices (flite rms and kal16, festival ked_diphone), 450 calls of the ten names
// of the corpus, 180 near-miss sentences and 31 min of office talk, quiet, brown and pink noise at
// 10 dB, a reverberant room and a talker at -6 dB; none of the corpus's sentences. One set for partial
// hypotheses, one for final ones with their lattice. The threshold is the lowest at which that office
// talk gains no false call over the set-off rule alone, nor do the near-miss sentences (simulated on
// the judgements of those clips).
constexpr std::array<double, CallVerifier::kFeatureCount> kPartialWeights = {
    -6.262, 0.000,  0.000, 0.000,  3.061,  1.237, 0.014, 1.003, 1.294, 0.000,
    1.715,  -0.249, 6.506, -0.176, -0.133, 0.000, 0.000, 0.000, 0.000};
constexpr std::array<double, CallVerifier::kFeatureCount> kFinalWeights = {
    -5.154, 0.000,  1.694, 0.244,  1.507,  0.061,  0.897, 0.838, 0.000, 0.767,
    1.010,  -0.307, 2.030, -0.149, -0.171, -0.720, 0.000, 0.000, 0.000};

}  // namespace

const double CallVerifier::kThreshold = 0.83;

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

const std::array<const char*, CallVerifier::kFeatureCount>& CallVerifier::featureNames() {
    static const std::array<const char*, kFeatureCount> names = {
        "bias",           "lattice",     "posterior",    "logPosterior",  "afterGreeting",
        "atStart",        "pauseBefore", "pauseAfter",   "afterUnheard",  "atEnd",
        "framesPerPhone", "wordPrior",   "phones",       "contextBefore", "contextAfter",
        "offBestPath",    "keywordHit",  "keywordScore", "keyword"};
    return names;
}

CallVerifier::Features CallVerifier::features(const CallEvidence& e) {
    const auto& p = e.placement;
    const auto seconds = [](int frames) { return std::clamp(frames, 0, 50) / 100.0; };
    const double posterior = std::clamp(e.posterior, 0.0, 1.0);
    return {1.0,
            e.latticeMade ? 1.0 : 0.0,
            posterior,
            e.latticeMade ? std::log10(posterior + 1e-3) : 0.0,
            p.afterGreeting ? 1.0 : 0.0,
            p.atUtteranceStart ? 1.0 : 0.0,
            seconds(p.pauseBefore),
            p.pauseAfter >= 0 ? seconds(p.pauseAfter) : 0.0,
            p.pauseAfter < 0 ? 1.0 : 0.0,
            p.atUtteranceEnd ? 1.0 : 0.0,
            std::min(p.framesPerPhone / 10.0, 3.0),
            std::clamp(e.wordPrior, -7.0, -1.0),
            std::min(static_cast<double>(e.phoneCount) / 10.0, 1.5),
            std::clamp(e.contextBefore, -3.0, 3.0),
            std::clamp(e.contextAfter, -3.0, 3.0),
            e.offBestPath ? 1.0 : 0.0,
            e.keywordHit ? 1.0 : 0.0,
            e.keywordHit && std::isfinite(e.keywordScore) ? std::clamp(e.keywordScore, -4.0, 4.0) : 0.0,
            e.keywordSourced ? 1.0 : 0.0};
}

double CallVerifier::confidence(const CallEvidence& evidence) {
    const auto x = features(evidence);
    const auto& weights = evidence.latticeMade ? kFinalWeights : kPartialWeights;
    double z = 0;
    for (std::size_t i = 0; i < kFeatureCount; ++i) {
        z += weights[i] * x[i];
    }
    return 1.0 / (1.0 + std::exp(-z));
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

CallVerdict CallVerifier::verdict(const CallEvidence& evidence) {
    // A place in the lattice off its best path has no placement of its own to be set off by.
    const auto setOff = evidence.offBestPath ? CallVerdict::rejected : verdict(evidence.placement);
    if (setOff == CallVerdict::accepted || confidence(evidence) >= kThreshold) {
        return CallVerdict::accepted;
    }
    const auto& p = evidence.placement;
    return p.pauseAfter < 0 && !p.atUtteranceEnd ? CallVerdict::undecided : CallVerdict::rejected;
}

}  // namespace zelvo
