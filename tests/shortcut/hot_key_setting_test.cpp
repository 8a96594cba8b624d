// SPDX-License-Identifier: Apache-2.0
#include "shortcut/hot_key_setting.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>
#include <string>

namespace zelvo {

// Checks how a key event becomes a stored shortcut and how that shortcut is shown to the user. The
// parameterised cases pass an event through HotKeySetting::from and compare the stored fields and
// displayName, with nullopt for an event that must be refused. The other tests call the single
// steps directly: flag mapping, modifier names, key labels and character codes. PrintTo lets gtest
// print a setting in failure messages. It has to stay in zelvo, outside the unnamed namespace,
// because gtest finds it through the namespace of its argument.
void PrintTo(const HotKeySetting& s, std::ostream* os) {
    *os << "HotKeySetting{" << s.keyCode << ", 0x" << std::hex << s.modifiers << std::dec << ", \"" << s.key
        << "\"}";
}

namespace {

constexpr std::uint32_t kKeyK = 45;            // X11 key code of K
constexpr std::uint32_t kCapsLock = 1u << 16;  // a flag that is not one of the four
// Like kCapsLock, a bit that from must drop instead of carrying it into modifiers.
constexpr std::uint32_t kNumericPad = 1u << 21;

// One row of the table. The name also becomes the gtest case name, so it must be unique and hold
// only letters, digits and underscores. A refused event has no expected setting, and its
// displayName is left empty and never compared.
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
    // Both sides are tested before the dereference. If only one is present, the comparison above
    // has already reported it, and the name check is skipped instead of reading an empty optional.
    if (setting && GetParam().expected) {
        EXPECT_EQ(setting->displayName(), GetParam().displayName);
    }
}

// The expected modifiers are sums of the four stored bits: control 0x1000, option 0x800, shift
// 0x200 and command 0x100, so command, option and control together give 0x1900. A row is refused
// when no such bit remains or the key has no usable name. OnlyCapsLock, for example, has a flag
// set, but it is dropped, which leaves 0 just as in SpaceAlone. Early rows leave out the keysym,
// and their keys are named by key code or characters.
const FromEventCase kFromEventCases[] = {
    {"CommandOptionControlK",
     {kKeyK, eventFlag::command | eventFlag::option | eventFlag::control, "k"},
     HotKeySetting{kKeyK, 0x1900, "K"},
     "Ctrl+Alt+Super+K"},
    {"ShiftCommandSpace",
     {keyCode::space, eventFlag::shift | eventFlag::command, " "},
     HotKeySetting{keyCode::space, 0x300, "Space"},
     "Shift+Super+Space"},
    {"CommandReturn",
     {keyCode::returnKey, eventFlag::command, "\r"},
     HotKeySetting{36, 0x100, "Return"},
     "Super+Return"},
    {"CommandUp", {keyCode::up, eventFlag::command, ""}, HotKeySetting{111, 0x100, "↑"}, "Super+Up"},
    {"ControlLeft", {keyCode::left, eventFlag::control, ""}, HotKeySetting{113, 0x1000, "←"}, "Ctrl+Left"},
    {"ControlRight", {keyCode::right, eventFlag::control, ""}, HotKeySetting{114, 0x1000, "→"}, "Ctrl+Right"},
    {"ControlDown", {keyCode::down, eventFlag::control, ""}, HotKeySetting{116, 0x1000, "↓"}, "Ctrl+Down"},
    {"AltTab", {keyCode::tab, eventFlag::option, "\t"}, HotKeySetting{23, 0x800, "Tab"}, "Alt+Tab"},
    {"ShiftBackSpaceIsDelete",
     {keyCode::backSpace, eventFlag::shift, "\b"},
     HotKeySetting{22, 0x200, "Delete"},
     "Shift+Backspace"},
    {"ControlEscapeIsEsc",
     {keyCode::escape, eventFlag::control, "\x1b"},
     HotKeySetting{9, 0x1000, "Esc"},
     "Ctrl+Escape"},
    {"OrderIsAlwaysShiftCtrlAltSuper",
     {kKeyK, eventFlag::shift | eventFlag::command | eventFlag::control | eventFlag::option, "k"},
     HotKeySetting{kKeyK, 0x1B00, "K"},
     "Shift+Ctrl+Alt+Super+K"},
    {"CapsLockAndNumPadFlagsDropped",
     {kKeyK, eventFlag::control | kCapsLock | kNumericPad, "k"},
     HotKeySetting{kKeyK, 0x1000, "K"},
     "Ctrl+K"},
    {"CharactersTrimmedAndUpperCased",
     {30, eventFlag::control, " ü\t"},
     HotKeySetting{30, 0x1000, "Ü"},
     "Ctrl+Ü"},
    {"FullUpperCaseMapping", {20, eventFlag::option, "ß"}, HotKeySetting{20, 0x800, "SS"}, "Alt+SS"},
    {"HangulKeptAsIs", {46, eventFlag::control, "ㅏ"}, HotKeySetting{46, 0x1000, "ㅏ"}, "Ctrl+ㅏ"},
    // Keys without a character, named by their keysym (X key codes of a pc105 keyboard).
    {"ControlF5", {71, eventFlag::control, "", XKB_KEY_F5}, HotKeySetting{71, 0x1000, "F5"}, "Ctrl+F5"},
    {"ShiftSuperF5",
     {71, eventFlag::shift | eventFlag::command, "", XKB_KEY_F5},
     HotKeySetting{71, 0x300, "F5"},
     "Shift+Super+F5"},
    {"AltF12", {96, eventFlag::option, "", XKB_KEY_F12}, HotKeySetting{96, 0x800, "F12"}, "Alt+F12"},
    {"ControlHome",
     {110, eventFlag::control, "", XKB_KEY_Home},
     HotKeySetting{110, 0x1000, "Home"},
     "Ctrl+Home"},
    {"ControlEnd", {115, eventFlag::control, "", XKB_KEY_End}, HotKeySetting{115, 0x1000, "End"}, "Ctrl+End"},
    {"PriorIsPageUp",
     {112, eventFlag::control, "", XKB_KEY_Prior},
     HotKeySetting{112, 0x1000, "Page Up"},
     "Ctrl+Page Up"},
    {"NextIsPageDown",
     {117, eventFlag::shift, "", XKB_KEY_Next},
     HotKeySetting{117, 0x200, "Page Down"},
     "Shift+Page Down"},
    {"AltInsert",
     {118, eventFlag::option, "", XKB_KEY_Insert},
     HotKeySetting{118, 0x800, "Insert"},
     "Alt+Insert"},
    {"DeleteKeyIsNotBackspace",
     {119, eventFlag::control | eventFlag::option, "\x7f", XKB_KEY_Delete},
     HotKeySetting{119, 0x1800, "Delete"},
     "Ctrl+Alt+Delete"},
    {"KeypadDigitIsNotTheDigitRow",
     {84, eventFlag::control, "5", XKB_KEY_KP_5},
     HotKeySetting{84, 0x1000, "KP 5"},
     "Ctrl+KP 5"},
    {"KeypadWithoutNumLock",
     {84, eventFlag::control, "", XKB_KEY_KP_Begin},
     HotKeySetting{84, 0x1000, "KP Begin"},
     "Ctrl+KP Begin"},
    {"KeypadAdd",
     {86, eventFlag::command, "+", XKB_KEY_KP_Add},
     HotKeySetting{86, 0x100, "KP Add"},
     "Super+KP Add"},
    {"KeypadEnter",
     {104, eventFlag::control, "\r", XKB_KEY_KP_Enter},
     HotKeySetting{104, 0x1000, "KP Enter"},
     "Ctrl+KP Enter"},
    {"Punctuation", {59, eventFlag::control, ",", XKB_KEY_comma}, HotKeySetting{59, 0x1000, ","}, "Ctrl+,"},
    {"Backslash",
     {51, eventFlag::option, "\\", XKB_KEY_backslash},
     HotKeySetting{51, 0x800, "\\"},
     "Alt+Backslash"},
    {"MediaKeyRefused", {172, eventFlag::control, "", 0x1008ff14 /* XF86AudioPlay */}, std::nullopt, ""},
    {"F5Alone", {71, 0, "", XKB_KEY_F5}, std::nullopt, ""},
    {"KeypadAlone", {84, 0, "5", XKB_KEY_KP_5}, std::nullopt, ""},
    {"SpaceAlone", {keyCode::space, 0, " "}, std::nullopt, ""},
    {"OnlyCapsLock", {kKeyK, kCapsLock, "k"}, std::nullopt, ""},
    {"WhiteSpaceOnlyCharacters", {100, eventFlag::command, " \u3000"}, std::nullopt, ""},
    {"NoCharacters", {100, eventFlag::command, ""}, std::nullopt, ""},
    {"InvalidUtf8BecomesReplacement",
     {30, eventFlag::control, "\xFF"},
     HotKeySetting{30, 0x1000, "\uFFFD"},
     "Ctrl+\uFFFD"},
};

// The generator replaces gtest's numeric suffixes with the row names, so a failure or a test
// filter shows the case itself.
INSTANTIATE_TEST_SUITE_P(Cases, HotKeySettingFromEventTest, testing::ValuesIn(kFromEventCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(HotKeySettingTest, EventFlagsMapToHotKeyBits) {
    EXPECT_EQ(HotKeySetting::carbonFlags(0), 0u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::command), 0x100u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::shift), 0x200u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::option), 0x800u);
    EXPECT_EQ(HotKeySetting::carbonFlags(eventFlag::control), 0x1000u);
    // With all 32 bits set, just the four known ones come through: 0x100 + 0x200 + 0x800 + 0x1000
    // = 0x1B00.
    EXPECT_EQ(HotKeySetting::carbonFlags(0xFFFFFFFFu), 0x1B00u);
    // The complement of the four flags must map to 0, which shows that no other event bit leaks
    // into the stored value.
    EXPECT_EQ(HotKeySetting::carbonFlags(
                  ~(eventFlag::command | eventFlag::shift | eventFlag::option | eventFlag::control)),
              0u);
}

TEST(HotKeySettingTest, StoredSettingShowsOnlyTheFourModifierNames) {
    // A stored value may carry bits that from does not produce. Here 0x1, 0x400 and 0x80000000 are
    // set beside control and command, and the display must pass over them without adding a name or
    // a stray plus sign.
    const HotKeySetting stored{kKeyK, 0x1000 | 0x100 | 0x1 | 0x400 | 0x80000000u, "K"};
    EXPECT_EQ(stored.displayName(), "Ctrl+Super+K");
    EXPECT_EQ(HotKeySetting::modifierNames(0), "");
    EXPECT_EQ(HotKeySetting::modifierNames(0x1B00), "Shift+Ctrl+Alt+Super+");
}

// Every combination of the four, in the order GNOME and KDE show them.
TEST(HotKeySettingTest, ModifiersAlwaysShiftCtrlAltSuper) {
    // Four flags have 15 non-empty combinations, all listed here; the empty one is checked in the
    // test above. The shown order is not the numeric order of the bits: in 0x1A00 shift (0x200) is
    // the smallest bit and still comes first.
    const struct {
        std::uint32_t bits;
        const char* shown;
    } cases[] = {
        {0x1000, "Ctrl+"},
        {0x800, "Alt+"},
        {0x200, "Shift+"},
        {0x100, "Super+"},
        {0x1800, "Ctrl+Alt+"},
        {0x1200, "Shift+Ctrl+"},
        {0x1100, "Ctrl+Super+"},
        {0xA00, "Shift+Alt+"},
        {0x900, "Alt+Super+"},
        {0x300, "Shift+Super+"},
        {0x1A00, "Shift+Ctrl+Alt+"},
        {0x1900, "Ctrl+Alt+Super+"},
        {0x1300, "Shift+Ctrl+Super+"},
        {0xB00, "Shift+Alt+Super+"},
        {0x1B00, "Shift+Ctrl+Alt+Super+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeySetting::modifierNames(c.bits), c.shown) << std::hex << c.bits;
    }
}

// Settings files of the first version keep working: their key texts are shown by Linux names.
TEST(HotKeySettingTest, StoredKeyTextsShowTheirLinuxNames) {
    // The label depends on the key code as well as on the stored text. "Delete" is shown as
    // Backspace for keyCode::backSpace but stays Delete for key code 119, so the text alone could
    // not tell the two keys apart.
    const struct {
        std::uint32_t keyCode;
        const char* stored;
        const char* shown;
    } cases[] = {
        {keyCode::left, "←", "Left"},
        {keyCode::right, "→", "Right"},
        {keyCode::up, "↑", "Up"},
        {keyCode::down, "↓", "Down"},
        {keyCode::escape, "Esc", "Escape"},
        {keyCode::backSpace, "Delete", "Backspace"},
        {119, "Delete", "Delete"},
        {keyCode::returnKey, "Return", "Return"},
        {keyCode::space, "Space", "Space"},
        {keyCode::tab, "Tab", "Tab"},
        {kKeyK, "K", "K"},
        {71, "F5", "F5"},
        {112, "Page Up", "Page Up"},
        {46, "ㅏ", "ㅏ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeySetting::keyLabel(c.keyCode, c.stored), c.shown) << c.stored;
    }
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // initialiser at its commas into several macro arguments.
    EXPECT_EQ((HotKeySetting{keyCode::left, 0x1800, "←"}.displayName()), "Ctrl+Alt+Left");
}

// Each unequal setting differs from the first in a single field, so leaving a field out of the
// comparison fails one of these lines. The key text is compared with case, so "k" and "K" differ.
TEST(HotKeySettingTest, EqualityNeedsAllThreeFields) {
    const HotKeySetting a{kKeyK, 0x100, "K"};
    EXPECT_EQ(a, (HotKeySetting{kKeyK, 0x100, "K"}));
    EXPECT_NE(a, (HotKeySetting{kKeyK, 0x100, "k"}));
    EXPECT_NE(a, (HotKeySetting{kKeyK, 0x200, "K"}));
    EXPECT_NE(a, (HotKeySetting{kKeyK + 1, 0x100, "K"}));
}

// The space key takes its name from the key code even when the event carries "x", while K has no
// fixed name and shows its characters in upper case. An empty result means the key has no name,
// the situation in which from refuses the event in the NoCharacters row.
TEST(HotKeySettingTest, NamedKeysIgnoreTheirCharacters) {
    EXPECT_EQ(HotKeySetting::display({keyCode::space, 0, "x"}), "Space");
    EXPECT_EQ(HotKeySetting::display({kKeyK, 0, "k"}), "K");
    EXPECT_EQ(HotKeySetting::display({kKeyK, 0, ""}), "");
}

// Four characters fill the value from the top byte down, so "ZLVO" reads 5A 4C 56 4F. A shorter
// text ends in the lowest byte and is not padded on the right: "AB" is 0x4142, not 0x41420000.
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
