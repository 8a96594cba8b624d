// SPDX-License-Identifier: Apache-2.0
// The autostart entry behind the start-at-login switch, on real files in a private folder.
#include "model/login_start.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Drives LoginStart through its switch and its two static helpers against a temporary folder,
// checking the bytes and links left on disk. Each test gets a fresh fixture whose entry path does
// not exist yet, so a test that needs an earlier state writes it first. Calls to setEnabled return
// nothing on success or a message on failure, and isEnabled is then asked what the disk now says.
// The environment test alone changes process-wide state, and it puts that back at its end.
class LoginStartTest : public ::testing::Test {
protected:
    // Members are built in this order: the entry path needs the folder, and the switch needs the
    // path.
    test::TemporaryDirectory dir{"zelvo-login-start"};
    fs::path entry = dir / "config" / "autostart" / "zelvo.desktop";
    LoginStart start{entry, "/usr/bin/zelvo"};
};

// Gives the Exec line without its line breaks, or an empty string. The leading newline in the
// search keeps a key that merely ends in Exec from matching. In "[Desktop Entry]\nExec=zelvo\n"
// the match is at 15 and the next break at 26, so 26 - 15 - 1 = 10 characters are taken.
std::string execLine(const std::string& text) {
    const auto at = text.find("\nExec=");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST_F(LoginStartTest, SwitchingOnWritesAValidEntryAndOffRemovesIt) {
    EXPECT_FALSE(start.isEnabled()) << "off until the user switches it on";
    EXPECT_EQ(start.setEnabled(true), std::nullopt);
    EXPECT_TRUE(start.isEnabled());
    const std::string text = readFile(entry);
    // Searching backwards from position 0 can match only at the very start, so nothing may precede
    // the group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_EQ(execLine(text), "Exec=\"/usr/bin/zelvo\"");
    EXPECT_NE(text.find("\nIcon=zelvo\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Session managers skip an entry that does not validate.
    const std::string validate =
        "desktop-file-validate '" + entry.string() + "' > " + dir.file("validate") + " 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0) << readFile(dir / "validate");
    // The output must be empty too, so a warning printed with a zero exit status still fails.
    EXPECT_EQ(readFile(dir / "validate"), "");

    EXPECT_EQ(start.setEnabled(false), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(start.isEnabled());
    EXPECT_EQ(start.setEnabled(false), std::nullopt) << "already off";
}

// The desktop's own autostart settings switch an entry off without deleting it.
TEST_F(LoginStartTest, AnEntryTheUserSwitchedOffIsOff) {
    // Hidden counts only inside the [Desktop Entry] group, and spaces around the equals sign do
    // not change its meaning.
    const struct {
        const char* name;
        const char* text;
        bool enabled;
    } cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=zelvo\n", true},
        {"Hidden=true", "[Desktop Entry]\nType=Application\nExec=zelvo\nHidden=true\n", false},
        {"Hidden = true, spaced", "[Desktop Entry]\nExec=zelvo\nHidden = true\n", false},
        {"Hidden=false", "[Desktop Entry]\nExec=zelvo\nHidden=false\n", true},
        {"GNOME's switch off", "[Desktop Entry]\nExec=zelvo\nX-GNOME-Autostart-enabled=false\n", false},
        {"GNOME's switch on", "[Desktop Entry]\nExec=zelvo\nX-GNOME-Autostart-enabled=true\n", true},
        {"Hidden in another group", "[Desktop Entry]\nExec=zelvo\n[Desktop Action x]\nHidden=true\n", true},
        {"a comment", "[Desktop Entry]\nExec=zelvo\n# Hidden=true\n", true},
    };
    fs::create_directories(entry.parent_path());
    for (const auto& c : cases) {
        writeFile(entry, c.text);
        EXPECT_EQ(start.isEnabled(), c.enabled) << c.name;
    }
    writeFile(entry, "[Desktop Entry]\nExec=zelvo\nHidden=true\n");
    // The file already exists here, so switching on has to replace the Hidden=true text, not just
    // find an entry in place.
    EXPECT_EQ(start.setEnabled(true), std::nullopt);
    EXPECT_TRUE(start.isEnabled()) << "switched on again from the panel";
    // A folder cannot be created while a file holds the same path.
    fs::remove(entry);
    fs::create_directory(entry);
    EXPECT_FALSE(start.isEnabled()) << "a folder is no entry";
}

// Exec quotes the path; inside the quotes ", `, $ and \ are escaped and the string rules double the
// escaping backslash; % is doubled.
TEST_F(LoginStartTest, TheProgramPathIsQuotedForTheExecKey) {
    // The expected texts carry C++ escaping on top: for $ the file holds two backslashes before
    // it, and a single backslash in the path becomes four. A line break or a byte that is not
    // UTF-8 gives no text at all.
    const struct {
        const char* program;
        std::optional<std::string> exec;
    } cases[] = {
        {"/usr/bin/zelvo", "Exec=\"/usr/bin/zelvo\""},
        {"/home/ann/my apps/zelvo", "Exec=\"/home/ann/my apps/zelvo\""},
        {"/opt/$HOME/zelvo", "Exec=\"/opt/\\\\$HOME/zelvo\""},
        {"/opt/a\"b`c/zelvo", "Exec=\"/opt/a\\\\\"b\\\\`c/zelvo\""},
        {"/opt/back\\slash/zelvo", "Exec=\"/opt/back\\\\\\\\slash/zelvo\""},
        {"/opt/100%/zelvo", "Exec=\"/opt/100%%/zelvo\""},
        {"/opt/line\nbreak/zelvo", std::nullopt},
        {"/opt/\xff/zelvo", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto text = LoginStart::entryText(c.program);
        // Stops on a mismatch, so the expected value read below is present whenever the text is.
        ASSERT_EQ(text.has_value(), c.exec.has_value()) << c.program;
        if (text) {
            EXPECT_EQ(execLine(*text), *c.exec) << c.program;
        }
    }
    EXPECT_NE(LoginStart(entry, "/opt/line\nbreak/zelvo").setEnabled(true), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(LoginStartTest, TheEntryGoesUnderXdgConfigHomeElseHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied because setenv and unsetenv may invalidate what getenv returned; the old pointers are
    // later tested only for null.
    const std::string config = savedConfig ? savedConfig : "", home = savedHome ? savedHome : "";
    const struct {
        const char* config;
        const char* home;
        // An empty or relative XDG_CONFIG_HOME counts as unset, and with no HOME either there is
        // no path.
        std::optional<fs::path> expected;
    } cases[] = {
        {"/x/config", "/home/ann", fs::path("/x/config/autostart/zelvo.desktop")},
        {nullptr, "/home/ann", fs::path("/home/ann/.config/autostart/zelvo.desktop")},
        {"", "/home/ann", fs::path("/home/ann/.config/autostart/zelvo.desktop")},
        {"relative/config", "/home/ann", fs::path("/home/ann/.config/autostart/zelvo.desktop")},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        c.config ? setenv("XDG_CONFIG_HOME", c.config, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        // A mismatch is recorded without leaving the test, so the lines that restore the
        // environment still run.
        EXPECT_EQ(LoginStart::defaultEntryPath(), c.expected) << (c.config ? c.config : "(unset)");
    }
    savedConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

// What stands in the way is named as what it is, not as the system's "File exists".
TEST_F(LoginStartTest, AWriteThatCannotHappenSaysWhyAndLeavesItOff) {
    const fs::path autostart = entry.parent_path();
    const fs::path dotfiles = dir / "dotfiles";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string failure;
    } cases[] = {
        {"a file where the folder should be",
         [&] { writeFile(autostart, "a file where the folder should be"); },
         autostart.string() + ": a file, not a folder"},
        {"a link into a dotfiles folder that was moved away",
         [&] {
             fs::create_directories(autostart);
             // The entry points into dotfiles, which itself points nowhere; the message must name
             // that middle link, not the entry.
             fs::create_symlink(dir / "moved-away", dotfiles);
             fs::create_symlink(dotfiles / "zelvo.desktop", entry);
         },
         dotfiles.string() + ": a symbolic link to " + (dir / "moved-away").string() +
             ", which does not exist"},
        {"a link folder that leads back to itself",
         [&] {
             fs::create_directories(autostart);
             fs::create_symlink(dotfiles, dotfiles);
             fs::create_symlink(dotfiles / "zelvo.desktop", entry);
         },
         dotfiles.string() + ": a symbolic link that leads back to itself"},
        {"a named pipe where the folder should be", [&] { ASSERT_EQ(::mkfifo(autostart.c_str(), 0600), 0); },
         autostart.string() + ": a named pipe (FIFO), not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes links themselves without following them, so a looping link from the previous
        // case is no obstacle.
        fs::remove_all(dir / "config");
        // This link lies outside config and needs its own removal; when it is absent, as in the
        // first round, remove just returns false.
        fs::remove(dotfiles);
        // Makes only config, leaving the autostart name free for each case to fill.
        fs::create_directories(autostart.parent_path());
        c.arrange();
        EXPECT_EQ(start.setEnabled(true), c.failure);
        EXPECT_FALSE(start.isEnabled());
    }
}

// A dotfiles checkout links the entry: it is written through the link, which stays.
TEST_F(LoginStartTest, ALinkedEntryIsWrittenThrough) {
    fs::create_directories(entry.parent_path());
    const auto linked = dir / "dotfiles-zelvo.desktop";
    writeFile(linked, "[Desktop Entry]\nExec=zelvo\nHidden=true\n");
    fs::create_symlink(linked, entry);
    EXPECT_EQ(start.setEnabled(true), std::nullopt);
    // Looks at the link itself, so replacing the entry with a regular file would fail here.
    EXPECT_TRUE(fs::is_symlink(entry));
    // Reads the target by its own path, which proves the new text landed there.
    EXPECT_EQ(execLine(readFile(linked)), "Exec=\"/usr/bin/zelvo\"");
    EXPECT_TRUE(start.isEnabled());
}

}  // namespace
}  // namespace zelvo
