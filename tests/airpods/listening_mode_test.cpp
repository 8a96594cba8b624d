// SPDX-License-Identifier: Apache-2.0
#include "airpods/listening_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace zelvo {
namespace {

TEST(ListeningModeTest, RawValuesRoundTripAndOnlyExactWordsParse) {
    for (const ListeningMode mode :
         {ListeningMode::normal, ListeningMode::anc, ListeningMode::transparency}) {
        EXPECT_EQ(listeningModeFromRawValue(rawValue(mode)), mode);
    }
    EXPECT_EQ(rawValue(ListeningMode::normal), "normal");
    EXPECT_EQ(rawValue(ListeningMode::anc), "anc");
    EXPECT_EQ(rawValue(ListeningMode::transparency), "transparency");
    // Includes "off", "transparent" and "noise", which the helper output parser accepts as modes
    // but the raw value parser must refuse.
    for (const char* raw : {"off", "ANC", " anc", "anc ", "transparent", "noise", "", "Normal"}) {
        EXPECT_EQ(listeningModeFromRawValue(raw), std::nullopt) << '"' << raw << '"';
    }
}

// Three entries with anc twice must collapse to two, which needs hashing and equality to agree.
TEST(ListeningModeTest, UsableAsHashKey) {
    const std::unordered_set<ListeningMode> modes{ListeningMode::anc, ListeningMode::anc,
                                                  ListeningMode::normal};
    EXPECT_EQ(modes.size(), 2u);
}

struct HelperOutputCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A std::string rather than a char pointer, so that a case can hold a NUL byte.
    std::string output;
    std::optional<ListeningMode> expected;
};

class HelperOutputTest : public testing::TestWithParam<HelperOutputCase> {};

// Each case passes one complete helper output and expects either a mode or nullopt.
TEST_P(HelperOutputTest, ReadsTheLastWholeModeLine) {
    EXPECT_EQ(listeningModeFromHelperOutput(GetParam().output), GetParam().expected);
}

// A line counts only if, once trimmed and with case ignored, it is entirely a mode word; the last
// such line wins. "off\n\nEXIT_CODE=0\n" gives normal, since the two later lines do not match. The
// literal after \x85 is split because the "a" of "anc" would otherwise be read as another hex
// digit. The NUL case passes length 4, as the string would otherwise end after "an".
const HelperOutputCase kHelperOutputCases[] = {
    {"PeerLineThenMode", "Resolved peer with selector classicPeer -> SimulatedPeer\nanc", ListeningMode::anc},
    {"TransparentPaddedCrLf", "  transparent  \r\n", ListeningMode::transparency},
    {"LastMatchingLineWins", "anc\nnormal\n", ListeningMode::normal},
    {"ModeBeforeEmptyAndExitLine", "off\n\nEXIT_CODE=0\n", ListeningMode::normal},
    {"DeviceLineOnly",
     "Device: AirPods Pro [AA:BB:CC:DD:EE:01] connected=yes anc=yes transparency=yes deviceMode=2(anc) "
     "peer=SimulatedPeer peerMode=2(anc)",
     std::nullopt},
    {"UnknownCode", "unknown(4)", std::nullopt},
    {"ModeFollowedByWords", "anc mode is on", std::nullopt},
    {"Empty", "", std::nullopt},
    {"OnlyBreaks", "\n\r\n\r", std::nullopt},
    {"UpperCaseAlias", "NOISE-CANCELLATION", ListeningMode::anc},
    {"NoiseAlias", "noise", ListeningMode::anc},
    {"TransparencyWord", "progress\ntransparency", ListeningMode::transparency},
    {"TabsAndNoBreakSpace", "\t\xC2\xA0off\xE3\x80\x80", ListeningMode::normal},  // U+00A0 ... U+3000
    {"CarriageReturnOnly", "anc\rnormal\rprogress", ListeningMode::normal},
    {"VerticalTabAndFormFeed", "anc\vnormal\fwhatever", ListeningMode::normal},
    {"NextLineSeparator",
     "off\xC2\x85"
     "anc",
     ListeningMode::anc},                                                                         // U+0085
    {"LineAndParagraphSeparators", "anc\xE2\x80\xA8normal\xE2\x80\xA9x", ListeningMode::normal},  // U+2028/9
    {"WordsInsideALineDoNotCount", "mode=anc\nnormal-ish", std::nullopt},
    {"InvalidBytesAroundAValidLine", "\xFF\xFE\nanc\n\xC3", ListeningMode::anc},
    {"NulInsideLine", std::string("an\0c", 4), std::nullopt},
};

// Names each case by its name field instead of its index, as in
// Cases/HelperOutputTest.ReadsTheLastWholeModeLine/Empty, so inserting a row does not rename the
// others.
INSTANTIATE_TEST_SUITE_P(Cases, HelperOutputTest, testing::ValuesIn(kHelperOutputCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zelvo
