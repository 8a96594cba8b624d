// SPDX-License-Identifier: Apache-2.0
#include "matching/korean_wake_phrase_policy.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

// Checks how a Korean name is expanded into the forms used to address someone, and how those forms
// are found in a transcript whose word spacing cannot be relied on. koreanAcceptedForms builds the
// ordered list, containsKoreanForm looks for one form across joined tokens, and the policy
// combines both, so the order of phrases and forms decides which match is reported. This constant
// spells 민수 as separate jamo, to show that both Unicode spellings are treated alike.
const std::string kDecomposedMinsu = "\u1106\u1175\u11AB\u1109\u116E";

TEST(KoreanAcceptedFormsTest, Table) {
    // The phrase itself comes first, then 님, 씨 and the vocative, each without and with a space.
    // The vocative is 아 after a final consonant (지민) and 야 otherwise (민수, Minsu). A phrase that
    // contains a space or already ends in such a suffix yields only itself, and this includes 지아,
    // whose last syllable merely looks like one. Latin stems are lower-cased in the derived forms
    // but not in the first.
    const struct {
        std::string phrase;
        Strings forms;
    } cases[] = {
        {"민수", {"민수", "민수님", "민수 님", "민수씨", "민수 씨", "민수야", "민수 야"}},
        {"지민", {"지민", "지민님", "지민 님", "지민씨", "지민 씨", "지민아", "지민 아"}},
        {"Minsu", {"Minsu", "minsu님", "minsu 님", "minsu씨", "minsu 씨", "minsu야", "minsu 야"}},
        {"  민수  ", {"민수", "민수님", "민수 님", "민수씨", "민수 씨", "민수야", "민수 야"}},
        {"민수님", {"민수님"}},
        {"지아", {"지아"}},
        {"영희씨", {"영희씨"}},
        {"철수야", {"철수야"}},
        {"김 부장", {"김 부장"}},
        {"Kim Minsu", {"Kim Minsu"}},
        {"!!!", {"!!!"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(koreanAcceptedForms(c.phrase), c.forms) << c.phrase;
    }
}

TEST(KoreanAcceptedFormsTest, DecomposedPhraseGetsPrecomposedForms) {
    EXPECT_EQ(koreanAcceptedForms(kDecomposedMinsu), koreanAcceptedForms("민수"));
}

// Only the last syllable counts. In Unicode a precomposed syllable has a final consonant when its
// offset from U+AC00 is not a multiple of 28: 박 (U+BC15) has offset 4117, remainder 1, and 수
// (U+C218) has 5656, remainder 0.
TEST(KoreanHangulTest, FinalConsonantAndLoneSyllable) {
    EXPECT_FALSE(hasKoreanFinalConsonant(""));
    EXPECT_TRUE(hasKoreanFinalConsonant("박"));
    EXPECT_FALSE(hasKoreanFinalConsonant("수"));
    EXPECT_FALSE(hasKoreanFinalConsonant("abc"));
    EXPECT_TRUE(hasKoreanFinalConsonant("지민"));
    EXPECT_TRUE(hasKoreanFinalConsonant("\u1106\u1175\u11AB"));  // 민 as jamo
    EXPECT_TRUE(hasKoreanFinalConsonant("힣"));                  // last syllable of the block
    EXPECT_FALSE(hasKoreanFinalConsonant("가"));                 // first syllable of the block

    EXPECT_TRUE(isSingleHangulSyllable("야"));
    EXPECT_FALSE(isSingleHangulSyllable("야!"));
    EXPECT_FALSE(isSingleHangulSyllable("a"));
    EXPECT_FALSE(isSingleHangulSyllable(""));
    EXPECT_FALSE(isSingleHangulSyllable("민수"));
    EXPECT_FALSE(isSingleHangulSyllable("7"));
    EXPECT_FALSE(isSingleHangulSyllable("\u1106"));             // a lone jamo
    EXPECT_TRUE(isSingleHangulSyllable("\u1106\u1175\u11AB"));  // 민 as jamo
    EXPECT_TRUE(isSingleHangulSyllable("\uAC00\u0301"));        // 가 with a mark is still one character
}

TEST(ContainsKoreanFormTest, JoinsTokensAndRefusesBeforeALoneSyllable) {
    // Tokens are joined until they spell the form, which must begin and end at token boundaries,
    // so 민수기 does not contain 민수. A match is refused when the next token is a single Hangul
    // syllable, since that may be a suffix split off from the name. The rule cannot tell 씨 from a
    // word such as 밥, so both block the match, while 밥먹자 and "hi" do not.
    const struct {
        Strings tokens;
        std::string form;
        bool expected;
    } cases[] = {
        {{"민수"}, "민수", true},
        {{"민", "수", "야"}, "민수야", true},
        {{"민수", "씨"}, "민수", false},
        {{"민수", "씨", "잠깐만요"}, "민수씨", true},
        {{"민수", "밥"}, "민수", false},
        {{"민수", "밥", "먹자"}, "민수", false},
        {{"민수", "밥먹자"}, "민수", true},
        {{"민수", "hi"}, "민수", true},
        {{"민수기"}, "민수", false},
        {{"al", "ex"}, "alex", true},
        {{"alexander"}, "alex", false},
        {{"x", "민수"}, "민수", true},
        {{}, "민수", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsKoreanForm(c.tokens, c.form), c.expected) << ::testing::PrintToString(c.tokens);
    }
}

struct KoreanMatchCase {
    std::string transcript;
    std::optional<std::string> form;  // absent: no match
    // Empty in the rows without a match, where it is not compared.
    std::string reason;
};

TEST(KoreanWakePhrasePolicyTest, MinsuTable) {
    // In "민수 씨 잠깐만요" the plain 민수 is refused because 씨 follows, and the later form 민수씨 then
    // matches by joining the two tokens. "민수야 밥 먹자" finds nothing, because the lone 밥 blocks 민수야
    // as well.
    const KoreanMatchCase cases[] = {
        {"민수", "민수", "configured-phrase"},
        {"민수야 이리 와", "민수야", "accepted-form"},
        {"민수 씨 잠깐만요", "민수씨", "accepted-form"},
        {"민 수 야", "민수야", "accepted-form"},
        {"민수님", "민수님", "accepted-form"},
        {"민수기 읽었어", std::nullopt, ""},
        {"민수야 밥 먹자", std::nullopt, ""},
        {kDecomposedMinsu + " 씨 잠깐만요", "민수씨", "accepted-form"},
        {"MINSU", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"?! ...", std::nullopt, ""},
    };
    const KoreanWakePhrasePolicy policy;
    for (const auto& c : cases) {
        const auto match = policy.match(c.transcript, {"민수"});
        // ASSERT rather than EXPECT, because the form is dereferenced below and must be present
        // whenever there is a match.
        ASSERT_EQ(match.has_value(), c.form.has_value()) << c.transcript;
        if (match) {
            EXPECT_EQ(*match, (WakePhraseMatch{"민수", c.transcript, *c.form, c.reason})) << c.transcript;
        }
    }
}

TEST(KoreanWakePhrasePolicyTest, DecomposedPhraseMatchesPrecomposedTranscript) {
    const auto match = KoreanWakePhrasePolicy().match("민수야 이리 와", {kDecomposedMinsu});
    ASSERT_TRUE(match);
    // The phrase is reported in its precomposed spelling, not in the one that was configured.
    EXPECT_EQ(match->targetPhrase, "민수");
    EXPECT_EQ(match->matchedForm, "민수야");
}

TEST(KoreanWakePhrasePolicyTest, LatinPhraseUnderKoreanRules) {
    const KoreanWakePhrasePolicy policy;
    const auto hey = policy.match("hey alex how are you", {"Alex"});
    ASSERT_TRUE(hey);
    EXPECT_EQ(*hey, (WakePhraseMatch{"Alex", "hey alex how are you", "Alex", "configured-phrase"}));
    const auto joined = policy.match("al ex", {"Alex"});
    ASSERT_TRUE(joined);
    // The joined tokens match, but the reported form keeps the spelling of the phrase.
    EXPECT_EQ(joined->matchedForm, "Alex");
    EXPECT_FALSE(policy.match("alexander", {"Alex"}));
    // An address form of a Latin stem.
    const auto ya = policy.match("alex야 어디가", {"Alex"});
    ASSERT_TRUE(ya);
    EXPECT_EQ(ya->matchedForm, "alex야");
    EXPECT_EQ(ya->reason, "accepted-form");
}

TEST(KoreanWakePhrasePolicyTest, EarlierPhraseAndEarlierFormWin) {
    const KoreanWakePhrasePolicy policy;
    // 지민아 stands first in the transcript, yet 민수 is reported because it comes first in the phrase
    // list.
    const auto match = policy.match("지민아 민수야", {"  민수 ", "지민"});
    ASSERT_TRUE(match);
    EXPECT_EQ(match->targetPhrase, "민수");  // trimmed spelling
    EXPECT_EQ(match->matchedForm, "민수야");
    // The earlier form wins wherever it stands in the transcript.
    EXPECT_EQ(policy.match("민수씨 그리고 민수", {"민수"})->matchedForm, "민수");
    // 민수 is refused before the lone 씨. Of the two remaining candidates 민수씨 wins, as it precedes
    // 민수야 in the list of forms.
    EXPECT_EQ(policy.match("민수야 민수 씨", {"민수"})->matchedForm, "민수씨");
    // «민수 님» and «민수님» compare alike; the unspaced one comes first.
    EXPECT_EQ(policy.match("민수 님", {"민수"})->matchedForm, "민수님");
    EXPECT_FALSE(policy.match("anything", {}));
}

TEST(KoreanWakePhrasePolicyTest, ContextualHints) {
    const KoreanWakePhrasePolicy policy;
    EXPECT_EQ(policy.localeIdentifier(), "ko-KR");
    EXPECT_EQ(policy.contextualHints({}), Strings{});
    // The hints list the forms of each phrase in turn, in the same order that matching uses.
    EXPECT_EQ(policy.contextualHints({"민수", "지민"}),
              (Strings{"민수", "민수님", "민수 님", "민수씨", "민수 씨", "민수야", "민수 야", "지민",
                       "지민님", "지민 님", "지민씨", "지민 씨", "지민아", "지민 아"}));
    // «민수님» repeats the second form of «민수» and is dropped from the hints.
    EXPECT_EQ(uniqueForms({"민수", "민수님"}), koreanAcceptedForms("민수"));
}

}  // namespace
}  // namespace zelvo
