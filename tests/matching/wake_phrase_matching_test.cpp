// SPDX-License-Identifier: Apache-2.0
#include "matching/wake_phrase_matching.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

// Both separators and letter cases of an "en" identifier lead to the English policy, whose own
// identifier comes back: "en_GB" gives "en-US", not "en-GB". Another language and the empty string
// fall back to Korean.
TEST(WakePhrasePolicySelectionTest, LanguageChosenFromIdentifier) {
    EXPECT_EQ(wakePhrasePolicy("en_GB")->localeIdentifier(), "en-US");
    EXPECT_EQ(wakePhrasePolicy("EN")->localeIdentifier(), "en-US");
    EXPECT_EQ(wakePhrasePolicy("ko-KR")->localeIdentifier(), "ko-KR");
    EXPECT_EQ(wakePhrasePolicy("fr-FR")->localeIdentifier(), "ko-KR");
    EXPECT_EQ(wakePhrasePolicy("")->localeIdentifier(), "ko-KR");
}

TEST(MatchWakePhrasesTest, EntryPoints) {
    for (const char* id : {"ko-KR", "en-US"}) {
        EXPECT_FALSE(matchWakePhrases("hey alex", {}, id)) << id;
        EXPECT_FALSE(matchWakePhrases("!!! ...", {"Alex"}, id)) << id;
        EXPECT_EQ(wakePhraseContextualStrings({}, id), Strings{}) << id;
        EXPECT_EQ(matchWakePhrases("hey alex how are you", {"Alex"}, id),
                  (WakePhraseMatch{"Alex", "hey alex how are you", "Alex", "configured-phrase"}))
            << id;
    }
    // The ending 야 belongs to the Korean rules. Under "en-US" the token 민수야 is simply another word
    // than 민수, while under "ko-KR" it matches and matchedForm reports the phrase with its ending.
    EXPECT_FALSE(matchWakePhrases("민수야", {"민수"}, "en-US"));
    EXPECT_EQ(matchWakePhrases("민수야", {"민수"}, "ko-KR")->matchedForm, "민수야");
    // The bare phrase comes first, then the endings 님, 씨 and 야, attached and spaced: 1 + 3 × 2 =
    // 7. The vectors are compared whole, so order counts as well as content.
    const Strings sevenForms{"민수", "민수님", "민수 님", "민수씨", "민수 씨", "민수야", "민수 야"};
    EXPECT_EQ(wakePhraseContextualStrings({"민수"}, "ko-KR"), sevenForms);
    EXPECT_EQ(wakePhraseContextualStrings({"민수"}, "fr-FR"), sevenForms);
    EXPECT_EQ(wakePhraseContextualStrings({"민수"}, "en-US"), Strings{"민수"});
}

// The prepared matcher must answer exactly like the one-shot entry point.
TEST(WakePhraseMatcherTest, AgreesWithMatchWakePhrases) {
    // Untidy on purpose: one phrase needs trimming, "!!" has nothing to match, and 민수님 is also 민수
    // with an ending, so both entry points must settle the overlap alike.
    const Strings phrases{"민수", "  지민 ", "Alex", "Mary Ann", "김 부장", "민수님", "!!", "Zoë"};
    const Strings transcripts{
        "민수",
        "민수 씨 잠깐만요",
        "민수야 밥 먹자",
        "지민 아 어디가",
        "al ex",
        "mary-ann come",
        "김 부장님",
        "민 수 님",
        "zoe",
        "",
        "...",
        "민수기 읽어",
        "x 지민 아",
        "hey ALEX!",
        "\u1106\u1175\u11AB\u1109\u116E 야",
        "민수씨 그리고 민수",
        "민수야 민수 씨",
        "지 민 아 민수 님 밥",
        "김 부장님 지민",
        "alex야 al ex",
    };
    for (const char* id : {"ko-KR", "en-US"}) {
        const WakePhraseMatcher matcher(phrases, id);
        EXPECT_EQ(matcher.phrases(), normalizedWakePhrases(phrases));
        EXPECT_EQ(matcher.windowLimit(), wakePhraseWindowLimit(phrases));
        for (const std::string& t : transcripts) {
            EXPECT_EQ(matcher.match(t), matchWakePhrases(t, phrases, id)) << id << ": " << t;
        }
    }
    EXPECT_FALSE(WakePhraseMatcher().match("민수"));
}

}  // namespace
}  // namespace zelvo
