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

constexpr bool kEnglish = ZELVO_EXPECT_ENGLISH;

TEST(AppLocale, OnlyExactEnUsSelectsEnglish) {
    struct Case {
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

TEST(AppLocale, RawValuesRoundTripExactly) {
    EXPECT_EQ(rawValue(AppLocale::korean), "ko-KR");
    EXPECT_EQ(rawValue(AppLocale::english), "en-US");
    EXPECT_EQ(appLocaleFromRawValue("ko-KR"), AppLocale::korean);
    EXPECT_EQ(appLocaleFromRawValue("en-US"), AppLocale::english);
    EXPECT_EQ(appLocaleFromRawValue("en-us"), std::nullopt);
    EXPECT_EQ(appLocaleFromRawValue("ko"), std::nullopt);
}

TEST(AppLocale, BuildSettingDecidesCurrentAndAppText) {
    EXPECT_EQ(currentAppLocale(), kEnglish ? AppLocale::english : AppLocale::korean);
    EXPECT_EQ(appText("한국어", "English"), kEnglish ? "English" : "한국어");
}

TEST(AppError, DescriptionsInsertThePayloadVerbatim) {
    struct Case {
        AppError error;
        std::string expected;
    };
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
        {AppError::bluetoothUnavailable("BlueZ is not running: org.bluez is not on the system D-Bus."),
         std::string(kEnglish ? "Bluetooth is unavailable: " : "Bluetooth를 사용할 수 없습니다: ") +
             "BlueZ is not running: org.bluez is not on the system D-Bus."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.expected);
        EXPECT_EQ(std::string(c.error.what()), c.expected);
    }
}

TEST(HotKeyError, StatusIsASignedDecimal) {
    const std::string prefix = kEnglish
                                   ? "Could not register the shortcut. Another app may already use it. ("
                                   : "단축키를 등록할 수 없습니다. 다른 앱에서 쓰는 조합일 수 있습니다. (";
    EXPECT_EQ(HotKeyError::registrationFailed(10).errorDescription(), prefix + "10)");
    EXPECT_EQ(HotKeyError::registrationFailed(-9878).errorDescription(), prefix + "-9878)");
    EXPECT_EQ(HotKeyError::registrationFailed(INT32_MIN).errorDescription(), prefix + "-2147483648)");
}

}  // namespace
}  // namespace zelvo
