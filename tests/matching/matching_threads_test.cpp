// SPDX-License-Identifier: Apache-2.0
// Matching keeps per-thread ICU state (the character break iterator) and shares a prepared matcher:
// several threads matching at once must agree with one thread and race on nothing.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "matching/wake_phrase_matching.h"

namespace zelvo {
namespace {

TEST(MatchingThreadsTest, ConcurrentMatchingAgreesWithOneThread) {
    const std::vector<std::string> phrases{"민수", "Zoë", "Crème Brûlée", "지민"};
    // Accents, jamo and emoji take the ICU path; the others the fast one.
    const std::vector<std::string> transcripts{
        "zoe 👋🏽 are you there", "\u1106\u1175\u11AB\u1109\u116E 씨 잠깐만요",
        "crème-brûlée please",        "지민 아 밥 먹자",
        "nothing to see here",        "민수야 이리 와"};
    const WakePhraseMatcher shared(phrases, "ko-KR");
    std::vector<std::optional<WakePhraseMatch>> expected;
    for (const std::string& t : transcripts) {
        expected.push_back(matchWakePhrases(t, phrases, "ko-KR"));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < mismatches.size(); ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < transcripts.size(); ++i) {
                    mismatches[k] += shared.match(transcripts[i]) != expected[i] ? 1 : 0;
                    mismatches[k] +=
                        matchWakePhrases(transcripts[i], phrases, "ko-KR") != expected[i] ? 1 : 0;
                    mismatches[k] += recentWakePhraseWindow(transcripts[i], "", phrases).empty() ? 1 : 0;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    EXPECT_TRUE(expected[0] && expected[1] && expected[2]);
}

}  // namespace
}  // namespace zelvo
