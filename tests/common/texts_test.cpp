// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/texts.h"

// This executable links the Korean locale library; texts_en_test links the English one.
#ifndef ZELVO_EXPECT_ENGLISH
#define ZELVO_EXPECT_ENGLISH 0
#endif

namespace zelvo {
namespace {

// Checks the table of interface texts in both languages and the filling in of its placeholders.
// Templates are read for either language by passing the locale, so every build checks both tables;
// appText gives only the build's language, and there kEnglish picks the expected text. The two
// must agree, since appText without values is expected to return the template unchanged.
constexpr bool kEnglish = ZELVO_EXPECT_ENGLISH;

// Works on its own copy and keeps duplicates, so a name used twice in one language must appear
// twice in the other.
std::vector<std::string_view> sorted(std::vector<std::string_view> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Texts, EveryIdHasATextInBothLanguagesWithTheSamePlaceholders) {
    for (std::size_t i = 0; i < kTextCount; ++i) {
        // Relies on the ids being numbered from 0 without gaps up to kTextCount.
        const auto id = static_cast<TextId>(i);
        const std::string_view korean = textTemplate(AppLocale::korean, id);
        const std::string_view english = textTemplate(AppLocale::english, id);
        SCOPED_TRACE("id " + std::to_string(i) + ": «" + std::string(english) + "»");
        EXPECT_FALSE(korean.empty());
        EXPECT_FALSE(english.empty());
        // This also rules out a text that is rightly the same in both languages: such an entry
        // would fail here.
        EXPECT_NE(korean, english) << "the Korean table holds the English text";
        // Placeholders may move within a sentence, but each language names the same ones.
        EXPECT_EQ(sorted(textPlaceholders(korean)), sorted(textPlaceholders(english)));
        // A brace that opens no placeholder is a typo («{count», «{ count}»), not text.
        for (const std::string_view text : {korean, english}) {
            // For "{count" there is one opening brace but no placeholder, so 1 is compared with 0
            // and the test fails.
            const auto opens = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'));
            const auto closes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '}'));
            EXPECT_EQ(opens, textPlaceholders(text).size()) << text;
            EXPECT_EQ(closes, textPlaceholders(text).size()) << text;
        }
    }
    // TextId::count is not a text of its own and has to give an empty template.
    EXPECT_EQ(textTemplate(AppLocale::english, TextId::count), "");
}

TEST(Texts, PlaceholdersAreNamedInOrder) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> names;
    };
    // An empty name, a space, a digit or a missing closing brace makes no placeholder. Doubled
    // braces are no escape: "{{count}}" still yields "count".
    const Case cases[] = {
        {"Active: {count}", {"count"}}, {"{a} and {b}, then {a}", {"a", "b", "a"}},
        {"no placeholder", {}},         {"{} { x} {count {x1} }{", {}},
        {"{{count}}", {"count"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textPlaceholders(c.text), c.names) << c.text;
    }
}

TEST(Texts, AppTextPicksTheBuildLanguage) {
    EXPECT_EQ(appText(TextId::quit), kEnglish ? "Quit" : "종료");
    EXPECT_EQ(appText(TextId::modeTransparency), kEnglish ? "Transparency" : "주변음");
    EXPECT_EQ(appText(TextId::quit), textTemplate(currentAppLocale(), TextId::quit));
}

TEST(Texts, ValuesAreInsertedVerbatim) {
    struct Case {
        TextId id;
        std::initializer_list<TextArg> args;
        std::string english;
        std::string korean;
    };
    // Values are put in once and not scanned again, so "{count}" as a value cannot expand further.
    // A value whose name is not in the template, such as "other", is ignored, and an empty value
    // differs from a missing one: it removes the placeholder.
    const Case cases[] = {
        {TextId::activeCallPhraseCount, {{"count", "3"}}, "Active: 3", "적용 중: 3개"},
        // A value that looks like a placeholder stays as it is.
        {TextId::activeCallPhraseCount, {{"count", "{count}"}}, "Active: {count}", "적용 중: {count}개"},
        {TextId::bluetoothUnavailable,
         {{"reason", " two\nlines "}},
         "Bluetooth is unavailable:  two\nlines ",
         "Bluetooth를 사용할 수 없습니다:  two\nlines "},
        {TextId::shortcutX11Instead,
         {{"other", "x"}, {"reason", "-10"}},
         "-10 Zelvo uses its own shortcut instead; it works while an X11 app has the focus.",
         "-10 대신 Zelvo 자체 단축키를 씁니다. X11 앱에 포커스가 있을 때 작동합니다."},
        // No value given: the placeholder shows, so the fault is seen rather than hidden.
        {TextId::activeCallPhraseCount, {}, "Active: {count}", "적용 중: {count}개"},
        {TextId::activeCallPhraseCount, {{"count", ""}}, "Active: ", "적용 중: 개"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appText(c.id, c.args), kEnglish ? c.english : c.korean);
    }
}

}  // namespace
}  // namespace zelvo
