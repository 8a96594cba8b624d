// SPDX-License-Identifier: Apache-2.0
// Which call phrases the English recogniser can hear, asked of the words and pronunciations it goes by.
#include "detection/phrase_hearing.h"

#include <string>

#include <gtest/gtest.h>

#include "common/texts.h"

namespace zelvo {
namespace {

TEST(EnglishHearing, APhraseIsHeardWhenOneOfItsWordsCanBeSaid) {
    const struct {
        const char* phrase;
        std::string problem;
    } cases[] = {
        {"Olivia", ""},
        {"Professor Grant", ""},
        {"Dr. Smith", ""},
        {"José", ""},
        {"Agent 47", ""},
        {"Xzqvt", ""},  // letter-to-sound rules say anything written in letters
        {"민수", appText(TextId::cannotHearHangul, {{"romanized", "Minsu"}})},
        {"Minsu 민수", appText(TextId::cannotHearHangul, {{"romanized", "Minsu minsu"}})},
        {"ㅋㅋ", appText(TextId::cannotHearHangul, {{"romanized", "Kk"}})},
        {"!!!", appText(TextId::cannotHearNoWord)},
        {"— · —", appText(TextId::cannotHearNoWord)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(englishHearingProblem(c.phrase), c.problem) << c.phrase;
    }
}

}  // namespace
}  // namespace zelvo
