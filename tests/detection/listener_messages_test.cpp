// SPDX-License-Identifier: Apache-2.0
// The listening process's lines: what the child writes reads back as the same message, the lines
// `zelvo listen` has always printed keep their shape, and nothing malformed is taken for a message.
#include "detection/listener_messages.h"

#include <string>

#include <gtest/gtest.h>

namespace zelvo::listener {
namespace {

// Checks the one-line JSON messages of the listening process from both sides, through encode and
// decode. The first test sends each kind of message through both and compares the result with the
// original, the second fixes the exact text of some lines, and the third gives decode input it
// must refuse with an empty result. A new message kind or field needs a case in the round trip and
// its malformed forms in the last test.
TEST(ListenerMessages, EachMessageReadsBackAsItWasWritten) {
    const Message cases[] = {
        Ready{},
        Call{3.8, "Olivia"},
        Call{0.0, "Professor «Grant» \"the\" \\ one"},
        Transcript{1.25, "hey olivia"},
        Failure{2.5, AppError::microphoneMissing()},
        Failure{0.0, AppError::captureSetup("Cannot add USB Mic as input.")},
        Failure{0.0, AppError::speechUnavailable("ko-KR")},
        Failure{1.0, PlatformError{"PulseAudio", "Connection refused"}},
        Failure{1.0, PlatformError{"", "a platform error without a domain"}},
        Learning{"민수", 0.4, false, ""},
        Learning{"민수", 1.0, true, "no Korean voice"},
    };
    for (const auto& message : cases) {
        const std::string line = encode(message);
        // One line carries one message, so a raw line break inside it would cut the message in
        // two.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto back = decode(line);
        // Ends the test here on failure, because the next line reads the optional's value.
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(*back, message) << line;
    }
}

TEST(ListenerMessages, CallsAndErrorsKeepTheCommandLinesShape) {
    // Comparing whole strings also fixes the order of the keys and the form of the numbers, such
    // as 0.0 rather than 0.
    EXPECT_EQ(encode(Call{3.8, "Olivia"}), R"({"t":3.8,"phrase":"Olivia"})");
    EXPECT_EQ(encode(Transcript{1.5, "hi"}), R"({"t":1.5,"transcript":"hi"})");
    EXPECT_EQ(encode(Failure{0.0, PlatformError{"PulseAudio", "gone"}}),
              R"({"t":0.0,"error":"gone","domain":"PulseAudio"})");
    // Invalid UTF-8 in a text is replaced rather than thrown.
    EXPECT_TRUE(decode(encode(Call{1.0, std::string("Ol\xff") + "ivia"})).has_value());
}

TEST(ListenerMessages, MalformedLinesAreRefused) {
    // Wrong JSON shapes, missing fields, wrong types and values out of range: progress 1.5 lies
    // above 1, and 1e999 is too large for a double.
    const char* cases[] = {
        "",
        "not json",
        "[1,2]",
        "\"text\"",
        "{}",
        R"({"ready":false})",
        R"({"ready":1})",
        R"({"t":"3","phrase":"Olivia"})",
        R"({"t":-1,"phrase":"Olivia"})",
        R"({"t":1,"phrase":7})",
        R"({"phrase":"Olivia"})",
        R"({"t":1,"transcript":null})",
        R"({"t":1})",
        R"({"t":1,"error":5})",
        R"({"t":1,"error":"x","kind":"noSuchKind"})",
        R"({"t":1,"error":"x","kind":"captureSetup","payload":3})",
        R"({"t":1,"error":"x","domain":false})",
        R"({"learning":"민수"})",
        R"({"learning":{"phrase":"민수","progress":1.5,"finished":false}})",
        R"({"learning":{"phrase":"민수","progress":0.5}})",
        R"({"learning":{"phrase":"민수","progress":0.5,"finished":true,"failure":1}})",
        R"({"t":1,"phrase":"Olivia")",
        R"({"t":1e999,"phrase":"Olivia"})",
    };
    for (const char* line : cases) {
        EXPECT_FALSE(decode(line).has_value()) << line;
    }
    EXPECT_FALSE(decode(std::string(kMaxLineBytes + 1, ' ')).has_value());
    // The brackets balance, so only the depth is unusual; decode must return empty rather than
    // throw or run out of stack.
    EXPECT_FALSE(decode(std::string(20000, '[') + std::string(20000, ']')).has_value());
}

}  // namespace
}  // namespace zelvo::listener
