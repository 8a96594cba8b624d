// SPDX-License-Identifier: Apache-2.0
#include "model/settings_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/settings_file.h"
#include "model/single_instance_lock.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace fs = std::filesystem;
using namespace zelvo;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// rename(2) as the store sees it: tests can make it fail, or "crash" the process right before it.
namespace {
enum class RenameFault { none, fail, crash };
// Shared by the whole process, but fork gives a child its own copy: a child that sets crash leaves
// the parent's value at none. A test that sets a fault in its own process has to set it back, or
// the saves of later tests meet it too.
std::atomic<RenameFault> gRenameFault{RenameFault::none};
}  // namespace

// Defining the C function in the test program makes calls to rename that resolve to this symbol
// land here instead of in the C library. That lets a test break the last step of a save, after the
// temporary file has been written, without touching the store's code.
extern "C" int rename(const char* from, const char* to) {
    switch (gRenameFault.load()) {
        case RenameFault::fail:
            errno = EIO;
            return -1;
        case RenameFault::crash:
            // _exit runs no destructors and no exit handlers, so whatever the store would have
            // tidied up stays on disk, as after a real crash. Tests look for the status 17 to know
            // that the child really got as far as the rename.
            _exit(17);
        case RenameFault::none:
            break;
    }
    // With AT_FDCWD on both sides renameat does what rename does. Calling rename here would come
    // straight back into this function.
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

using test::readFile;
using test::writeFile;

// Returns bare names, sorted because directory_iterator gives no fixed order. Hidden files are
// included, so comparing the result with just settings.json also shows that no temporary file was
// left.
std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.push_back(entry.path().filename());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> corruptCopies(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& name : filesIn(dir)) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The result
        // holds full paths, in the order of their names.
        if (name.string().rfind("settings.json.corrupt-", 0) == 0) {
            found.push_back(dir / name);
        }
    }
    return found;
}

// Runs `body` in a child process and returns its exit status (body's return value).
int inChild(const std::function<int()>& body) {
    // The child starts with a copy of the parent's memory, so the body can use the test's
    // variables, but nothing it changes there is seen by the parent. A failed EXPECT in the child
    // would not reach the parent's result either, so bodies report through their return value.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Leaving with _exit keeps the child from running on through the remaining tests and from
        // running destructors of objects that belong to the parent's test. Only the low eight bits
        // of the value reach the parent, so bodies must return small numbers.
        _exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal's number, as in a shell: SIGKILL is 9,
    // so 137. Bodies should keep their own codes under 128 so that the two cannot be confused.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SettingsStoreLoad, MissingFileIsEmptyAndWritesNothing) {
    test::TemporaryDirectory dir;
    const fs::path folder = dir.path() / "zelvo";
    JsonSettingsStore store(folder);
    EXPECT_FALSE(store.contains(settingsKey::wakePhrases));
    EXPECT_EQ(store.stringArray(settingsKey::wakePhrases), std::nullopt);
    EXPECT_EQ(store.boolean(settingsKey::permissionSetupComplete), std::nullopt);
    EXPECT_EQ(store.recoveryNote(), std::nullopt);
    // Constructing a store and reading from it must not create even the folder; that is left to
    // the first write.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(SettingsStoreLoad, StoredValuesAreDistinctFromMissingOnesAndSurviveARestart) {
    test::TemporaryDirectory dir;
    {
        JsonSettingsStore store(dir.path());
        // An empty list, false and 0 are real values here and must come back as such, not as
        // nullopt. 4294967295 is the largest std::uint32_t, so it also shows that the number does
        // not pass through a narrower or signed type on its way to the file.
        store.set(settingsKey::wakePhrases, std::vector<std::string>{});
        store.set(settingsKey::permissionSetupComplete, false);
        store.set(settingsKey::hotKeyKeyCode, std::uint32_t{4294967295u});
        store.set(settingsKey::hotKeyModifiers, std::uint32_t{0});
        store.set(settingsKey::selectedMode, std::string("transparency"));
        store.set(settingsKey::hotKeyDisplayKey, std::string("가"));
    }
    // A second store on the same folder knows only what was written to the file, so these checks
    // are about the saved JSON and not about the first store's memory.
    JsonSettingsStore reloaded(dir.path());
    EXPECT_EQ(reloaded.stringArray(settingsKey::wakePhrases), std::vector<std::string>{});
    EXPECT_EQ(reloaded.boolean(settingsKey::permissionSetupComplete), false);
    EXPECT_EQ(reloaded.number(settingsKey::hotKeyKeyCode), 4294967295u);
    EXPECT_EQ(reloaded.number(settingsKey::hotKeyModifiers), 0u);
    EXPECT_EQ(reloaded.string(settingsKey::selectedMode), "transparency");
    EXPECT_EQ(reloaded.string(settingsKey::hotKeyDisplayKey), "가");
    EXPECT_FALSE(reloaded.contains(settingsKey::wakePhrase));
    // Asking for another type than the stored one gives absent.
    EXPECT_EQ(reloaded.string(settingsKey::wakePhrases), std::nullopt);
    EXPECT_EQ(reloaded.number(settingsKey::selectedMode), std::nullopt);

    reloaded.remove(settingsKey::selectedMode);
    // A third store is needed here: the one that removed the key would report it gone even if the
    // removal had not been saved.
    EXPECT_FALSE(JsonSettingsStore(dir.path()).contains(settingsKey::selectedMode));
}

TEST(SettingsStoreLoad, KeepsUnknownKeysAndFileIsPrivate) {
    test::TemporaryDirectory dir;
    // futureKey stands for a setting this version does not know. A save rewrites the whole file,
    // so the key survives only if the store carries it along from load to save.
    writeFile(dir.path() / "settings.json", R"({"futureKey": {"nested": [1, 2]}, "selectedMode": "anc"})");
    {
        JsonSettingsStore store(dir.path());
        store.set(settingsKey::selectedMode, std::string("normal"));
    }
    const std::string text = readFile(dir.path() / "settings.json");
    EXPECT_THAT(text, HasSubstr("futureKey"));
    EXPECT_THAT(text, HasSubstr("\"normal\""));
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "settings.json").c_str(), &info), 0);
    // The save must leave the file readable and writable by its owner alone, whatever mode the
    // file had before. The mask 0777 drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(filesIn(dir.path()), std::vector<fs::path>{"settings.json"});  // no temporary left behind
}

TEST(SettingsStoreLoad, CreatesAPrivateFolderOnFirstWrite) {
    test::TemporaryDirectory dir;
    // Neither config nor zelvo exists yet, so the first write has to make both levels before it
    // can put the file there.
    const fs::path folder = dir.path() / "config" / "zelvo";
    JsonSettingsStore store(folder);
    store.set(settingsKey::wakePhrase, std::string("Ann"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(JsonSettingsStore(folder).string(settingsKey::wakePhrase), "Ann");
}

struct CorruptCase {
    const char* name;
    std::string contents;
};

// {"<key>": [[…]]} with `depth` arrays, so the innermost one sits `depth` levels below the object.
std::string nested(const std::string& key, std::size_t depth) {
    // For example, nested("other", 2) gives {"other": [[]]}. The brackets always balance, so the
    // text is valid JSON at any depth and only its depth can be the reason to turn it down.
    return "{\"" + key + "\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// GoogleTest finds this overload through the argument's type and uses it to print the parameter in
// messages.
void PrintTo(const CorruptCase& c, std::ostream* out) {
    *out << c.name;  // not the contents: some are a megabyte
}

// Valid JSON of exactly `size` bytes.
std::string validFileOfSize(std::size_t size) {
    const std::string head = R"({"wakePhrase": "Ann", "other": ")";
    const std::string tail = "\"}";
    // The head is 32 characters and the tail 2, so a size of 100 gets 66 filler characters. The
    // size must be at least 34: the subtraction is unsigned and would wrap to a huge count below
    // that.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class SettingsStoreCorrupt : public ::testing::TestWithParam<CorruptCase> {};

// Each case is a readable regular file whose contents the store must turn down as a whole. The
// constructor has to rename it and leave a note, and the next save must then start from nothing.
TEST_P(SettingsStoreCorrupt, IsMovedAsideIntactAndTheStoreStartsEmpty) {
    test::TemporaryDirectory dir;
    const fs::path file = dir.path() / "settings.json";
    writeFile(file, GetParam().contents);

    JsonSettingsStore store(dir.path());
    // Nothing is salvaged from a damaged file: in the phraseNotText case the list begins with a
    // good phrase, yet the whole key must be absent.
    EXPECT_FALSE(store.contains(settingsKey::wakePhrases));
    EXPECT_FALSE(store.contains(settingsKey::hotKeyKeyCode));
    ASSERT_TRUE(store.recoveryNote().has_value());
    EXPECT_FALSE(fs::exists(file));
    const auto copies = corruptCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    // The time in the name has a form like 20261218T093632Z. MatchesRegex needs the whole name to
    // match, so an extra suffix would fail here.
    EXPECT_THAT(copies[0].filename().string(),
                ::testing::MatchesRegex(R"(settings\.json\.corrupt-[0-9]{8}T[0-9]{6}Z)"));
    // The copy must be byte for byte what was found, since it is all the user has left to repair
    // by hand.
    EXPECT_EQ(readFile(copies[0]), GetParam().contents);
    EXPECT_THAT(*store.recoveryNote(), HasSubstr(copies[0].string()));

    // The next write makes a fresh file and leaves the copy alone.
    store.set(settingsKey::wakePhrase, std::string("Ann"));
    EXPECT_EQ(JsonSettingsStore(dir.path()).string(settingsKey::wakePhrase), "Ann");
    EXPECT_EQ(readFile(copies[0]), GetParam().contents);
}

// Limits are tested from both sides. Here 65 levels and one byte over the size bound are moved
// aside; the tests below keep 64 levels and a file exactly at the bound. Likewise 4294967296 is
// one more than a std::uint32_t can hold. The name function makes each case's name part of the
// test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsStoreCorrupt,
    ::testing::Values(CorruptCase{"truncated", R"({"wakePhrases": ["Ann")"}, CorruptCase{"empty", ""},
                      CorruptCase{"notAnObject", R"(["Ann"])"},
                      CorruptCase{"invalidUtf8", "{\"wakePhrase\": \"\xff\xfe\"}"},
                      CorruptCase{"phrasesNotAnArray", R"({"wakePhrases": "Ann"})"},
                      CorruptCase{"phraseNotText", R"({"wakePhrases": ["Ann", 3]})"},
                      CorruptCase{"modeNotText", R"({"selectedMode": 2})"},
                      CorruptCase{"flagNotBoolean", R"({"permissionSetupComplete": "true"})"},
                      CorruptCase{"keyCodeNegative", R"({"hotKeyKeyCode": -1})"},
                      CorruptCase{"keyCodeTooLarge", R"({"hotKeyKeyCode": 4294967296})"},
                      CorruptCase{"keyCodeFraction", R"({"hotKeyModifiers": 1.5})"},
                      CorruptCase{"displayKeyNull", R"({"hotKeyDisplayKey": null})"},
                      // Valid JSON, but writing it back would overflow the stack.
                      CorruptCase{"nestedTooDeeply", nested("other", 100'000)},
                      CorruptCase{"nestedJustTooDeeply", nested("other", 65)},
                      // Valid, but a start would stall on it and every save with it.
                      CorruptCase{"justTooLarge", validFileOfSize(kMaxSettingsFileSize + 1)},
                      CorruptCase{"farTooLarge", validFileOfSize(8 * kMaxSettingsFileSize)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SettingsStoreLoad, KeepsAnUnknownKeyNestedWithinTheBound) {
    test::TemporaryDirectory dir;
    const std::string contents = nested("other", 64);
    writeFile(dir.path() / "settings.json", contents);
    JsonSettingsStore store(dir.path());
    EXPECT_FALSE(store.recoveryNote().has_value());
    EXPECT_TRUE(store.contains("other"));
    EXPECT_TRUE(corruptCopies(dir.path()).empty());
    // Saving and reading again shows that the rewrite does not add a level: if it did, a file at
    // the limit would be moved aside at the next start.
    store.set(settingsKey::wakePhrase, std::string("Ann"));
    JsonSettingsStore reread(dir.path());
    EXPECT_FALSE(reread.recoveryNote().has_value());
    EXPECT_TRUE(reread.contains("other"));
    EXPECT_EQ(reread.string(settingsKey::wakePhrase), "Ann");
}

TEST(SettingsStoreSize, AFileAtTheBoundIsKept) {
    test::TemporaryDirectory dir;
    writeFile(dir.path() / "settings.json", validFileOfSize(kMaxSettingsFileSize));
    JsonSettingsStore store(dir.path());
    EXPECT_FALSE(store.recoveryNote().has_value());
    EXPECT_EQ(store.string(settingsKey::wakePhrase), "Ann");
}

TEST(SettingsStoreSize, ASaveThatWouldPassTheBoundKeepsTheLastGoodFile) {
    test::TemporaryDirectory dir;
    JsonSettingsStore store(dir.path());
    store.set(settingsKey::wakePhrases, std::vector<std::string>{"Ann"});
    const std::string before = readFile(dir.path() / "settings.json");
    // The two halves already add up to the bound when it is even, and the quotes, brackets and key
    // around them take the text past it. The limit thus has to be applied to the finished text,
    // not to a single value.
    const std::vector<std::string> huge(2, std::string(kMaxSettingsFileSize / 2, 'x'));
    try {
        store.set(settingsKey::wakePhrases, huge);
        // Reached only if set did not throw. ADD_FAILURE records the failure and goes on, so the
        // checks after the try block still run and show what state was left.
        ADD_FAILURE() << "expected SettingsError";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.kind(), SettingsError::Kind::io);
        EXPECT_THAT(error.what(), HasSubstr("larger than 1024 KiB"));
    }
    // The value in memory and the one on disk differ from here on: the store answers with the new
    // list while the file still holds the old one, which is what the next start would read.
    EXPECT_EQ(store.stringArray(settingsKey::wakePhrases), huge);  // kept for this run
    EXPECT_EQ(readFile(dir.path() / "settings.json"), before);
    EXPECT_EQ(filesIn(dir.path()), std::vector<fs::path>{"settings.json"});
}

// Things that are not a regular file, put where settings.json belongs.
enum class Special { fifo, linkToDevZero, linkToDevNull, folder, socket };

struct SpecialCase {
    const char* name;
    Special kind;
    const char* described;  // in the note
};

void PrintTo(const SpecialCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsStoreSpecialFile : public ::testing::TestWithParam<SpecialCase> {};

// What sits at a path, as lstat sees it, with a link's target.
std::string identity(const fs::path& path) {
    struct stat info {};
    // lstat looks at the link itself, so a link replaced by a regular file shows up even if both
    // lead to the same contents.
    if (::lstat(path.c_str(), &info) != 0) {
        return "missing";
    }
    // The mode includes the file type, and the inode number tells a new file from the old one when
    // type and permissions are equal. A rename over the path therefore changes this text.
    std::string text = std::to_string(info.st_mode) + ":" + std::to_string(info.st_ino);
    if (S_ISLNK(info.st_mode)) {
        text += "->" + fs::read_symlink(path).string();
    }
    return text;
}

// These must be neither read as settings nor moved aside as damaged. The store reports them in its
// note, refuses to save over them and keeps working from memory, and the entry must be the very
// same one afterwards.
TEST_P(SettingsStoreSpecialFile, IsRefusedAtOnceAndNeverReplaced) {
    test::TemporaryDirectory dir;
    const fs::path file = dir.path() / "settings.json";
    int socketFd = -1;
    switch (GetParam().kind) {
        case Special::fifo:
            // With no writer on the other end, a plain blocking open of a pipe for reading would
            // wait for ever.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        case Special::linkToDevZero:
            fs::create_symlink("/dev/zero", file);
            break;
        case Special::linkToDevNull:
            fs::create_symlink("/dev/null", file);
            break;
        case Special::folder:
            fs::create_directory(file);
            break;
        case Special::socket: {
            // bind creates the socket's entry in the folder. The descriptor stays open until the
            // end of the test, so the socket is a live one while the store looks at it.
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The address starts zeroed and one byte is held back, so the path stays terminated. A
            // path that did not fit would be cut and the socket made elsewhere, so the test
            // folder's path has to be short.
            std::strncpy(address.sun_path, file.c_str(), sizeof(address.sun_path) - 1);
            ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            break;
        }
    }
    const std::string before = identity(file);

    // In a child with a deadline: a blocking open or an endless read must fail the test, not hang it.
    const int status = inChild([&] {
        ::alarm(10);
        // If the deadline passes, SIGALRM kills the child and the parent sees 128 + 14 = 142. The
        // other codes say which step failed: 1 a missing or wrong note, 2 a value loaded from
        // nowhere, 3 a save that succeeded, 4 an error that does not name the path, 5 a value not
        // kept in memory.
        JsonSettingsStore store(dir.path());
        const auto note = store.recoveryNote();
        if (!note || note->find(file.string()) == std::string::npos ||
            note->find(GetParam().described) == std::string::npos) {
            return 1;
        }
        if (store.contains(settingsKey::wakePhrases)) {
            return 2;
        }
        try {
            store.set(settingsKey::wakePhrase, std::string("Ann"));
            return 3;
        } catch (const SettingsError& error) {
            if (std::string(error.what()).find(file.string()) == std::string::npos) {
                return 4;
            }
        }
        // Kept for this run all the same.
        return store.string(settingsKey::wakePhrase) == "Ann" ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(identity(file), before);
    // No corrupt copy may appear either: moving the entry aside would be a way of replacing it.
    EXPECT_TRUE(corruptCopies(dir.path()).empty());
    EXPECT_EQ(filesIn(dir.path()), std::vector<fs::path>{"settings.json"});
    if (socketFd >= 0) {
        ::close(socketFd);
    }
}

// The two devices fail in different ways if read: /dev/zero never ends, while /dev/null ends at
// once and would look like an empty, damaged file. The pipe and the socket are caught at or before
// opening.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsStoreSpecialFile,
    ::testing::Values(SpecialCase{"fifo", Special::fifo, "a named pipe, not a regular file"},
                      SpecialCase{"linkToDevZero", Special::linkToDevZero, "a device, not a regular file"},
                      SpecialCase{"linkToDevNull", Special::linkToDevNull, "a device, not a regular file"},
                      SpecialCase{"folder", Special::folder, "a folder, not a regular file"},
                      // open(2) refuses a socket itself (ENXIO).
                      SpecialCase{"socket", Special::socket, "cannot read"}),
    [](const auto& param) { return std::string(param.param.name); });

// Files whose name starts with a dot: temporaries left behind.
std::vector<fs::path> hiddenFilesIn(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& name : filesIn(dir)) {
        // front is valid because a directory entry's name is never empty.
        if (name.string().front() == '.') {
            found.push_back(name);
        }
    }
    return found;
}

// The first text of each pair is the link's place under the test folder. The second is what the
// link contains, so a relative one counts from the link's own folder: ../dotfiles/zelvo.json in
// zelvo/settings.json leads to dotfiles/zelvo.json.
struct LinkCase {
    const char* name;
    // settings.json and any link between it and the file, each with what it points to.
    std::vector<std::pair<std::string, std::string>> links;
    std::string target;  // the file at the end, relative to the test folder
    bool targetExists;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsStoreLinked : public ::testing::TestWithParam<LinkCase> {};

// A settings.json that links into a dotfiles checkout keeps feeding that file.
TEST_P(SettingsStoreLinked, WritesGoThroughTheLinkAndTheLinkStays) {
    test::TemporaryDirectory dir;
    const fs::path folder = dir.path() / "zelvo";
    fs::create_directory(folder);
    fs::create_directory(dir.path() / "dotfiles");
    const fs::path target = dir.path() / GetParam().target;
    if (GetParam().targetExists) {
        // fromDotfiles is a key the store does not know. Finding it after the save shows that the
        // store read the target through the link and built the new contents on it.
        writeFile(target, R"({"wakePhrase": "Ann", "fromDotfiles": true})");
    }
    for (const auto& [link, pointsTo] : GetParam().links) {
        // "/dotfiles/zelvo.json" becomes dotfiles/zelvo.json below the test folder. The leading
        // slash has to go, because path's / operator drops the left side when the right side is
        // absolute.
        const std::string resolved =
            pointsTo.front() == '/' ? (dir.path() / pointsTo.substr(1)).string() : pointsTo;
        fs::create_symlink(resolved, dir.path() / link);
    }
    std::vector<std::string> linksBefore;
    for (const auto& link : GetParam().links) {
        linksBefore.push_back(identity(dir.path() / link.first));
    }

    JsonSettingsStore store(folder);
    EXPECT_EQ(store.recoveryNote(), std::nullopt);
    // A link to a file that does not exist yet counts as having no settings: no value and, as
    // checked above, no note.
    EXPECT_EQ(store.string(settingsKey::wakePhrase),
              GetParam().targetExists ? std::optional<std::string>("Ann") : std::nullopt);
    store.set(settingsKey::wakePhrase, std::string("Bob"));

    for (std::size_t i = 0; i < linksBefore.size(); ++i) {
        // Renaming a temporary file onto settings.json would replace the link. The same mode,
        // inode and target show that the save was done at the far end, and in the chain case that
        // the middle link was left alone as well.
        EXPECT_EQ(identity(dir.path() / GetParam().links[i].first), linksBefore[i])
            << GetParam().links[i].first;
    }
    EXPECT_THAT(readFile(target), HasSubstr(R"("wakePhrase": "Bob")"));
    // Compares two booleans, so it works both ways: the key must be there when the target existed
    // and must be missing when the save created it.
    EXPECT_EQ(readFile(target).find("fromDotfiles") != std::string::npos, GetParam().targetExists);
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(JsonSettingsStore(folder).string(settingsKey::wakePhrase), "Bob");
    // A temporary file could have been made beside the link or beside the target, so both folders
    // are checked.
    EXPECT_TRUE(hiddenFilesIn(folder).empty());
    EXPECT_TRUE(hiddenFilesIn(target.parent_path()).empty());
}

// Link targets starting with "/" are made absolute under the test folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsStoreLinked,
    ::testing::Values(
        LinkCase{
            "relative", {{"zelvo/settings.json", "../dotfiles/zelvo.json"}}, "dotfiles/zelvo.json", true},
        LinkCase{"absolute", {{"zelvo/settings.json", "/dotfiles/zelvo.json"}}, "dotfiles/zelvo.json", true},
        LinkCase{"chain",
                 {{"zelvo/settings.json", "../dotfiles/current"}, {"dotfiles/current", "zelvo.json"}},
                 "dotfiles/zelvo.json",
                 true},
        // Not there yet (a fresh checkout): made at the end of the link.
        LinkCase{
            "dangling", {{"zelvo/settings.json", "../dotfiles/zelvo.json"}}, "dotfiles/zelvo.json", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SettingsStoreLinkedEdges, ALinkLoopIsNeverReplaced) {
    test::TemporaryDirectory dir;
    // settings.json leads to other and other leads back, so following the links ends in ELOOP. The
    // loop can be neither read nor written through, and both links have to survive the refused
    // save.
    fs::create_symlink("other", dir.path() / "settings.json");
    fs::create_symlink("settings.json", dir.path() / "other");
    JsonSettingsStore store(dir.path());
    ASSERT_TRUE(store.recoveryNote().has_value());
    EXPECT_THAT(*store.recoveryNote(), HasSubstr(std::strerror(ELOOP)));
    EXPECT_THROW(store.set(settingsKey::wakePhrase, std::string("Bob")), SettingsError);
    EXPECT_EQ(fs::read_symlink(dir.path() / "settings.json"), "other");
    EXPECT_EQ(fs::read_symlink(dir.path() / "other"), "settings.json");
}

TEST(SettingsStoreLinkedEdges, ADamagedLinkedFileMovesTheLinkAsideAndLeavesItsFileAlone) {
    test::TemporaryDirectory dir;
    fs::create_directory(dir.path() / "dotfiles");
    writeFile(dir.path() / "dotfiles" / "zelvo.json", "{broken");
    fs::create_symlink("dotfiles/zelvo.json", dir.path() / "settings.json");
    JsonSettingsStore store(dir.path());
    ASSERT_TRUE(store.recoveryNote().has_value());
    const auto copies = corruptCopies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    // The renamed link stays in the same folder, so its relative target still leads to the damaged
    // file. Only the link moved, which is why the next save makes a regular settings.json instead
    // of writing into dotfiles.
    EXPECT_EQ(fs::read_symlink(copies[0]), "dotfiles/zelvo.json");
    store.set(settingsKey::wakePhrase, std::string("Bob"));
    EXPECT_EQ(readFile(dir.path() / "dotfiles" / "zelvo.json"), "{broken");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "settings.json"));
}

TEST(SettingsStoreLinkedEdges, ALinkRetargetedAtAPipeWhileRunningIsNotReplaced) {
    test::TemporaryDirectory dir;
    fs::create_symlink("a.json", dir.path() / "settings.json");
    // At this point a.json does not exist, so the store starts as with a missing file. The pipe
    // appears only afterwards, so the save has to look at the target again and cannot rely on what
    // the constructor found.
    JsonSettingsStore store(dir.path());
    ASSERT_EQ(::mkfifo((dir.path() / "a.json").c_str(), 0600), 0);
    EXPECT_THROW(store.set(settingsKey::wakePhrase, std::string("Bob")), SettingsError);
    struct stat info {};
    ASSERT_EQ(::lstat((dir.path() / "a.json").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(hiddenFilesIn(dir.path()).empty());
}

// The kind of entry placed under the leftover's name. othersFile is a regular file that is then
// given to another user.
enum class Entry { file, link, folder, othersFile };

struct LeftoverCase {
    const char* name;
    const char* fileName;
    Entry entry;
    int ageSeconds;
    bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsStoreLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

// Temporary files of writes cut short by a crash are cleaned at the next start: only ours (the
// exact pattern, a regular file of this user), and only stale ones (a write may be in progress).
TEST_P(SettingsStoreLeftovers, OnlyStaleOnesOfOurOwnAreRemoved) {
    const auto& c = GetParam();
    // Changing a file's owner is a privileged operation, so this one case runs only as root.
    if (c.entry == Entry::othersFile && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    test::TemporaryDirectory dir;
    writeFile(dir.path() / "settings.json", R"({"wakePhrase": "Ann"})");
    const fs::path leftover = dir.path() / c.fileName;
    switch (c.entry) {
        case Entry::file:
        case Entry::othersFile:
            writeFile(leftover, R"({"wakePhrase": "half)");
            break;
        case Entry::link:
            fs::create_symlink("settings.json", leftover);
            break;
        case Entry::folder:
            fs::create_directory(leftover);
            break;
    }
    if (c.entry == Entry::othersFile) {
        // The new owner only has to differ from the user running the test, which is root whenever
        // this line is reached.
        ASSERT_EQ(::lchown(leftover.c_str(), 65534, 65534), 0);
    }
    // The file was made a moment ago, so its times are set back by hand. The cases pin the limit
    // only loosely: 5 seconds is too recent to remove, 70 is old enough.
    const timespec then{std::time(nullptr) - c.ageSeconds, 0};
    const timespec times[2] = {then, then};
    // Without AT_SYMLINK_NOFOLLOW the link case would change the times of settings.json and leave
    // the link itself looking new. It would then be kept for its age and the test would show
    // nothing about links.
    ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

    JsonSettingsStore store(dir.path());
    EXPECT_EQ(store.string(settingsKey::wakePhrase), "Ann");
    // symlink_status looks at the entry without following it, so the link case asks about the link
    // and not about settings.json behind it.
    EXPECT_EQ(fs::exists(fs::symlink_status(leftover)), !c.removed);
    EXPECT_EQ(readFile(dir.path() / "settings.json"), R"({"wakePhrase": "Ann"})");
}

// The first two cases are removed: a leading dot, the file's name, and six letters or digits, old
// enough. Each later one breaks a single condition, such as age, length, a character, the dot, the
// base name, the type or the owner, and must be kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsStoreLeftovers,
    ::testing::Values(
        LeftoverCase{"staleOfOurs", ".settings.json.a1B2c3", Entry::file, 3600, true},
        LeftoverCase{"justStale", ".settings.json.ZZZZZZ", Entry::file, 70, true},
        LeftoverCase{"recentMayBeInProgress", ".settings.json.a1B2c3", Entry::file, 5, false},
        LeftoverCase{"fiveLetters", ".settings.json.a1B2c", Entry::file, 3600, false},
        LeftoverCase{"sevenLetters", ".settings.json.a1B2c3d", Entry::file, 3600, false},
        LeftoverCase{"notALetter", ".settings.json.a1B2c-", Entry::file, 3600, false},
        LeftoverCase{"noLeadingDot", "settings.json.a1B2c3", Entry::file, 3600, false},
        LeftoverCase{"otherFilesTemporary", ".other.json.a1B2c3", Entry::file, 3600, false},
        LeftoverCase{"corruptCopyName", "settings.json.corrupt-20261218T093632Z", Entry::file, 3600, false},
        LeftoverCase{"aLink", ".settings.json.a1B2c3", Entry::link, 3600, false},
        LeftoverCase{"aFolder", ".settings.json.a1B2c3", Entry::folder, 3600, false},
        LeftoverCase{"anotherUsersFile", ".settings.json.a1B2c3", Entry::othersFile, 3600, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SettingsStoreLeftoversAfterCrashes, DoNotPileUp) {
    test::TemporaryDirectory dir;
    // Writes killed after the temporary file was made, as a crash or kill -9 would.
    for (int i = 0; i < 5; ++i) {
        const int status = inChild([&] {
            JsonSettingsStore store(dir.path());
            // Set inside the child, after the fork, so the parent's own stores still rename
            // normally.
            gRenameFault = RenameFault::crash;
            store.set(settingsKey::wakePhrases, std::vector<std::string>{"Ann"});
            return 0;
        });
        ASSERT_EQ(status, 17);
    }
    std::vector<fs::path> left = hiddenFilesIn(dir.path());
    // Each child starts a store too, but the leftovers it finds are only seconds old and so are
    // kept. That is why all five are still here, and why they are made ten minutes older before
    // the next start.
    ASSERT_EQ(left.size(), 5u);
    const timespec then{std::time(nullptr) - 600, 0};
    const timespec times[2] = {then, then};
    for (const auto& name : left) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / name).c_str(), times, 0), 0);
    }
    // Constructing the store is enough to clean up; no save is needed.
    JsonSettingsStore store(dir.path());
    EXPECT_TRUE(hiddenFilesIn(dir.path()).empty());
}

// A small tmpfs filled to its last block. Mounting needs root, as the CI runs have.
TEST(SettingsStoreFullDisk, AFailedWriteSaysWhyAndKeepsTheLastGoodFile) {
    if (::geteuid() != 0) {
        // A skip is easily overlooked in an automated run, so with CI set the missing rights count
        // as a failure.
        if (std::getenv("CI") != nullptr) {
            FAIL() << "a full file system needs a tmpfs mount, and that needs root";
        }
        GTEST_SKIP() << "a full file system needs a tmpfs mount, and that needs root";
    }
    test::TemporaryDirectory dir;
    const fs::path mountPoint = dir.path() / "full";
    fs::create_directory(mountPoint);
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    // Declared after dir and so destroyed before it: the file system is unmounted before the test
    // folder goes away, also when an ASSERT returns early. MNT_DETACH detaches the mount even
    // while something in it is still in use.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const fs::path folder = mountPoint / "zelvo";
    // The good file has to be saved while there is still room. It is the one that must survive the
    // failed write.
    JsonSettingsStore(folder).set(settingsKey::wakePhrases, std::vector<std::string>{"Ann"});
    const std::string before = readFile(folder / "settings.json");
    const int filler = ::open((mountPoint / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, '\0');
    // Writes until the file system refuses. The filler file stays after its descriptor is closed,
    // so the blocks remain taken while the store tries to save.
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);

    JsonSettingsStore store(folder);
    const std::vector<std::string> phrases{"Ann", "Bob"};
    try {
        store.set(settingsKey::wakePhrases, phrases);
        ADD_FAILURE() << "expected SettingsError";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.kind(), SettingsError::Kind::io);
        EXPECT_THAT(error.what(), HasSubstr(std::strerror(ENOSPC)));
        EXPECT_THAT(error.what(), HasSubstr((folder / "settings.json").string()));
    }
    EXPECT_EQ(store.stringArray(settingsKey::wakePhrases), phrases);  // kept for this run
    EXPECT_EQ(readFile(folder / "settings.json"), before);
    // A temporary file cut short by the full disk has to be removed by the failed save itself.
    EXPECT_TRUE(hiddenFilesIn(folder).empty());
}

TEST(SettingsStoreCorruptCopies, TwoCorruptionsInOneSecondKeepBothCopies) {
    test::TemporaryDirectory dir;
    writeFile(dir.path() / "settings.json", "first{");
    // The constructor moves the first damaged file away, so the write below makes a new
    // settings.json instead of changing the first copy.
    JsonSettingsStore first(dir.path());
    writeFile(dir.path() / "settings.json", "second{");
    JsonSettingsStore second(dir.path());
    const auto copies = corruptCopies(dir.path());
    // The copies' names count whole seconds, and both starts normally fall into the same one. A
    // plain rename to the same name would silently replace the first copy, leaving one.
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> contents{readFile(copies[0]), readFile(copies[1])};
    // Which copy sorts first by name is not part of the rule, so the contents are sorted before
    // they are compared.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first{", "second{"}));
}

TEST(SettingsStoreAtomicWrite, ACrashBeforeTheRenameLeavesTheOldFile) {
    test::TemporaryDirectory dir;
    {
        JsonSettingsStore store(dir.path());
        store.set(settingsKey::wakePhrases, std::vector<std::string>{"Ann"});
    }
    const std::string before = readFile(dir.path() / "settings.json");

    // The child loads the good file and dies with the new contents written only to a temporary
    // file. The old file must be untouched, which would fail if the store wrote into settings.json
    // directly.
    const int status = inChild([&] {
        JsonSettingsStore store(dir.path());
        gRenameFault = RenameFault::crash;
        store.set(settingsKey::wakePhrases, std::vector<std::string>{"Bob"});
        return 0;  // not reached: the rename "crashes"
    });
    ASSERT_EQ(status, 17);
    EXPECT_EQ(readFile(dir.path() / "settings.json"), before);
    EXPECT_EQ(JsonSettingsStore(dir.path()).stringArray(settingsKey::wakePhrases),
              std::vector<std::string>{"Ann"});
}

TEST(SettingsStoreAtomicWrite, AFailedReplaceIsReportedAndKeepsTheOldFile) {
    test::TemporaryDirectory dir;
    JsonSettingsStore store(dir.path());
    store.set(settingsKey::selectedMode, std::string("anc"));
    const std::string before = readFile(dir.path() / "settings.json");

    // This fault is set in the test's own process. Until it is reset below, only checks that do
    // not return early are used, so that later tests do not inherit it.
    gRenameFault = RenameFault::fail;
    try {
        store.set(settingsKey::selectedMode, std::string("normal"));
        ADD_FAILURE() << "expected SettingsError";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.kind(), SettingsError::Kind::io);
        EXPECT_THAT(error.what(), HasSubstr((dir.path() / "settings.json").string()));
        EXPECT_THAT(error.what(), HasSubstr(std::strerror(EIO)));
    }
    gRenameFault = RenameFault::none;

    // The failed save must undo nothing in memory and must remove its temporary file, so the
    // folder holds just the old settings.json.
    EXPECT_EQ(store.string(settingsKey::selectedMode), "normal");  // kept for this run
    EXPECT_EQ(readFile(dir.path() / "settings.json"), before);
    EXPECT_EQ(filesIn(dir.path()), std::vector<fs::path>{"settings.json"});
}

// Root ignores folder permissions, so the read-only checks run as an unprivileged user.
int asUnprivileged(const std::function<int()>& body) {
    return inChild([&] {
        // The group is changed first, because after setuid the process would no longer have the
        // right to do it. 99 is reserved for failing to switch, so bodies must not return it. A
        // run that is not root already lacks the privilege and goes straight to the body.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return 99;
        }
        return body();
    });
}

TEST(SettingsStoreReadOnly, WritesFailWithAClearErrorAndReadsStillWork) {
    test::TemporaryDirectory dir;
    const fs::path folder = dir.path() / "zelvo";
    fs::create_directory(folder);
    writeFile(folder / "settings.json", R"({"wakePhrases": ["Ann"]})");
    // Others may enter the test folder, so the unprivileged child can reach the settings. Nobody
    // may write in the inner folder, so no temporary file can be made there, while the file itself
    // stays readable.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(folder / "settings.json",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const int status = asUnprivileged([&] {
        JsonSettingsStore store(folder);
        if (store.stringArray(settingsKey::wakePhrases) != std::vector<std::string>{"Ann"}) {
            return 1;
        }
        try {
            store.set(settingsKey::wakePhrases, std::vector<std::string>{"Bob"});
            return 2;
        } catch (const SettingsError& error) {
            const std::string text = error.what();
            // The message has to name the folder and give the system's reason. Code 3 means one of
            // the two was missing; 1 is a failed read, 2 a save that succeeded, 4 a new value that
            // was not kept in memory.
            if (text.find(folder.string()) == std::string::npos ||
                text.find(std::strerror(EACCES)) == std::string::npos) {
                return 3;
            }
        }
        return store.stringArray(settingsKey::wakePhrases) == std::vector<std::string>{"Bob"} ? 0 : 4;
    });
    ASSERT_NE(status, 99) << "cannot drop privileges";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(folder / "settings.json"), R"({"wakePhrases": ["Ann"]})");
}

TEST(SettingsStoreReadOnly, ACorruptFileThatCannotBeMovedIsNeverOverwritten) {
    test::TemporaryDirectory dir;
    const fs::path folder = dir.path() / "zelvo";
    fs::create_directory(folder);
    writeFile(folder / "settings.json", "{broken");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Renaming a file needs write permission on its folder, not on the file. Without it the
    // damaged file cannot be moved aside, and a save must fail rather than put new settings in its
    // place.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    fs::permissions(folder / "settings.json", fs::perms::owner_read | fs::perms::others_read);

    const int status = asUnprivileged([&] {
        JsonSettingsStore store(folder);
        // The note has to be there although no copy could be made, and nothing of the broken file
        // may be loaded.
        if (!store.recoveryNote() || store.contains(settingsKey::wakePhrases)) {
            return 1;
        }
        try {
            store.set(settingsKey::wakePhrase, std::string("Bob"));
            return 2;
        } catch (const SettingsError&) {
        }
        return 0;
    });
    ASSERT_NE(status, 99) << "cannot drop privileges";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(folder / "settings.json"), "{broken");
    EXPECT_TRUE(corruptCopies(folder).empty());
}

TEST(SettingsStoreReadOnly, AnUnreadableFileIsNeverOverwritten) {
    test::TemporaryDirectory dir;
    const fs::path folder = dir.path() / "zelvo";
    fs::create_directory(folder);
    writeFile(folder / "settings.json", R"({"wakePhrase": "Ann"})");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::all);  // writable by anyone, but the file is not readable
    // Replacing a file by rename needs no right to read it, and the folder allows the rename. The
    // refusal must therefore come from the store, which remembers that it could not read what is
    // there.
    fs::permissions(folder / "settings.json", fs::perms::none);

    const int status = asUnprivileged([&] {
        JsonSettingsStore store(folder);
        if (!store.recoveryNote()) {
            return 1;
        }
        try {
            store.set(settingsKey::wakePhrase, std::string("Bob"));
            return 2;
        } catch (const SettingsError&) {
        }
        return 0;
    });
    ASSERT_NE(status, 99) << "cannot drop privileges";
    EXPECT_EQ(status, 0);
    // When the test does not run as root, its own user cannot read the file either until this
    // right is given back.
    fs::permissions(folder / "settings.json", fs::perms::owner_read);
    EXPECT_EQ(readFile(folder / "settings.json"), R"({"wakePhrase": "Ann"})");
}

TEST(SettingsDirectory, FollowsXdgConfigHomeOnlyWhenAbsolute) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // The text is copied at once, because a later setenv or unsetenv may invalidate what getenv
    // returned. After that the old pointers serve only to tell a variable that was unset from one
    // that was empty.
    const std::string savedConfig = oldConfig ? oldConfig : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    ::setenv("HOME", "/home/ann", 1);
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(defaultSettingsDirectory(), fs::path("/tmp/cfg/zelvo"));
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks, so the
    // result is the same as with the variable unset.
    EXPECT_EQ(defaultSettingsDirectory(), fs::path("/home/ann/.config/zelvo"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(defaultSettingsDirectory(), fs::path("/home/ann/.config/zelvo"));

    oldConfig ? ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    oldHome ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}

TEST(SingleInstance, ASecondInstanceIsRefusedUntilTheFirstEnds) {
    test::TemporaryDirectory dir;
    const fs::path folder = dir.path() / "zelvo";
    // acquire returns an object that holds the lock for as long as it lives, or throws. The result
    // must be kept: a discarded one frees the lock again at once.
    auto first = SingleInstanceLock::acquire(folder);
    ASSERT_NE(first, nullptr);
    try {
        // The second attempt comes from the same process on purpose. A lock that belongs to the
        // process, as fcntl's record locks do, would let it through.
        SingleInstanceLock::acquire(folder);
        ADD_FAILURE() << "second instance was not refused";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.kind(), SettingsError::Kind::alreadyRunning);
        EXPECT_STREQ(error.what(), "Zelvo is already running.");
    }
    // Another process is refused too.
    EXPECT_EQ(inChild([&] {
                  try {
                      SingleInstanceLock::acquire(folder);
                      return 1;
                  } catch (const SettingsError& error) {
                      return error.kind() == SettingsError::Kind::alreadyRunning ? 0 : 2;
                  }
              }),
              0);
    // Destroying the object frees the lock, so the next acquire succeeds without the process
    // having to end.
    first.reset();
    EXPECT_NE(SingleInstanceLock::acquire(folder), nullptr);
}

TEST(SingleInstance, ALockHeldByACrashedProcessIsFree) {
    test::TemporaryDirectory dir;
    EXPECT_EQ(inChild([&] {
                  // SIGKILL leaves no chance for destructors, so the lock file may stay behind.
                  // The lock must end with the process and not depend on whether that file exists.
                  auto lock = SingleInstanceLock::acquire(dir.path());
                  ::kill(::getpid(), SIGKILL);
                  return 0;
              }),
              128 + SIGKILL);
    EXPECT_NE(SingleInstanceLock::acquire(dir.path()), nullptr);
}

// Whoever takes the lock next, in this process or in another one, with the same runtime folder,
// with none, or with another one: all must be refused.
int secondInstancesAreRefused(const fs::path& folder, const std::vector<std::optional<fs::path>>& runtimes) {
    // The caller must already hold the lock. Codes: 20 means this process got a second lock and 21
    // that it failed for another reason; 31 and 32 say the same of a child process, as 30 plus the
    // child's 1 or 2.
    for (const auto& otherRuntime : runtimes) {
        try {
            SingleInstanceLock::acquire(folder, otherRuntime);
            return 20;
        } catch (const SettingsError& error) {
            if (error.kind() != SettingsError::Kind::alreadyRunning) {
                return 21;
            }
        }
        const int other = inChild([&] {
            try {
                SingleInstanceLock::acquire(folder, otherRuntime);
                return 1;
            } catch (const SettingsError& error) {
                return error.kind() == SettingsError::Kind::alreadyRunning ? 0 : 2;
            }
        });
        if (other != 0) {
            return 30 + other;
        }
    }
    return 0;
}

// A runtime folder as the session gives it: the user's own, mode 0700.
fs::path makeRuntimeFolder(const fs::path& parent, const char* name, fs::perms perms = fs::perms::owner_all) {
    const fs::path folder = parent / name;
    fs::create_directory(folder);
    // The mode create_directory gives depends on the umask, so the permissions are set explicitly.
    fs::permissions(folder, perms);
    // 65534 is the user asUnprivileged switches to. Without the change of owner the folder would
    // belong to root, and the child could not use it as its own runtime folder.
    if (::geteuid() == 0 && ::chown(folder.c_str(), 65534, 65534) != 0) {
        // An ASSERT can be used only in a function that returns void, so a failure here is
        // reported by throwing, which GoogleTest turns into a failed test.
        throw std::runtime_error("chown failed");
    }
    return folder;
}

enum class Runtime { privateFolder, none, othersMayEnter, relative };

struct ReadOnlyLockCase {
    const char* name;
    bool lockFileExists;  // left by an earlier run, before the folder became read-only
    Runtime runtime;
    // Whether a lock file is expected to appear in the runtime folder. Where this is false the
    // lock must still be held and a second instance refused.
    bool runtimeLockUsed;
};

class SingleInstanceReadOnly : public ::testing::TestWithParam<ReadOnlyLockCase> {};

// A read-only settings folder never stops Zelvo, and never lets a second one start.
TEST_P(SingleInstanceReadOnly, TheLockIsHeldAndASecondInstanceRefused) {
    test::TemporaryDirectory dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path folder = dir.path() / "zelvo";
    fs::create_directory(folder);
    writeFile(folder / "settings.json", R"({"wakePhrases": ["Ann"]})");
    if (GetParam().lockFileExists) {
        // Taking the lock and dropping it at once leaves zelvo.lock behind, as an earlier run
        // would. It is then made read-only for its owner and, under root, given to the user the
        // child will run as.
        SingleInstanceLock::acquire(folder, std::nullopt).reset();
        fs::permissions(folder / "zelvo.lock", fs::perms::owner_read);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown((folder / "zelvo.lock").c_str(), 65534, 65534), 0);
        }
    }
    // This has to come after the lock file is made, since from here on the folder takes no new
    // entries.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    std::optional<fs::path> runtime;
    switch (GetParam().runtime) {
        case Runtime::privateFolder:
            runtime = makeRuntimeFolder(dir.path(), "runtime");
            break;
        case Runtime::othersMayEnter:
            runtime =
                makeRuntimeFolder(dir.path(), "runtime",
                                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            break;
        case Runtime::relative:
            // Counted from the working directory, not from the test folder. No such folder is made
            // here, and the lock has to be held without it.
            runtime = fs::path("runtime");
            break;
        case Runtime::none:
            break;
    }
    // The first instance is not told about this folder. It is offered to later ones, to show that
    // a different runtime folder does not let them past the lock.
    const fs::path otherRuntime = makeRuntimeFolder(dir.path(), "other-runtime");

    // Everything happens in one child because the lock must stay held while the others try: the
    // lock variable lives until the body returns. Code 10 means the first lock was refused, 11
    // that the settings could not be read.
    const int status = asUnprivileged([&] {
        std::unique_ptr<SingleInstanceLock> lock;
        try {
            lock = SingleInstanceLock::acquire(folder, runtime);
        } catch (const SettingsError&) {
            return 10;
        }
        if (const int refused = secondInstancesAreRefused(folder, {runtime, std::nullopt, otherRuntime});
            refused != 0) {
            return refused;
        }
        // Reads still work beside the lock.
        return JsonSettingsStore(folder).stringArray(settingsKey::wakePhrases) ==
                       std::vector<std::string>{"Ann"}
                   ? 0
                   : 11;
    });
    ASSERT_NE(status, 99) << "cannot drop privileges";
    EXPECT_EQ(status, 0);
    // The settings folder must look as before: no lock file added where there was none, and an
    // earlier one not deleted.
    EXPECT_EQ(fs::exists(folder / "zelvo.lock"), GetParam().lockFileExists);
    // Only these two kinds made a folder, so only here can runtime be opened and its files
    // counted.
    if (GetParam().runtime == Runtime::privateFolder || GetParam().runtime == Runtime::othersMayEnter) {
        EXPECT_EQ(filesIn(*runtime).size(), GetParam().runtimeLockUsed ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleInstanceReadOnly,
    ::testing::Values(ReadOnlyLockCase{"noLockFileRuntimeFolder", false, Runtime::privateFolder, true},
                      ReadOnlyLockCase{"noLockFileNoRuntimeFolder", false, Runtime::none, false},
                      ReadOnlyLockCase{"noLockFileRuntimeFolderOthersMayEnter", false,
                                       Runtime::othersMayEnter, false},
                      ReadOnlyLockCase{"noLockFileRelativeRuntimeFolder", false, Runtime::relative, false},
                      ReadOnlyLockCase{"lockFileLeftBehind", true, Runtime::privateFolder, false},
                      ReadOnlyLockCase{"lockFileLeftBehindNoRuntimeFolder", true, Runtime::none, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SingleInstance, AFolderThatCannotBeMadeUsesTheRuntimeFolder) {
    test::TemporaryDirectory dir;
    writeFile(dir.path() / "file", "x");
    // A folder cannot be made below a regular file, not even by root, so this test needs no
    // unprivileged child.
    const fs::path folder = dir.path() / "file" / "zelvo";
    try {
        // Without a runtime folder this is a plain io error, unlike a read-only settings folder,
        // where the lock can still be held without one.
        SingleInstanceLock::acquire(folder, std::nullopt);
        ADD_FAILURE() << "expected SettingsError";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.kind(), SettingsError::Kind::io);
        EXPECT_THAT(error.what(), HasSubstr((dir.path() / "file").string()));
    }
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    auto lock = SingleInstanceLock::acquire(folder, runtime);
    ASSERT_NE(lock, nullptr);
    // The lock for the settings folder is now one file in the runtime folder. Locks of different
    // settings folders share that place, so they must not collide, as the last check shows.
    EXPECT_EQ(filesIn(runtime).size(), 1u);
    try {
        SingleInstanceLock::acquire(folder, runtime);
        ADD_FAILURE() << "second instance was not refused";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.kind(), SettingsError::Kind::alreadyRunning);
    }
    // Another settings folder is another Zelvo.
    EXPECT_NE(SingleInstanceLock::acquire(dir.path() / "file" / "other", runtime), nullptr);
}

}  // namespace
