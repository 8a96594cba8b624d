// SPDX-License-Identifier: Apache-2.0
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/session_bus.h"
#include "common/utf8_text.h"
#include "support/temporary_directory.h"

namespace fs = std::filesystem;

namespace zelvo {
namespace {

// Exercises the UTF-8 text helpers, the guard against starting a session bus, and the atomic file
// write. The text tests are pure tables, plus one comparison against a simple reference over
// generated input. The bus test works on the real process environment and a real Unix socket, with
// ScopedEnv putting each variable back after its case. The file tests write into a temporary
// folder of their own and then look at what is left there.
TEST(Utf8TextTest, ValidityIsStrict) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Well-formed lead and continuation bytes are not enough. C0 AF would decode to 0x2F, which
    // fits in one byte; ED A0 80 to U+D800; F4 90 80 80 to U+110000, one past the last code point.
    // E2 announces three bytes and only two follow in all.
    const Case cases[] = {
        {"", true},
        {"anc\n모드", true},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC0\xAF", false},          // overlong '/'
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // truncated at the end
        {"a\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::isValid(c.text), c.valid) << c.text;
    }
}

// An invalid byte counts as content, so trimming stops at it: "x\xff " loses only the space. White
// space between words stays, and text of nothing but white space becomes empty.
TEST(Utf8TextTest, TrimsUnicodeWhiteSpaceAndKeepsInvalidBytes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"  Noise\n\n", "Noise"}, {"\t\r\n", ""},      {"\u00a0\u2003모드\u2029", "모드"},
        {"a b", "a b"},           {"x\xff ", "x\xff"}, {"\xff", "\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::trimmed(c.text), c.expected) << c.text;
    }
}

// Trimming reads the end backwards; it must cut where a forward reading of every unit would, also
// among invalid bytes, truncated sequences and continuation bytes next to white space.
TEST(Utf8TextTest, TrimmingFromTheEndAgreesWithAForwardReading) {
    // The reference walks the text once from the front: begin stays at the first unit that is not
    // white space, end moves behind the latest one. For " a b " that gives begin 1 and end 4,
    // hence "a b".
    const auto forward = [](std::string_view text) {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool content = false;
        for (std::size_t pos = 0; pos < text.size();) {
            const utf8::Decoded decoded = utf8::decodeAt(text, pos);
            if (!utf8::isWhiteSpace(decoded.codePoint)) {
                begin = content ? begin : pos;
                end = pos + decoded.length;
                content = true;
            }
            // The loop ends only because a decoded unit is at least one byte long, also where the
            // bytes are invalid.
            pos += decoded.length;
        }
        return content ? text.substr(begin, end - begin) : std::string_view{};
    };
    // White space of every length, bytes that cannot stand alone, and content.
    const std::string_view pieces[] = {" ",    "\n",   "\u0085", "\u00a0", "\u2028", "\u3000", "\xe2",
                                       "\x80", "\xa8", "\xc2",   "\xf0",   "\xff",   "a",      "모"};
    // A fixed seed gives the same 20000 texts on every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // The number of pieces, 0 to 6, is taken before the loop body changes the state. The first
        // round has 12345 % 7 = 4 pieces.
        for (int n = static_cast<int>(state % 7); n > 0; --n) {
            state = state * 1664525u + 1013904223u;
            // The index comes from the upper half of the state, since the low bits of such a
            // generator repeat after short periods.
            text += pieces[(state >> 16) % std::size(pieces)];
        }
        // This extra step keeps the rounds moving. Without it a state divisible by 7 would add no
        // piece, stay unchanged and repeat the empty text in every later round.
        state = state * 1664525u + 1013904223u;
        ASSERT_EQ(utf8::trimmed(text), forward(text)) << ::testing::PrintToString(text);
    }
}

// Since empty pieces are dropped, the result cannot tell "\r\n" from two breaks, nor show how many
// blank lines there were.
TEST(Utf8TextTest, LinesSplitAtEveryBreakAndDropEmptyPieces) {
    const auto pieces = utf8::lines("one\r\ntwo\n\nthree\u2028four\u0085five\r");
    const std::vector<std::string_view> expected{"one", "two", "three", "four", "five"};
    EXPECT_EQ(pieces, expected);
    EXPECT_TRUE(utf8::lines("\n\r\n").empty());
}

TEST(Utf8TextTest, EscapedLinesKeepLineFeedsAndEscapeTheRest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"one\ntwo\n", "one\ntwo\n"},
        {"\n\n", "\n\n"},
        {"a\r\nb\tc", "a\\x0d\nb\\x09c"},
        {"\x1b]0;t\x07\n\u202eab\u200f", "\\x1b]0;t\\x07\n\\u202eab\\u200f"},
        {"bad\xff\n민수", "bad\\xff\n민수"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(utf8::escapedLines(text), shown) << ::testing::PrintToString(std::string(text));
    }
}

// Sets an environment variable (or unsets it, for nullopt) for one scope.
class ScopedEnv {
public:
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv. The name is kept as a pointer only and must outlive the object; the callers here
    // pass literals.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // A variable that was absent before is unset again, not left behind as an empty one.
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Without an address or the user's bus socket, libdbus would autolaunch a bus through X11: the
// address is then set to one that fails at once; anything else is left as it is.
TEST(SessionBusTest, AutolaunchIsDisabledOnlyWithoutAnyBus) {
    test::TemporaryDirectory dir{"zelvo-bus"};
    const fs::path withSocket = dir / "with-socket";
    const fs::path withFile = dir / "with-file";
    fs::create_directories(withSocket);
    fs::create_directories(withFile);
    std::ofstream(withFile / "bus") << "not a socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (withSocket / "bus").string();
    // The path must fit with its terminating zero, hence less than and not equal. A long temporary
    // path stops the test here instead of overrunning sun_path in the copy below.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind creates the socket file. listen is never called, so a connection would be refused; the
    // case that expects true therefore relies on the file being a socket, not on a bus that
    // answers.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    using Text = std::optional<std::string>;
    // A nullopt in addressAfter means the variable must still be unset. An address that leads
    // nowhere still counts as a possible bus, since it is not tried out.
    const struct {
        const char* name;
        Text address;
        Text runtime;
        bool mayExist;
        Text addressAfter;
    } cases[] = {
        {"nothing at all", std::nullopt, std::nullopt, false, "disabled:"},
        {"an empty address, no runtime folder", "", std::nullopt, false, "disabled:"},
        {"a runtime folder without a bus", std::nullopt, dir.path().string(), false, "disabled:"},
        {"a file called bus is no bus", std::nullopt, withFile.string(), false, "disabled:"},
        {"the user's bus socket", std::nullopt, withSocket.string(), true, std::nullopt},
        {"an address", "unix:path=/nowhere", std::nullopt, true, "unix:path=/nowhere"},
        {"an address already disabled", "disabled:", std::nullopt, false, "disabled:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // disableSessionBusAutolaunch writes this same variable. The guard's destructor undoes
        // that at the end of the pass, so no case starts with the "disabled:" of the one before.
        const ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", c.address);
        const ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(sessionBusMayExist(), c.mayExist);
        disableSessionBusAutolaunch();
        const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(after ? Text(after) : std::nullopt, c.addressAfter);
    }
    ::close(listener);
}

class AtomicFileTest : public ::testing::Test {
protected:
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts direct children, names with a leading dot included, so a leftover temporary file
    // would raise the number.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), {}));
    }
    test::TemporaryDirectory m_temporary{"zelvo-base"};
    // Refers into m_temporary and so has to be declared after it: members are initialised in order
    // of declaration.
    const fs::path& m_dir = m_temporary.path();
};

TEST_F(AtomicFileTest, ReplacesTheFileWithTheGivenMode) {
    const auto target = m_dir / "settings.json";
    std::ofstream(target) << "old";
    // The result carries the failure, so an empty one means success.
    ASSERT_FALSE(writeFileAtomically(target, "new contents", 0600));
    EXPECT_EQ(read(target), "new contents");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left behind";
}

TEST_F(AtomicFileTest, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    const auto target = m_dir / "taken";
    // A file cannot be renamed over a directory, so the write fails at its last step, when the
    // temporary file already exists and has to be removed again.
    fs::create_directory(target);
    std::ofstream(target / "inside") << "kept";
    const auto failure = writeFileAtomically(target, "x", 0600);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->what, "cannot replace the file");
    EXPECT_EQ(read(target / "inside"), "kept");
    EXPECT_EQ(entries(), 1u);
}

// The missing parent folder is not created for the caller: the write stops with ENOENT.
TEST_F(AtomicFileTest, AMissingFolderFailsBeforeAnythingIsWritten) {
    const auto failure = writeFileAtomically(m_dir / "absent" / "file", "x", 0600);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->what, "cannot create a temporary file");
    EXPECT_EQ(failure->error, ENOENT);
}

// A name is accepted when it is a dot, the target's file name, another dot and exactly six letters
// or digits. "a1B2c" has five, "corrupt" seven, and "a1-2c3" holds a hyphen.
TEST(AtomicFileNamesTest, RecognisesOnlyItsOwnTemporaryFiles) {
    const fs::path target = "/x/settings.json";
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {".settings.json.a1B2c3", true},   {".settings.json.a1B2c", false},
        {".settings.json.a1B2c34", false}, {"settings.json.a1B2c3", false},
        {".settings.json.a1-2c3", false},  {".other.json.a1B2c3", false},
        {".settings.json.corrupt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAtomicWriteTemporaryOf(target, c.name), c.ours) << c.name;
    }
}

}  // namespace
}  // namespace zelvo
