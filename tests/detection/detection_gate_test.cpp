// SPDX-License-Identifier: Apache-2.0
#include "detection/detection_gate.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using TimePoint = DetectionGate::TimePoint;

// A clock that reads whatever time the test set: one value for all reads within one result.
struct TestClock {
    std::chrono::nanoseconds now{0};
    DetectionGate::Clock clock() {
        // The closure keeps a pointer to this object, so the TestClock must outlive the gate and
        // stay where it is. The time is read at each call, which lets at() move a gate that
        // already exists.
        return [this] { return TimePoint(now); };
    }
    void at(double seconds) {
        // Rounds to the nearest nanosecond: 1.2 has no exact double, and a truncating conversion
        // could land just short of a limit that the tests hit exactly.
        now = std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    }
};

// Gates from make() report into the fixture's lists through callbacks that capture the fixture, so
// two gates in one test add to the same lists.
struct GateFixture : ::testing::Test {
    TestClock testClock;
    std::vector<std::string> detected;
    std::vector<DetectionError> errors;

    DetectionGate make(const std::vector<std::string>& phrases, const std::string& locale = "en-US") {
        DetectionGate gate(locale, testClock.clock());
        gate.arm(
            phrases, [this](const std::string& p) { detected.push_back(p); },
            [this](const DetectionError& e) { errors.push_back(e); });
        return gate;
    }
    void feed(DetectionGate& gate, double t, const std::string& transcript) {
        testClock.at(t);
        gate.handleRecognitionResult(transcript, std::nullopt);
    }
};

using DetectionGateTest = GateFixture;

TEST_F(DetectionGateTest, CallsPausesAndCooldown) {
    // Transcripts are cumulative, and windowAfter is the text still open to matching. At 1.0 only
    // " how" is new, since "hello Minsu" was already consumed. At 3.0 the window has been idle for
    // 2 s, so " how" is discarded; the new " are you Minsu" matches and is consumed, though the
    // cooldown keeps it from being reported.
    const struct {
        double t;
        std::string transcript;
        std::string windowAfter;
        std::optional<std::string> reported;
    } steps[] = {
        {0.0, "hello", "hello", std::nullopt},
        {0.5, "hello Minsu", "", "Minsu"},
        {1.0, "hello Minsu how", " how", std::nullopt},
        {3.0, "hello Minsu how are you Minsu", "", std::nullopt},   // 2.5 s since the call: dropped
        {9.0, "hello Minsu how are you Minsu Minsu", "", "Minsu"},  // 8.5 s since the call at 0.5
    };
    DetectionGate gate = make({"Minsu"});
    for (const auto& step : steps) {
        // Counted before each step, so a dropped call shows as an unchanged size.
        const std::size_t before = detected.size();
        feed(gate, step.t, step.transcript);
        EXPECT_EQ(gate.recentMatchingText(), step.windowAfter) << "t=" << step.t;
        EXPECT_EQ(gate.lastMatchedTranscript(), step.transcript) << "t=" << step.t;
        if (step.reported) {
            ASSERT_EQ(detected.size(), before + 1) << "t=" << step.t;
            EXPECT_EQ(detected.back(), *step.reported);
        } else {
            EXPECT_EQ(detected.size(), before) << "t=" << step.t;
        }
    }
    // Had the dropped call renewed the cooldown, only 6 s would have passed at 9.0 and the last
    // call would have been dropped too.
    EXPECT_EQ(gate.lastDetectionAt(), TimePoint(9s));  // the dropped call at 3.0 left it alone before
}

TEST_F(DetectionGateTest, ArmingCleansPhrasesAndResetsState) {
    DetectionGate gate = make({"  Minsu ", "minsu", "!!"});
    // Spaces are trimmed, "minsu" goes as a repeat that differs only in case, and "!!" leaves
    // nothing to match. The first spelling is the one kept.
    EXPECT_EQ(gate.phrases(), std::vector<std::string>{"Minsu"});
    EXPECT_EQ(gate.detectionCooldown().count(), 8.0);
    EXPECT_EQ(gate.recentMatchingResetInterval().count(), 1.2);
    feed(gate, 0.0, "hello Minsu");
    // Leaves text in the window after the match consumed it; otherwise the empty window checked
    // after re-arming would prove nothing.
    feed(gate, 1.0, "and more");
    ASSERT_TRUE(gate.lastDetectionAt());
    std::vector<std::string> second;
    gate.arm(
        {"Alex"}, [&](const std::string& p) { second.push_back(p); }, nullptr);
    EXPECT_FALSE(gate.lastDetectionAt());
    EXPECT_FALSE(gate.lastMatchingTextUpdatedAt());
    EXPECT_EQ(gate.recentMatchingText(), "");
    EXPECT_EQ(gate.lastMatchedTranscript(), "");
    feed(gate, 1.5, "hey alex");  // no cooldown after re-arming; the new callback receives it
    EXPECT_EQ(second, std::vector<std::string>{"Alex"});
    // The count stays at one because re-arming replaced the first callback.
    EXPECT_EQ(detected.size(), 1u);
}

TEST_F(DetectionGateTest, FirstResultReplacesAndRepeatsDoNotRenewTheWindow) {
    DetectionGate gate = make({"Minsu"});
    feed(gate, 0.0, "  good morning  ");
    EXPECT_EQ(gate.recentMatchingText(), "good morning");
    EXPECT_EQ(gate.lastMatchingTextUpdatedAt(), TimePoint(0s));
    feed(gate, 1.0, "  good morning  ");  // nothing new
    EXPECT_EQ(gate.lastMatchingTextUpdatedAt(), TimePoint(0s));
    EXPECT_FALSE(gate.shouldResetRecentMatchingText(TimePoint(1199ms)));
    EXPECT_TRUE(gate.shouldResetRecentMatchingText(TimePoint(1200ms)));  // exactly 1.2 s already resets
    // The repeat at 1.0 must not count as growth: if it did, the window would be 0.2 s old here
    // and would keep "good morning".
    feed(gate, 1.2, "good morning everyone");  // 1.2 s after the window last grew: emptied first
    EXPECT_EQ(gate.recentMatchingText(), " everyone");
}

TEST_F(DetectionGateTest, PhrasePartsSplitByAPauseAreNotJoined) {
    DetectionGate gate = make({"Min su"});
    feed(gate, 0.0, "Min");
    // 1.5 s exceeds the 1.2 s interval, so "Min" is gone before " su" arrives and the phrase is
    // never whole in the window.
    feed(gate, 1.5, "Min su");
    EXPECT_TRUE(detected.empty());
    EXPECT_EQ(gate.recentMatchingText(), " su");
    // Without the pause the parts join.
    DetectionGate quick = make({"Min su"});
    feed(quick, 0.0, "Min");
    // 1.0 s is within the interval, so "Min" is still there when " su" is appended.
    feed(quick, 1.0, "Min su");
    EXPECT_EQ(detected, std::vector<std::string>{"Min su"});
}

TEST_F(DetectionGateTest, CooldownBoundary) {
    const struct {
        // The limit is inclusive: exactly 8.0 s after a report, the next one is allowed.
        double second;
        bool reported;
    } cases[] = {{7.9, false}, {8.0, true}, {8.1, true}};
    for (const auto& c : cases) {
        detected.clear();
        // A new gate for each case, so no cooldown carries over from the previous one.
        DetectionGate gate = make({"Minsu"});
        feed(gate, 0.0, "Minsu");
        // The first "Minsu" was consumed at 0.0, so the match can come only from the added " and
        // again Minsu".
        feed(gate, c.second, "Minsu and again Minsu");
        EXPECT_EQ(detected.size(), c.reported ? 2u : 1u) << c.second;
        EXPECT_EQ(gate.recentMatchingText(), "") << "consumed either way at " << c.second;
    }
}

TEST_F(DetectionGateTest, ErrorsAndAbsentResults) {
    DetectionGate gate = make({"Minsu"});
    feed(gate, 0.0, "hello");
    const PlatformError failure{"PocketSphinx", "decoder failed"};
    testClock.at(0.5);
    // An error without a transcript reaches the error callback and leaves the window, its time and
    // the last transcript as they were at 0.0.
    gate.handleRecognitionResult(std::nullopt, DetectionError(failure));
    EXPECT_EQ(errors, std::vector<DetectionError>{DetectionError(failure)});
    EXPECT_EQ(gate.recentMatchingText(), "hello");
    EXPECT_EQ(gate.lastMatchedTranscript(), "hello");
    EXPECT_EQ(gate.lastMatchingTextUpdatedAt(), TimePoint(0s));

    // With neither a transcript nor an error, nothing is reported and nothing changes.
    gate.handleRecognitionResult(std::nullopt, std::nullopt);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(gate.recentMatchingText(), "hello");

    // A result and an error together: the transcript first, then the error.
    std::vector<std::string> order;
    gate.arm(
        {"Minsu"}, [&](const std::string&) { order.push_back("detected"); },
        [&](const DetectionError&) { order.push_back("error"); });
    gate.handleRecognitionResult("Minsu", DetectionError(AppError::microphoneMissing()));
    EXPECT_EQ(order, (std::vector<std::string>{"detected", "error"}));
}

TEST_F(DetectionGateTest, EarlierPhraseWinsAndKoreanRulesApply) {
    DetectionGate gate = make({"Sam", "Alex"});
    // The order of the armed phrases decides, not the position in the speech: "alex" is heard
    // first, but "Sam" is listed first. One result gives one report, in the armed spelling.
    feed(gate, 0.0, "alex and sam");
    EXPECT_EQ(detected, std::vector<std::string>{"Sam"});

    detected.clear();
    DetectionGate korean = make({"민수"}, "ko-KR");
    feed(korean, 0.0, "민수 씨");
    feed(korean, 0.3, "민수 씨 잠깐만요");  // nothing new matches: the window was consumed
    EXPECT_EQ(detected, std::vector<std::string>{"민수"});
}

TEST_F(DetectionGateTest, RevisedTranscriptCanMatchAgain) {
    DetectionGate gate = make({"James"});
    feed(gate, 0.0, "hey James");
    // The cooldown is over at 9.0, so the count stays at one only because the added " come" holds
    // no phrase.
    feed(gate, 9.0, "hey James come");
    EXPECT_EQ(detected.size(), 1u);
    // The whole revised text counts as new, so a name already reported is found again, 10 s after
    // the first report and past the cooldown.
    feed(gate, 10.0, "they James came");  // revised: neither extends nor overlaps; replaces the window
    EXPECT_EQ(detected.size(), 2u);
}

TEST_F(DetectionGateTest, CallbacksMayBeAbsent) {
    DetectionGate gate("en-US", testClock.clock());
    gate.arm({"Minsu"}, nullptr, nullptr);
    gate.handleRecognitionResult("Minsu", DetectionError(AppError::microphoneMissing()));
    // The detection is recorded although no callback was there to receive it, so the cooldown
    // starts all the same.
    EXPECT_TRUE(gate.lastDetectionAt());
}

TEST(DetectionGateDefaultClockTest, UsesTheSteadyClock) {
    DetectionGate gate("en-US");
    std::vector<std::string> detected;
    gate.arm(
        {"Minsu"}, [&](const std::string& p) { detected.push_back(p); }, nullptr);
    gate.handleRecognitionResult("Minsu", std::nullopt);
    EXPECT_EQ(detected.size(), 1u);
    // Real time runs here, and the check follows the report at once, well inside the 8 s cooldown.
    EXPECT_FALSE(gate.canEmitDetection());
}

}  // namespace
}  // namespace zelvo
