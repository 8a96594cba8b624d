// SPDX-License-Identifier: Apache-2.0
#include "matching/transcript_tracking.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matching/wake_phrase_matching.h"

namespace zelvo {
namespace {

using Update = IncrementalTranscriptUpdate;
using Strings = std::vector<std::string>;

std::string repeated(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

TEST(IncrementalTranscriptUpdateTest, Table) {
    const struct {
        std::string from;
        std::string to;
        Update expected;
    } cases[] = {
        {"anything", "   ", Update::replace("")},
        {"anything", "", Update::replace("")},
        {"", "hi there", Update::replace("hi there")},
        {" \n", "  hi there ", Update::replace("hi there")},
        {"  hello  ", "hello world  ", Update::append(" world")},
        {"hello", "hello world", Update::append(" world")},
        {"hel", "hello", Update::append("lo")},
        {"hello", "hello", Update::append("")},
        {"hello", "hello   ", Update::append("")},
        {"x y", "y x", Update::append(" x")},
        {"a b c", "b c d", Update::append(" d")},
        {"a b c", "b  c\td  e", Update::append(" d e")},  // words re-joined with single spaces
        {"a b c", "b c", Update::append("")},
        {"hello world", "hello", Update::replace("hello")},
        {"good morning", "Good morning everyone", Update::replace("Good morning everyone")},
        {"he james", "cage and", Update::replace("cage and")},
        // Canonically equivalent text continues: «Café» typed with a combining accent.
        {"Cafe\u0301", "Caf\u00E9 au lait", Update::append(" au lait")},
        {"민수", "\u1106\u1175\u11AB\u1109\u116E 씨", Update::append(" 씨")},
        // A byte prefix that ends inside a character is no character prefix.
        {"e", "e\u0301 bien", Update::replace("\u00E9 bien")},
        {"x", "x\u0301 y",
         Update::replace("x\u0301 y")},  // no precomposed form: a byte prefix, not a character one
        {"x\u0301", "x\u0301 y", Update::append(" y")},
        {"\U0001F1F0", "\U0001F1F0\U0001F1F7 hi", Update::replace("\U0001F1F0\U0001F1F7 hi")},
        {"민", "민수", Update::append("수")},
    };
    for (const auto& c : cases) {
        const Update u = incrementalTranscriptUpdate(c.from, c.to);
        EXPECT_EQ(u, c.expected) << "'" << c.from << "' -> '" << c.to << "' gave '" << u.text() << "'";
    }
}

TEST(IncrementalTranscriptUpdateTest, CaseAndTextDecideEquality) {
    EXPECT_EQ(Update::append(" d").text(), " d");
    EXPECT_NE(Update::append(" d"), Update::replace(" d"));
    EXPECT_EQ(Update::replace("abc"), Update::replace("abc"));
    EXPECT_NE(Update::append("a"), Update::append("b"));
}

TEST(WakePhraseWindowLimitTest, Table) {
    const struct {
        Strings phrases;
        std::size_t limit;
    } cases[] = {
        {{}, 32},
        {{"Minsu"}, 32},
        {{"12345678"}, 32},
        {{"123456789"}, 33},
        {{std::string(50, 'a')}, 74},
        {{std::string(72, 'a')}, 96},
        {{std::string(200, 'a')}, 96},
        {{"  " + std::string(20, 'a') + "  "}, 44},          // trimmed first
        {{repeated("민", 10)}, 34},                          // characters, not bytes
        {{"a" + repeated("👨‍👩‍👧", 9)}, 34},     // a family emoji is one character
        {{"!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"}, 32},  // dropped phrases do not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wakePhraseWindowLimit(c.phrases), c.limit) << ::testing::PrintToString(c.phrases);
    }
}

TEST(RecentWakePhraseWindowTest, GrowsUntilTheLimit) {
    EXPECT_EQ(recentWakePhraseWindow("   ", "", Strings{}), "");
    EXPECT_EQ(recentWakePhraseWindow(" \n", "  ", Strings{}), "");
    EXPECT_EQ(recentWakePhraseWindow(" world ", "hello", Strings{}), "hello world ");  // white space kept
    // 30 + 10 characters with a limit of 32 keep the last 32.
    const std::string window = "abcdefg " + std::string(22, 'h');
    EXPECT_EQ(recentWakePhraseWindow("0123456789", window, 32), std::string(22, 'h') + "0123456789");
    // Characters, not bytes or code points: each skin-toned emoji counts once.
    EXPECT_EQ(recentWakePhraseWindow(repeated("👍🏽 ", 20), "", 32), repeated("👍🏽 ", 16));
    EXPECT_EQ(recentWakePhraseWindow(repeated("가 ", 20), "", 32), repeated("가 ", 16));
}

TEST(ApplyingTranscriptUpdateTest, AppendExtendsReplaceDiscards) {
    EXPECT_EQ(applyingTranscriptUpdate(Update::replace("abc"), "old window", Strings{}), "abc");
    EXPECT_EQ(applyingTranscriptUpdate(Update::append(" abc"), "old", Strings{}), "old abc");
    EXPECT_EQ(applyingTranscriptUpdate(Update::append(""), "", Strings{}), "");
    EXPECT_EQ(applyingTranscriptUpdate(Update::replace(std::string(40, 'x') + " tail"), "old", 32), " tail");
}

// A cut inside a word must not leave its tail in the window, where it could match a short phrase.
TEST(RecentWakePhraseWindowTest, CutInsideAWordStartsAtTheNextWord) {
    const struct {
        std::string name;
        std::string text;
        std::string expected;
    } cases[] = {
        // 32 kept characters would begin with «ed» of «called».
        {"english", "yesterday I called" + std::string(" to say the dinner is ready now"),
         " to say the dinner is ready now"},
        // ... with «민수» of «김민수».
        {"korean", "어제 김민수" + std::string(" 선생님께서 오셔서 같이 저녁을 먹었어요 정말로요 네네"),
         " 선생님께서 오셔서 같이 저녁을 먹었어요 정말로요 네네"},
        // The same on the ICU path (non-simple text).
        {"unicode", "café I called" + std::string(" to say the dinner is ready now"),
         " to say the dinner is ready now"},
        // A cut right before white space, or right after it, keeps everything.
        {"before space", std::string(8, 'x') + " " + std::string(31, 'y'), " " + std::string(31, 'y')},
        {"after space", std::string(8, 'x') + " " + std::string(31, 'y') + "z", std::string(31, 'y') + "z"},
        // No white space in the kept text: nothing is left.
        {"one long word", std::string(60, 'w'), ""},
        {"one long emoji word", repeated("😀", 40), ""},
        // Only white space after the dropped tail: blank is empty.
        {"tail then spaces", std::string(10, 'w') + std::string(30, ' '), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recentWakePhraseWindow(c.text, "", 32), c.expected) << c.name;
    }
}

// Tiny limits keep nothing, or one whole word at most, on both paths.
TEST(RecentWakePhraseWindowTest, TinyLimits) {
    const struct {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"hello x", 0, ""}, {"café x", 0, ""},   {"hello x", 1, "x"},
        {"café x", 1, "x"}, {"café x", 2, " x"}, {"민수 씨", 1, "씨"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recentWakePhraseWindow(c.text, "", c.limit), c.expected) << c.text << " / " << c.limit;
    }
}

TEST(RecentWakePhraseWindowTest, TailsOfWordsNoLongerMatchShortPhrases) {
    const std::string english =
        recentWakePhraseWindow("yesterday I called to say the dinner is ready now", "", Strings{"Ed"});
    EXPECT_FALSE(matchWakePhrases(english, {"Ed"}, "en-US")) << english;
    const std::string korean = recentWakePhraseWindow(
        "어제 김민수 선생님께서 오셔서 같이 저녁을 먹었어요 정말로요 네네", "", Strings{"민수"});
    EXPECT_FALSE(matchWakePhrases(korean, {"민수"}, "ko-KR")) << korean;
}

}  // namespace
}  // namespace zelvo
