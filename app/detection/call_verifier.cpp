// SPDX-License-Identifier: Apache-2.0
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

// Fitted by bench/detection/fit_verifier.py --corpus --folds (logistic regression, Newton's method, L2
// 1e-3) on the tuning side of the speech corpus only (tests/speech/make_corpus.py: its tuning voices and
// sentences, 840 calls of the ten names, 420 near-miss sentences and 64 min of office talk in quiet,
// noise, three rooms and under another talker), decoded with the phrases' prior in context. One set for
// partial hypotheses, one for final ones with their lattice. The thresholds find the most of those calls
// with no more than 2 false calls an hour of that office talk and 1 % of those near-miss sentences with
// one, each voice's candidates judged by weights fitted on the other voices. The keyphrase features
// came out at about 0 when the pass was on (-0.020 and 0.006) and weigh 0: the pass stays off.
constexpr std::array<double, CallVerifier::kFeatureCount> kPartialWeights = {
    -6.037, 0.000, 0.000, 0.000,  1.889, 0.820, 0.573, -0.354, 1.289, 0.000, 1.029,
    -0.326, 5.526, 0.098, -0.391, 0.000, 0.000, 0.000, 0.000,  0.684, 0.000, 0.000};
constexpr std::array<double, CallVerifier::kFeatureCount> kFinalWeights = {
    -3.994, 0.000, 0.330, 0.030,  1.388,  1.252, 0.493, 0.484, 0.000, 0.786, 0.761,
    -0.308, 1.467, 0.073, -0.174, -0.514, 0.000, 0.000, 0.000, 0.571, 0.194, 0.559};

}  // namespace

const double CallVerifier::kPartialThreshold = 0.73;
const double CallVerifier::kFinalThreshold = 0.64;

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
        "bias",           "lattice",          "posterior",    "logPosterior",  "afterGreeting",
        "atStart",        "pauseBefore",      "pauseAfter",   "afterUnheard",  "atEnd",
        "framesPerPhone", "wordPrior",        "phones",       "contextBefore", "contextAfter",
        "offBestPath",    "keywordHit",       "keywordScore", "keyword",       "setOff",
        "plainPosterior", "logPlainPosterior"};
    return names;
}

CallVerifier::Features CallVerifier::features(const CallEvidence& e) {
    const auto& p = e.placement;
    const auto seconds = [](int frames) { return std::clamp(frames, 0, 50) / 100.0; };
    const double posterior = std::clamp(e.posterior, 0.0, 1.0);
    const double plain = std::clamp(e.plainPosterior, 0.0, 1.0);
    return {1.0, e.latticeMade ? 1.0 : 0.0, posterior, e.latticeMade ? std::log10(posterior + 1e-3) : 0.0,
            p.afterGreeting ? 1.0 : 0.0, p.atUtteranceStart ? 1.0 : 0.0, seconds(p.pauseBefore),
            p.pauseAfter >= 0 ? seconds(p.pauseAfter) : 0.0, p.pauseAfter < 0 ? 1.0 : 0.0,
            p.atUtteranceEnd ? 1.0 : 0.0, std::min(p.framesPerPhone / 10.0, 3.0),
            std::clamp(e.wordPrior, -7.0, -1.0), std::min(static_cast<double>(e.phoneCount) / 10.0, 1.5),
            std::clamp(e.contextBefore, -3.0, 3.0), std::clamp(e.contextAfter, -3.0, 3.0),
            e.offBestPath ? 1.0 : 0.0, e.keywordHit ? 1.0 : 0.0,
            e.keywordHit && std::isfinite(e.keywordScore) ? std::clamp(e.keywordScore, -4.0, 4.0) : 0.0,
            e.keywordSourced ? 1.0 : 0.0,
            // A place in the lattice off its best path, or a keyword hit alone, has no placement of its
            // own to be set off by.
            !e.offBestPath && verdict(p) == CallVerdict::accepted ? 1.0 : 0.0, plain,
            e.latticeMade ? std::log10(plain + 1e-3) : 0.0};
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
    if (confidence(evidence) >= (evidence.latticeMade ? kFinalThreshold : kPartialThreshold)) {
        return CallVerdict::accepted;
    }
    const auto& p = evidence.placement;
    return p.pauseAfter < 0 && !p.atUtteranceEnd ? CallVerdict::undecided : CallVerdict::rejected;
}

}  // namespace zelvo
