// SPDX-License-Identifier: Apache-2.0
#include "matching/phrase_advice.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(PhraseAdviceTest, ShortAndCommonPhrasesAreNamed) {
    const struct {
        const char* phrase;
        PhraseAdvice advice;
    } cases[] = {
        // Very frequent words, and names that are one («Will», «Mark») or sound like one («Ann»).
        {"Will", PhraseAdvice::commonWord},
        {"Mark", PhraseAdvice::commonWord},
        {"Grace", PhraseAdvice::commonWord},
        {"Ann", PhraseAdvice::commonWord},
        {"  the ", PhraseAdvice::commonWord},
        {"Come here", PhraseAdvice::commonWord},
        // One short syllable.
        {"Dan", PhraseAdvice::shortPhrase},
        {"James", PhraseAdvice::shortPhrase},
        {"Kim", PhraseAdvice::shortPhrase},
        {"민", PhraseAdvice::shortPhrase},
        // Long enough: two syllables, several words, a full name.
        {"Minsu", PhraseAdvice::none},
        {"Jiwoo", PhraseAdvice::none},
        {"Olivia", PhraseAdvice::none},
        {"Alex", PhraseAdvice::none},
        {"Dr. Smith", PhraseAdvice::none},
        {"James Park", PhraseAdvice::none},
        {"Will Smith", PhraseAdvice::none},
        {"민수", PhraseAdvice::none},
        {"팀장님", PhraseAdvice::none},
        {"Christopher", PhraseAdvice::none},
        // Nothing to advise on.
        {"", PhraseAdvice::none},
        {"!!!", PhraseAdvice::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phraseAdvice(c.phrase), c.advice) << c.phrase;
    }
}

TEST(PhraseAdviceTest, EveryAdviceHasAText) {
    EXPECT_EQ(phraseAdviceText(PhraseAdvice::none), "");
    EXPECT_NE(phraseAdviceText(PhraseAdvice::shortPhrase), "");
    EXPECT_NE(phraseAdviceText(PhraseAdvice::commonWord), "");
    EXPECT_NE(phraseAdviceText(PhraseAdvice::shortPhrase), phraseAdviceText(PhraseAdvice::commonWord));
}

}  // namespace
}  // namespace zelvo
