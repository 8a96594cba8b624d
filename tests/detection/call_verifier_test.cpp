// How a call is said, judged from a hypothesis's segments (frames of 10 ms).
#include "detection/call_verifier.h"

#include <cctype>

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
