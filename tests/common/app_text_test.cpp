// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/app_error.h"
#include "common/app_locale.h"

// This executable links the Korean locale library; app_text_en_test links the English one.
#ifndef ZELVO_EXPECT_ENGLISH
#define ZELVO_EXPECT_ENGLISH 0
#endif

namespace zelvo {
namespace {

// Pins how a locale setting maps to a language and which exact sentence each error shows. The
// expectations hold for either build language: kEnglish comes from the ZELVO_EXPECT_ENGLISH macro
// and picks the English or the Korean wording, so the macro must agree with the locale library
// that is linked. The error tests walk tables of cases that share no state. Some AppError
// sentences are expected in English in both builds, while the rest and the HotKeyError sentences
// follow the build language.
constexpr bool kEnglish = ZELVO_EXPECT_ENGLISH;

// The setting is compared as a whole, byte for byte. Other case ("en-us"), a trailing space and
// the bare "en" all fall back to Korean, so a mistyped setting shows up as the wrong language and
// not as an error.
TEST(AppLocale, OnlyExactEnUsSelectsEnglish) {
    struct Case {
        // nullopt stands for a setting that is absent, "" for one that is present but empty; both
        // must give Korean.
        std::optional<std::string_view> setting;
        AppLocale expected;
    };
    const Case cases[] = {
        {std::nullopt, AppLocale::korean}, {"en-US", AppLocale::english}, {"ko-KR", AppLocale::korean},
        {"en", AppLocale::korean},         {"EN-US", AppLocale::korean},  {"en-us", AppLocale::korean},
        {"en-US ", AppLocale::korean},     {"", AppLocale::korean},       {"1", AppLocale::korean},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appLocaleForSetting(c.setting), c.expected) << (c.setting ? *c.setting : "<absent>");
    }
}

// Reading a raw value back is stricter than reading the setting: text that is no known value gives
// nullopt here, where appLocaleForSetting would answer Korean.
TEST(AppLocale, RawValuesRoundTripExactly) {
    EXPECT_EQ(rawValue(AppLocale::korean), "ko-KR");
    EXPECT_EQ(rawValue(AppLocale::english), "en-US");
    EXPECT_EQ(appLocaleFromRawValue("ko-KR"), AppLocale::korean);
    EXPECT_EQ(appLocaleFromRawValue("en-US"), AppLocale::english);
    EXPECT_EQ(appLocaleFromRawValue("en-us"), std::nullopt);
    EXPECT_EQ(appLocaleFromRawValue("ko"), std::nullopt);
}

// Nothing is passed in to choose the language, so this fails when the macro and the linked locale
// library disagree. The two-text form of appText takes the Korean text first.
TEST(AppLocale, BuildSettingDecidesCurrentAndAppText) {
    EXPECT_EQ(currentAppLocale(), kEnglish ? AppLocale::english : AppLocale::korean);
    EXPECT_EQ(appText("한국어", "English"), kEnglish ? "English" : "한국어");
}

TEST(AppError, DescriptionsInsertThePayloadVerbatim) {
    struct Case {
        AppError error;
        std::string expected;
    };
    // The payload is neither trimmed nor quoted. " weird " therefore leaves two spaces after the
    // colon, one from the sentence and one from the payload, and helperFailed shows its payload
    // alone, line breaks and indentation included.
    const Case cases[] = {
        {AppError::speechUnavailable("ko-KR"), "Speech recognizer is unavailable for ko-KR."},
        {AppError::onDeviceSpeechUnavailable("en-US"),
         "On-device speech recognition is unavailable for en-US."},
        {AppError::permissionDenied("Microphone"), "Microphone permission was denied."},
        {AppError::captureSetup("Cannot add audio output."),
         "Audio capture setup failed: Cannot add audio output."},
        {AppError::helperMissing("/x/libexec/zelvo/tolvane"),
         "AirPods helper was not found at /x/libexec/zelvo/tolvane."},
        {AppError::helperFailed("line one\n  line two\n"), "line one\n  line two\n"},
        {AppError::unknownMode(" weird "), "Could not parse AirPods mode from helper output:  weird "},
        {AppError::microphoneMissing(),
         kEnglish ? "Built-in microphone was not found." : "내장 마이크를 찾을 수 없습니다."},
        {AppError::helperTimedOut(), "AirPods helper timed out."},
        {AppError::airPodsNotConnected(),
         kEnglish ? "AirPods are not connected. Connect them and try again."
                  : "AirPods가 연결되어 있지 않습니다. 연결한 뒤 다시 시도해 주세요."},
        {AppError::airPodsNotPaired(),
         kEnglish
             ? "No AirPods are paired with this computer. Pair them in the Bluetooth settings and try again."
             : "이 컴퓨터에 페어링된 AirPods가 없습니다. Bluetooth 설정에서 페어링한 뒤 다시 시도해 주세요."},
        {AppError::bluetoothUnavailable("BlueZ is not running: org.bluez is not on the system D-Bus."),
         std::string(kEnglish ? "Bluetooth is unavailable: " : "Bluetooth를 사용할 수 없습니다: ") +
             "BlueZ is not running: org.bluez is not on the system D-Bus."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.expected);
        // what() has to carry the same words, so a handler that reads only what() loses nothing.
        EXPECT_EQ(std::string(c.error.what()), c.expected);
    }
}

// Each cause in words, and no raw status: the code goes to standard error, not the panel.
TEST(HotKeyError, EachCauseHasItsOwnWordsAndNoCode) {
    using Cause = HotKeyError::Cause;
    // Both languages stand side by side, but one executable checks only its own column: a wrong
    // Korean sentence passes the English build.
    const struct {
        HotKeyError error;
        const char* english;
        const char* korean;
    } cases[] = {
        {HotKeyError::registrationFailed(10, Cause::taken),
         "Another app already uses this shortcut. Choose another combination.",
         "다른 앱이 이미 이 단축키를 쓰고 있습니다. 다른 조합을 골라 주세요."},
        {HotKeyError::registrationFailed(1, Cause::declined),
         "The shortcut was declined in the desktop's dialog.",
         "데스크톱의 대화상자에서 단축키가 거절되었습니다."},
        {HotKeyError::registrationFailed(-4, Cause::noAnswer),
         "The desktop's shortcut service did not answer.", "데스크톱의 단축키 서비스가 응답하지 않았습니다."},
        {HotKeyError::registrationFailed(-5, Cause::unreadableAnswer),
         "The desktop's shortcut service gave an answer Zelvo cannot read.",
         "데스크톱의 단축키 서비스가 Zelvo가 읽을 수 없는 응답을 보냈습니다."},
        {HotKeyError::registrationFailed(-3, Cause::unbound),
         "The desktop kept the shortcut without a key. Set one in the desktop's settings.",
         "데스크톱이 키 없이 단축키를 등록했습니다. 데스크톱 설정에서 키를 정해 주세요."},
        {HotKeyError::registrationFailed(-2, Cause::portalError),
         "The desktop's shortcut service refused the request.",
         "데스크톱의 단축키 서비스가 요청을 거부했습니다."},
        {HotKeyError::registrationFailed(INT32_MIN), "Could not register the shortcut.",
         "단축키를 등록할 수 없습니다."},
        {HotKeyError::registrationFailed(-4, Cause::noAnswer).withX11Instead(),
         "The desktop's shortcut service did not answer. Zelvo uses its own shortcut instead; it works while "
         "an "
         "X11 app has the focus.",
         "데스크톱의 단축키 서비스가 응답하지 않았습니다. 대신 Zelvo 자체 단축키를 씁니다. X11 앱에 포커스가 "
         "있을 "
         "때 작동합니다."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), kEnglish ? c.english : c.korean);
        EXPECT_EQ(c.error.errorDescription().find('('), std::string::npos) << "a code in parentheses";
        // The status is searched for as decimal text, sign included, so the statuses in the table
        // matter. The X11 sentence is paired with -4; with status 1 it would fail, because "X11"
        // itself contains a "1".
        EXPECT_EQ(c.error.errorDescription().find(std::to_string(c.error.status())), std::string::npos);
    }
    // Both errors have status 10 and differ only in the cause, which the second leaves at its
    // default, so equality cannot rest on the status alone.
    EXPECT_NE(HotKeyError::registrationFailed(10, Cause::taken), HotKeyError::registrationFailed(10));
}

}  // namespace
}  // namespace zelvo
