#include "shortcut/hot_key_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelvo {

void PrintTo(const HotKeySetting& s, std::ostream* os) {
    *os << "HotKeySetting{" << s.keyCode << ", 0x" << std::hex << s.modifiers << std::dec << ", \"" << s.key
        << "\"}";
}

namespace {

constexpr std::uint32_t kKeyK = 45;            // X11 key code of K
constexpr std::uint32_t kCapsLock = 1u << 16;  // a flag that is not one of the four
constexpr std::uint32_t kNumericPad = 1u << 21;

struct FromEventCase {
    const char* name;
    KeyEvent event;
    std::optional<HotKeySetting> expected;
    std::string displayName;  // when expected is present
};

class HotKeySettingFromEventTest : public testing::TestWithParam<FromEventCase> {};

TEST_P(HotKeySettingFromEventTest, BuildsTheSettingAndItsDisplayName) {
    const auto setting = HotKeySetting::from(GetParam().event);
    EXPECT_EQ(setting, GetParam().expected);
    if (setting && GetParam().expected) {
        EXPECT_EQ(setting->displayName(), GetParam().displayName);
    }
}

const FromEventCase kFromEventCases[] = {
    {"CommandOptionControlK",
     {kKeyK, eventFlag::command | eventFlag::option | eventFlag::control, "k"},
     HotKeySetting{kKeyK, 0x1900, "K"},
     "⌃⌥⌘K"},
    {"ShiftCommandSpace",
     {keyCode::space, eventFlag::shift | eventFlag::command, " "},
     HotKeySetting{keyCode::space, 0x300, "Space"},
     "⇧⌘Space"},
    {"CommandReturn",
     {keyCode::returnKey, eventFlag::command, "\r"},
     HotKeySetting{36, 0x100, "Return"},
     "⌘Return"},
    {"CommandUp", {keyCode::up, eventFlag::command, ""}, HotKeySetting{111, 0x100, "↑"}, "⌘↑"},
    {"ControlLeft", {keyCode::left, eventFlag::control, ""}, HotKeySetting{113, 0x1000, "←"}, "⌃←"},
    {"ControlRight", {keyCode::right, eventFlag::control, ""}, HotKeySetting{114, 0x1000, "→"}, "⌃→"},
    {"ControlDown", {keyCode::down, eventFlag::control, ""}, HotKeySetting{116, 0x1000, "↓"}, "⌃↓"},
    {"AltTab", {keyCode::tab, eventFlag::option, "\t"}, HotKeySetting{23, 0x800, "Tab"}, "⌥Tab"},
    {"ShiftBackSpaceIsDelete",
     {keyCode::backSpace, eventFlag::shift, "\b"},
     HotKeySetting{22, 0x200, "Delete"},
     "⇧Delete"},
    {"ControlEscapeIsEsc",
     {keyCode::escape, eventFlag::control, "\x1b"},
     HotKeySetting{9, 0x1000, "Esc"},
     "⌃Esc"},
    {"OrderIsAlwaysControlOptionShiftCommand",
     {kKeyK, eventFlag::shift | eventFlag::command | eventFlag::control | eventFlag::option, "k"},
     HotKeySetting{kKeyK, 0x1B00, "K"},
     "⌃⌥⇧⌘K"},
    {"CapsLockAndNumPadFlagsDropped",
     {kKeyK, eventFlag::control | kCapsLock | kNumericPad, "k"},
     HotKeySetting{kKeyK, 0x1000, "K"},
     "⌃K"},
    {"CharactersTrimmedAndUpperCased",
     {30, eventFlag::control, " ü\t"},
     HotKeySetting{30, 0x1000, "Ü"},
     "⌃Ü"},
    {"FullUpperCaseMapping", {20, eventFlag::option, "ß"}, HotKeySetting{20, 0x800, "SS"}, "⌥SS"},
    {"HangulKeptAsIs", {46, eventFlag::control, "ㅏ"}, HotKeySetting{46, 0x1000, "ㅏ"}, "⌃ㅏ"},
    {"SpaceAlone", {keyCode::space, 0, " "}, std::nullopt, ""},
    {"OnlyCapsLock", {kKeyK, kCapsLock, "k"}, std::nullopt, ""},
    {"WhiteSpaceOnlyCharacters", {100, eventFlag::command, " \u3000"}, std::nullopt, ""},
    {"NoCharacters", {100, eventFlag::command, ""}, std::nullopt, ""},
    {"InvalidUtf8BecomesReplacement",
     {30, eventFlag::control, "\xFF"},
     HotKeySetting{30, 0x1000, "\uFFFD"},
     "⌃\uFFFD"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HotKeySettingFromEventTest, testing::ValuesIn(kFromEventCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HotKeySettingTest, EventFlagsMapToHotKeyBits) {
    EXPECT_EQ(HotKeySetting::carbonFlags(0), 0u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::command), 0x100u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::shift), 0x200u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::option), 0x800u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::control), 0x1000u);
    EXPECT_EQ(HotKeySetting::carbonFlags(0xFFFFFFFFu), 0x1B00u);
    EXPECT_EQ(HotKeySetting::carbonFlags(
                  ~(eventFlag::command | eventFlag::shift | eventFlag::option | eventFlag::control)),
              0u);
}

TEST(HotKeySettingTest, StoredSettingShowsOnlyTheFourModifierSymbols) {
    const HotKeySetting stored{kKeyK, 0x1000 | 0x100 | 0x1 | 0x400 | 0x80000000u, "K"};
    EXPECT_EQ(stored.displayName(), "⌃⌘K");
    EXPECT_EQ(HotKeySetting::modifierSymbols(0), "");
    EXPECT_EQ(HotKeySetting::modifierSymbols(0x1B00), "⌃⌥⇧⌘");
}

TEST(HotKeySettingTest, EqualityNeedsAllThreeFields) {
    const HotKeySetting a{kKeyK, 0x100, "K"};
    EXPECT_EQ(a, (HotKeySetting{kKeyK, 0x100, "K"}));
    EXPECT_NE(a, (HotKeySetting{kKeyK, 0x100, "k"}));
    EXPECT_NE(a, (HotKeySetting{kKeyK, 0x200, "K"}));
    EXPECT_NE(a, (HotKeySetting{kKeyK + 1, 0x100, "K"}));
}

TEST(HotKeySettingTest, NamedKeysIgnoreTheirCharacters) {
    EXPECT_EQ(HotKeySetting::display({keyCode::space, 0, "x"}), "Space");
    EXPECT_EQ(HotKeySetting::display({kKeyK, 0, "k"}), "K");
    EXPECT_EQ(HotKeySetting::display({kKeyK, 0, ""}), "");
}

TEST(FourCharCodeTest, FirstCharacterEndsInTheMostSignificantByte) {
    EXPECT_EQ(fourCharCode("ZLVO"), 0x5A4C564Fu);
    EXPECT_EQ(fourCharCode("keyb"), 0x6B657962u);
    EXPECT_EQ(fourCharCode("AB"), 0x4142u);
    EXPECT_EQ(fourCharCode(""), 0u);
    EXPECT_EQ(fourCharCode("ABCDE"), 0x41424344u) << "only the first four scalars";
    EXPECT_EQ(fourCharCode("\xC3\xA9"), 0xE9u) << "one scalar of U+00E9, not its two bytes";
}

}  // namespace
}  // namespace zelvo
