// SPDX-License-Identifier: Apache-2.0
#include "matching/wake_phrase_vocabulary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

// «민수» spelled as conjoining jamo: ᄆ ᅵ ᆫ ᄉ ᅮ.
const std::string kDecomposedMinsu = "\u1106\u1175\u11AB\u1109\u116E";

// The rule visible in the table is a prefix test on "en" without regard to case: "english" passes,
// "e" is too short, and " en" fails because leading white space is not trimmed. Whatever fails the
// test becomes Korean, so this lookup has no error result.
TEST(WakePhraseLanguageTest, FromLocaleIdentifier) {
    const struct {
        const char* identifier;
        WakePhraseLanguage expected;
    } cases[] = {
        {"en", WakePhraseLanguage::english},      {"en-US", WakePhraseLanguage::english},
        {"EN-us", WakePhraseLanguage::english},   {"EN_gb", WakePhraseLanguage::english},
        {"english", WakePhraseLanguage::english}, {"ko-KR", WakePhraseLanguage::korean},
        {"ko", WakePhraseLanguage::korean},       {"fr-FR", WakePhraseLanguage::korean},
        {"ja-JP", WakePhraseLanguage::korean},    {"", WakePhraseLanguage::korean},
        {"e", WakePhraseLanguage::korean},        {" en", WakePhraseLanguage::korean},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wakePhraseLanguage(c.identifier), c.expected) << c.identifier;
    }
}

// Unlike the lenient lookup above, the raw value has to match to the letter. "en", "en-us" and
// "en-US " with a trailing space give nullopt instead of falling back to Korean.
TEST(WakePhraseLanguageTest, RawValueIsExactAndCaseSensitive) {
    EXPECT_EQ(rawValue(WakePhraseLanguage::korean), "ko-KR");
    EXPECT_EQ(rawValue(WakePhraseLanguage::english), "en-US");
    EXPECT_EQ(wakePhraseLanguageFromRawValue("ko-KR"), WakePhraseLanguage::korean);
    EXPECT_EQ(wakePhraseLanguageFromRawValue("en-US"), WakePhraseLanguage::english);
    for (const char* bad : {"en-us", "EN-US", "ko", "en", "", "en-US "}) {
        EXPECT_EQ(wakePhraseLanguageFromRawValue(bad), std::nullopt) << bad;
    }
}

// Tokens are runs of letters and numbers with case and accents folded; anything else separates.
// "don't" therefore becomes don and t, and folding may lengthen a word, as Straße becomes strasse.
TEST(MatchingTokensTest, Table) {
    const struct {
        std::string text;
        Strings tokens;
    } cases[] = {
        {"Hello, World!", {"hello", "world"}},
        {"Café-Crème", {"cafe", "creme"}},
        {"Cafe\u0301", {"cafe"}},  // combining acute
        {"R2-D2", {"r2", "d2"}},
        {"민수님!", {"민수님"}},
        {"don't", {"don", "t"}},
        {"", {}},
        {"   !!! ", {}},
        {"👋🏽 민수 😀", {"민수"}},              // emoji with a skin tone separate
        {"hi👨‍👩‍👧there", {"hi", "there"}},  // a ZWJ family is one symbol
        {"1️⃣ go", {"go"}},                          // a keycap is an emoji, not a digit
        {"ＡＢＣ", {"ａｂｃ"}},                          // width is not folded
        {"ÉCOLE\tÀ\nParis", {"ecole", "a", "paris"}},
        {"Straße", {"strasse"}},
        {"½ ٣ ⅷ", {"½", "٣", "ⅷ"}},  // numeric values count as numbers
        {"Ελληνικά", {"ελληνικα"}},
        {"Россия", {"россия"}},
        {"a\r\nb", {"a", "b"}},
        {"\xFF"
         "abc",
         {"abc"}},  // an ill-formed byte reads as U+FFFD, a symbol
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchingTokens(c.text), c.tokens) << c.text;
    }
}

TEST(MatchingTokensTest, CanonicallyEquivalentTextGivesEqualTokens) {
    EXPECT_EQ(matchingTokens(kDecomposedMinsu), Strings{"민수"});
    EXPECT_EQ(matchingTokens(kDecomposedMinsu + "\u1102\u1175\u11B7"), Strings{"민수님"});  // + 님 in jamo
    // Hangul keeps its syllables: no jamo survive folding.
    EXPECT_EQ(matchingTokens("민수"), Strings{"민수"});
    // The space separates two tokens, 민수 and 님, and joining them without it gives 민수님, the same
    // text as the attached spelling.
    EXPECT_EQ(normalizedWakeText(kDecomposedMinsu + " 님"), "민수님");
}

// Tokens are joined with nothing between them: "Kim Min-su" splits into kim, min and su and yields
// "kimminsu". Word boundaries are lost here, so "Minsu" and "Min su" become equal, though the
// phrase list below keeps them apart.
TEST(NormalizedWakeTextTest, Table) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Kim Min-su", "kimminsu"}, {"민수 님", "민수님"}, {"", ""}, {" ... ", ""},
        {"Minsu", "minsu"},         {"Min su", "minsu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedWakeText(c.text), c.expected) << c.text;
    }
}

// Two phrases count as one when their tokens agree, and the first spelling stays. "Kim Minsu" and
// "kim-minsu" both give kim, minsu; "KimMinsu" is the single token kimminsu and so remains a
// phrase of its own.
TEST(NormalizedWakePhrasesTest, Table) {
    const struct {
        Strings phrases;
        Strings expected;
    } cases[] = {
        {{}, {}},
        {{"", "  ", "!!!", "\n\t"}, {}},
        {{"  Minsu ", "minsu", "MINSU!"}, {"Minsu"}},
        {{"Kim Minsu", "kim-minsu"}, {"Kim Minsu"}},
        {{"Kim Minsu", "KimMinsu"}, {"Kim Minsu", "KimMinsu"}},
        {{"Minsu", "Min su"}, {"Minsu", "Min su"}},
        {{"  Kim   Minsu \n"}, {"Kim   Minsu"}},  // inner spacing untouched
        {{"민수", "민수!", "민 수"}, {"민수", "민 수"}},
        {{"Crème", "creme"}, {"Crème"}},
        {{"\u3000민수\u00A0"}, {"민수"}},  // ideographic and no-break spaces trim too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedWakePhrases(c.phrases), c.expected) << ::testing::PrintToString(c.phrases);
    }
}

TEST(NormalizedWakePhrasesTest, DecomposedAndPrecomposedAreOnePhrase) {
    // The decomposed spelling comes first and would be the one kept, yet the comparison is by
    // bytes with the precomposed literal, so the kept phrase must also be composed.
    EXPECT_EQ(normalizedWakePhrases({kDecomposedMinsu, "민수"}), Strings{"민수"});
    EXPECT_EQ(normalizedWakePhrases({"민수", kDecomposedMinsu}), Strings{"민수"});
}

TEST(NormalizedWakePhrasesTest, IllFormedUtf8ComesBackWellFormed) {
    // 0xC3 announces a two-byte character, but the "s" after it is no continuation byte. The lone
    // byte turns into U+FFFD and the "s" survives.
    const Strings cleaned = normalizedWakePhrases({"Min\xC3su"});
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0], "Min\uFFFDsu");
}

// The same comparison as for the phrase list, but the kept entries come back as given: " Alex "
// retains its blanks. Entries without any token, such as "" and "?", are dropped.
TEST(UniqueTest, KeepsFirstOfEachKeyUnchanged) {
    EXPECT_EQ(unique({"민수", "민수!", "민 수"}), (Strings{"민수", "민 수"}));
    EXPECT_EQ(unique({" Alex ", "alex", "", "?"}), Strings{" Alex "});
    EXPECT_EQ(unique({}), Strings{});
}

}  // namespace
}  // namespace zelvo
