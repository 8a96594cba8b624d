// SPDX-License-Identifier: Apache-2.0
// How a call is said, judged from a hypothesis's segments (frames of 10 ms).
#include "detection/call_verifier.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using Segments = std::vector<HypothesisSegment>;

HypothesisSegment w(const char* word, int start, int end) {
    return {word, start, end};
}
HypothesisSegment pause(int start, int end) {
    return {"", start, end};
}

struct VerdictCase {
    const char* name;
    Segments segments;
    std::size_t phrase;  // index of the phrase's (one-word) segment
    bool ended;
    CallVerdict verdict;
};

class CallVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(CallVerdictTest, JudgesWhereThePhraseStands) {
    const auto& c = GetParam();
    const auto placement = CallVerifier::placement(c.segments, c.phrase, c.phrase, 2, c.ended);
    EXPECT_EQ(CallVerifier::verdict(placement), c.verdict) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, CallVerdictTest,
    ::testing::Values(
        // «an» in a phrase runs into the next word.
        VerdictCase{"inside a phrase",
                    {w("i", 10, 20), w("have", 21, 40), w("ann", 41, 55), w("apple", 56, 90)},
                    2,
                    false,
                    CallVerdict::rejected},
        VerdictCase{"set off by a pause",
                    {pause(0, 30), w("ann", 31, 60), pause(61, 80), w("can", 81, 100)},
                    1,
                    false,
                    CallVerdict::accepted},
        VerdictCase{"after a greeting, before the next word is heard",
                    {w("hey", 10, 30), w("ann", 31, 60)},
                    1,
                    false,
                    CallVerdict::accepted},
        VerdictCase{"a verb after please",
                    {w("please", 10, 30), w("mark", 31, 50), w("the", 51, 60), w("date", 61, 80)},
                    1,
                    false,
                    CallVerdict::rejected},
        VerdictCase{"after excuse me",
                    {w("excuse", 10, 30), w("me", 31, 40), w("ann", 41, 60), w("do", 61, 70)},
                    2,
                    false,
                    CallVerdict::accepted},
        // The next word or the pause is not heard yet.
        VerdictCase{
            "last word so far", {w("the", 0, 10), w("ann", 11, 40)}, 1, false, CallVerdict::undecided},
        VerdictCase{"a short pause so far",
                    {w("the", 0, 10), w("ann", 11, 40), pause(41, 45)},
                    1,
                    false,
                    CallVerdict::undecided},
        // Silence that ends a sentence is no pause between words.
        VerdictCase{"a long pause so far",
                    {w("the", 0, 10), w("ann", 11, 40), pause(41, 70)},
                    1,
                    false,
                    CallVerdict::undecided},
        VerdictCase{"run on before the silence at the end",
                    {w("good", 0, 10), w("will", 11, 40), pause(41, 70)},
                    1,
                    true,
                    CallVerdict::rejected},
        // The search hears a favoured name in an utterance's last sounds.
        VerdictCase{"run on at the end",
                    {w("an", 0, 10), w("orange", 11, 40), w("ann", 41, 60)},
                    2,
                    true,
                    CallVerdict::rejected},
        VerdictCase{"after a pause at the end",
                    {w("come", 0, 20), w("here", 21, 40), pause(41, 60), w("will", 61, 80)},
                    3,
                    true,
                    CallVerdict::accepted},
        VerdictCase{"all that was said",
                    {pause(0, 20), w("ann", 21, 50), pause(51, 60)},
                    1,
                    true,
                    CallVerdict::accepted}),
    [](const auto& param) {
        std::string name = param.param.name;
        for (auto& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// What a search may hear besides the placement: how the lattice backs the phrase, how frequent the
// word is in speech that calls nobody, and whether the general model expects it or the next word there.
struct Heard {
    bool final = false;  // the utterance's final hypothesis, with its lattice
    double posterior = 0;
    double wordPrior = -5.6;  // «olivia»; «ann» is about -5, «will» -2.4
    double contextBefore = 0;
    double contextAfter = 0;
    double plainPosterior = -1;  // with the phrases' favour nearly gone; below 0: as `posterior`
};

struct EvidenceCase {
    const char* name;
    Segments segments;
    std::size_t phrase;  // index of the phrase's (one-word) segment
    Heard heard;
    CallVerdict verdict;
};

CallEvidence evidenceFor(const EvidenceCase& c) {
    CallEvidence e;
    e.phoneCount = 5;
    e.placement = CallVerifier::placement(c.segments, c.phrase, c.phrase, e.phoneCount, c.heard.final);
    e.latticeMade = c.heard.final;
    e.posterior = c.heard.posterior;
    e.plainPosterior = c.heard.plainPosterior < 0 ? c.heard.posterior : c.heard.plainPosterior;
    e.wordPrior = c.heard.wordPrior;
    e.contextBefore = c.heard.contextBefore;
    e.contextAfter = c.heard.contextAfter;
    return e;
}

class CallEvidenceTest : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(CallEvidenceTest, WeighsWhatWasHeard) {
    const auto& c = GetParam();
    const auto evidence = evidenceFor(c);
    EXPECT_EQ(CallVerifier::verdict(evidence), c.verdict)
        << c.name << ": confidence " << CallVerifier::confidence(evidence);
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, CallEvidenceTest,
    ::testing::Values(
        // «an» in "have an apple": a frequent word, expected after "have", with rivals in the lattice.
        EvidenceCase{"a frequent word inside a sentence",
                     {w("i", 10, 20), w("have", 21, 40), w("ann", 41, 55), w("apple", 56, 90)},
                     2,
                     {true, 0.35, -2.0, 1.0, 1.0},
                     CallVerdict::rejected},
        EvidenceCase{"a verb after will",
                     {w("she", 0, 20), w("will", 21, 40), w("send", 41, 70), w("it", 71, 90)},
                     1,
                     {true, 0.6, -2.4, 1.5, 1.5},
                     CallVerdict::rejected},
        // Said on its own, the clip ending at the name: no pause after it.
        EvidenceCase{"hey NAME at the end",
                     {pause(0, 8), w("hey", 9, 25), w("olivia", 26, 60), pause(61, 70)},
                     2,
                     {true, 0.95},
                     CallVerdict::accepted},
        EvidenceCase{
            "at the end after a comma",
            {w("lunch", 0, 20), w("is", 21, 30), w("ready", 31, 60), pause(61, 75), w("olivia", 76, 120)},
            4,
            {true, 0.96},
            CallVerdict::accepted},
        // "and you" heard as «ann» only while the phrases are favoured: the sound alone says "and".
        EvidenceCase{"held up by the favour alone",
                     {w("hey", 0, 20), w("ann", 21, 45), pause(46, 60), w("you", 61, 80)},
                     1,
                     {true, 0.9, -5.0, 0, 0, 0.01},
                     CallVerdict::rejected},
        EvidenceCase{"a rival word over most of the lattice",
                     {w("the", 0, 10), w("olivia", 11, 50), w("oil", 51, 70), w("is", 71, 80)},
                     1,
                     {true, 0.05, -5.6, 0, 1.0},
                     CallVerdict::rejected},
        // Before the final pass: nothing after the phrase heard yet and not enough for a call.
        EvidenceCase{"last word so far",
                     {w("the", 0, 10), w("will", 11, 40)},
                     1,
                     {false, 0, -2.4, 0.5, 0},
                     CallVerdict::undecided},
        EvidenceCase{"a short pause so far",
                     {w("the", 0, 10), w("will", 11, 40), pause(41, 45)},
                     1,
                     {false, 0, -2.4, 0.5, 0},
                     CallVerdict::undecided},
        EvidenceCase{"run on in a partial hypothesis",
                     {w("we", 0, 10), w("will", 11, 30), w("see", 31, 50)},
                     1,
                     {false, 0, -2.4, 1.5, 1.0},
                     CallVerdict::rejected}),
    [](const auto& param) {
        std::string name = param.param.name;
        for (auto& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// The fitted weights must lean the way the evidence does: a mistyped sign would flip one of these.
TEST(CallConfidenceTest, RisesWithTheEvidenceForACall) {
    const Segments segments = {w("so", 0, 20), w("olivia", 21, 60), pause(61, 80), w("can", 81, 100)};
    CallEvidence base;
    base.phoneCount = 5;
    base.placement = CallVerifier::placement(segments, 1, 1, 5, true);
    base.latticeMade = true;
    base.posterior = 0.5;
    base.plainPosterior = 0.2;
    base.wordPrior = -4;
    const double c0 = CallVerifier::confidence(base);
    const struct {
        const char* change;
        void (*apply)(CallEvidence&);
    } changes[] = {
        {"a higher posterior", [](CallEvidence& e) { e.posterior = 0.95; }},
        {"a rarer word", [](CallEvidence& e) { e.wordPrior = -6; }},
        {"a greeting before it", [](CallEvidence& e) { e.placement.afterGreeting = true; }},
        {"the sound alone holding it", [](CallEvidence& e) { e.plainPosterior = 0.9; }},
    };
    for (const auto& c : changes) {
        auto e = base;
        c.apply(e);
        EXPECT_GT(CallVerifier::confidence(e), c0) << c.change;
    }
    auto expected = base;
    expected.contextAfter = 2.0;  // "will send": the general model expects the next word after it
    EXPECT_LT(CallVerifier::confidence(expected), c0);
    for (const double p : {0.0, 0.3, 0.7, 1.0}) {
        auto e = base;
        e.posterior = p;
        const double c = CallVerifier::confidence(e);
        EXPECT_GT(c, 0.0);
        EXPECT_LT(c, 1.0);
    }
}

TEST(CallConfidenceTest, FeaturesAreBoundedWhateverTheInput) {
    CallEvidence e;
    e.placement.pauseBefore = 100000;
    e.placement.pauseAfter = -1;
    e.placement.framesPerPhone = 1e9;
    e.posterior = 7;
    e.wordPrior = -1e9;
    e.phoneCount = 1000;
    e.contextBefore = 1e9;
    e.contextAfter = -1e9;
    e.keywordHit = true;
    for (const double score :
         {-1e9, 1e9, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        e.keywordScore = score;
        const auto x = CallVerifier::features(e);
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_TRUE(std::isfinite(x[i]))
                << CallVerifier::featureNames()[i] << " at keyword score " << score;
            EXPECT_LE(std::abs(x[i]), 7.0)
                << CallVerifier::featureNames()[i] << " at keyword score " << score;
        }
        const double c = CallVerifier::confidence(e);
        EXPECT_TRUE(c >= 0.0 && c <= 1.0);
    }
}

TEST(CallPlacementTest, MeasuresThePausesAroundThePhrase) {
    const Segments segments = {w("so", 0, 10), pause(11, 30), w("mark", 31, 50),
                               pause(51, 55),  pause(56, 70), w("come", 71, 90)};
    const auto p = CallVerifier::placement(segments, 2, 2, 4, false);
    EXPECT_FALSE(p.atUtteranceStart);
    EXPECT_FALSE(p.afterGreeting);
    EXPECT_EQ(p.pauseBefore, 20);
    EXPECT_EQ(p.pauseAfter, 20);
    EXPECT_FALSE(p.atUtteranceEnd);
    EXPECT_DOUBLE_EQ(p.framesPerPhone, 5.0);
}

}  // namespace
}  // namespace zelvo
