// SPDX-License-Identifier: Apache-2.0
#include "airpods/airpods_controller.h"
#include "airpods/helper_process.h"
#include "airpods/helper_text.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temporary_directory.h"

namespace zelvo {

// Checks AirPodsController in two ways: its pure rules (exit lines, error mapping, helper path) by
// direct calls, and its process handling by running small shell scripts as fake helpers. A typical
// process test writes a script into m_dir, builds a controller with its own time limits, calls
// run, setMode or prepareBluetoothPermission, and then examines the result and the files left
// behind. Script and test talk through files such as args.txt, which holds the latest run's
// arguments, and pid lists. PrintTo must stay in zelvo beside AppError, because GoogleTest finds
// it by argument-dependent lookup.
void PrintTo(const AppError& error, std::ostream* os) {
    *os << "AppError(" << static_cast<int>(error.kind()) << ", \"" << error.payload() << "\")";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// ---- pure rules -------------------------------------------------------------------------

struct ExitCodeCase {
    const char* name;
    std::string text;
    // Empty when the text has no usable exit line, which callers must be able to tell apart from a
    // code of 0.
    std::optional<std::int32_t> expected;
};

class ParseExitCodeTest : public testing::TestWithParam<ExitCodeCase> {};

TEST_P(ParseExitCodeTest, TakesOnlyTheLastExitLine) {
    EXPECT_EQ(AirPodsController::parseExitCode(GetParam().text), GetParam().expected);
}

// The last line that starts with the prefix is chosen first and its number read afterwards. So
// "EXIT_CODE=0" followed by "EXIT_CODE=5x" gives nothing, not 0, while an indented exit line is no
// candidate and leaves the earlier 4 in force. The smallest value is written as -2147483647 - 1
// because the literal 2147483648 does not fit in an int.
const ExitCodeCase kExitCodeCases[] = {
    {"Plain", "anc\n\nEXIT_CODE=0\n", 0},
    {"LastOfTwoWins", "EXIT_CODE=0\nmore\nEXIT_CODE=3", 3},
    {"InvalidLastHidesValidEarlier", "EXIT_CODE=0\nEXIT_CODE=5x", std::nullopt},
    {"Negative", "EXIT_CODE=-12", -12},
    {"PlusSign", "EXIT_CODE=+7", 7},
    {"LeadingZeros", "EXIT_CODE=0004", 4},
    {"Int32Max", "EXIT_CODE=2147483647", 2147483647},
    {"Int32Min", "EXIT_CODE=-2147483648", -2147483647 - 1},
    {"AboveInt32", "EXIT_CODE=2147483648", std::nullopt},
    {"BelowInt32", "EXIT_CODE=-2147483649", std::nullopt},
    {"HugeNumber", "EXIT_CODE=99999999999999999999999999", std::nullopt},
    {"Empty", "EXIT_CODE=", std::nullopt},
    {"SignOnly", "EXIT_CODE=-", std::nullopt},
    {"TrailingSpace", "EXIT_CODE=1 ", std::nullopt},
    {"LeadingSpaceInsideNumber", "EXIT_CODE= 1", std::nullopt},
    {"IndentedLineIsNoExitLine", "EXIT_CODE=4\n  EXIT_CODE=1", 4},
    {"LowerCasePrefixIsNoExitLine", "exit_code=1", std::nullopt},
    {"CrLfBreaks", "x\r\nEXIT_CODE=6\r\n", 6},
    {"NoExitLine", "anc\nnormal", std::nullopt},
    {"NothingAtAll", "", std::nullopt},
};

// The name becomes part of the test's name, so GoogleTest needs it unique within the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ParseExitCodeTest, testing::ValuesIn(kExitCodeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MappedErrorTest, TwoIsNotPairedSevenNotConnectedEverythingElseCarriesTheOutput) {
    EXPECT_EQ(AirPodsController::mappedError({2, "No AirPods-like devices found."}),
              AppError::airPodsNotPaired());
    EXPECT_EQ(AirPodsController::mappedError({7, "Target AirPods are not connected"}),
              AppError::airPodsNotConnected());
    // 8 is left out of this list because it has a mapping of its own. The text has two lines to
    // show that the output is carried whole, not cut to its first line.
    for (const std::int32_t status : {1, 3, 4, 5, 6, -1, 137}) {
        EXPECT_EQ(AirPodsController::mappedError({status, "line one\nline two"}),
                  AppError::helperFailed("line one\nline two"))
            << status;
    }
}

TEST(MappedErrorTest, EightIsBluetoothUnavailableWithTheHelpersLine) {
    EXPECT_EQ(
        AirPodsController::mappedError({8, "Cannot connect to the system D-Bus: No such file or directory"}),
        AppError::bluetoothUnavailable("Cannot connect to the system D-Bus: No such file or directory"));
    // An empty line stays empty here; the sentence with the exit status is made up only for the
    // helperFailed kind.
    EXPECT_EQ(AirPodsController::mappedError({8, ""}), AppError::bluetoothUnavailable(""));
}

TEST(MappedErrorTest, SilentFailureStillExplainsItself) {
    EXPECT_EQ(AirPodsController::mappedError({137, ""}),
              AppError::helperFailed("AirPods helper failed with exit status 137."));
}

TEST(AirPodsControllerPathTest, HelperSitsInLibexecBesideTheExecutable) {
    // The link leads to the running test program, so a binary at /b/bin/t expects
    // /b/libexec/zelvo/tolvane: two parents up, then down into libexec.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(AirPodsController::defaultHelperPath(),
              exe.parent_path().parent_path() / "libexec/zelvo/tolvane");
    EXPECT_EQ(AirPodsController().helperPath(), AirPodsController::defaultHelperPath());
}

struct BesideCase {
    const char* name;
    fs::path executable;
    // Empty when no path may be derived from the executable.
    fs::path helper;
};

class HelperPathBesideTest : public testing::TestWithParam<BesideCase> {};

TEST_P(HelperPathBesideTest, OnlyAnAbsoluteExecutableGivesAPath) {
    EXPECT_EQ(AirPodsController::helperPathBeside(GetParam().executable), GetParam().helper);
}

// Comparing fs::path values is purely lexical, so the dot-dot case passes only if the result is
// normalised: /opt/z/bin/../libexec/zelvo/tolvane would name the same file and still fail. The
// last three cases have no absolute executable and must give an empty path instead of one that
// depends on the working folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelperPathBesideTest,
    testing::Values(BesideCase{"Installed", "/usr/bin/zelvo", "/usr/libexec/zelvo/tolvane"},
                    BesideCase{"DotDotInPath", "/opt/z/bin/../bin/zelvo", "/opt/z/libexec/zelvo/tolvane"},
                    BesideCase{"Unknown", "", ""}, BesideCase{"BareName", "zelvo", ""},
                    BesideCase{"Relative", "bin/zelvo", ""}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- runs of fake helpers ---------------------------------------------------------------

// "zelvo-" + a version-4 UUID in upper-case hexadecimal (8-4-4-4-12) + ".log".
bool isReportFileName(const std::string& name) {
    const std::string prefix = "zelvo-";
    const std::string suffix = ".log";
    // The length must be exactly 6 + 36 + 4 = 46. Checking it first is what makes the substr and
    // the fixed indices below valid.
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string uuid = name.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens after 8, 4, 4 and 4 digits fall at indices 8, 13, 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        // At a hyphen position anything else is refused; elsewhere anything but 0-9 and A-F is, so
        // a lower-case UUID fails.
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth and holds
    // the variant, whose top bits are 10, which leaves 8, 9, A and B.
    return uuid[14] == '4' && (uuid[19] == '8' || uuid[19] == '9' || uuid[19] == 'A' || uuid[19] == 'B');
}

// Each test gets a private folder with its fake helpers; their output files go to out/.
class HelperRunTest : public testing::Test {
protected:
    void SetUp() override {
        // Starts out empty, so whatever outDirIsEmpty finds later was left there by a run.
        fs::create_directory(outDir());
        fs::permissions(outDir(), fs::perms::owner_all);  // only a private folder takes the report
    }

    fs::path outDir() const { return m_dir / "out"; }

    // A /bin/sh helper: $out is the path after --output-file, and every argument is written,
    // one per line, to args.txt; then the body runs.
    fs::path writeHelper(const std::string& body, const std::string& name = "tolvane") {
        const fs::path path = m_dir / name;
        std::ofstream script(path);
        // The prologue empties args.txt first, so it describes only the newest run. prev trails
        // one argument behind: with "anc --output-file /x" the third pass sees prev equal to
        // --output-file and sets out to /x. The path of m_dir stands in single quotes, so it must
        // not contain one itself.
        script << "#!/bin/sh\n"
                  "out=''; prev=''\n"
                  ": > '"
               << (m_dir / "args.txt").string()
               << "'\n"
                  "for a in \"$@\"; do\n"
                  "  printf '%s\\n' \"$a\" >> '"
               << (m_dir / "args.txt").string()
               << "'\n"
                  "  [ \"$prev\" = --output-file ] && out=$a\n"
                  "  prev=$a\n"
                  "done\n"
               << body << "\n";
        // Closed before anyone runs it: the text must be flushed, and Linux refuses to execute a
        // file that is still open for writing (ETXTBSY).
        script.close();
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // timeout limits the whole run; grace is the time a helper gets between SIGTERM and SIGKILL.
    // The defaults are generous, so tests about neither do not fail on a slow machine.
    AirPodsController controller(const fs::path& helper, std::chrono::milliseconds timeout = 10s,
                                 std::chrono::milliseconds grace = 2s) const {
        AirPodsController::Options options;
        options.timeout = timeout;
        options.terminationGrace = grace;
        // Sends the reports to a folder the test owns. Tests of the default folder construct
        // AirPodsController without options instead.
        options.outputDirectory = outDir();
        return AirPodsController(helper, options);
    }

    // Index 0 is the command word, 1 is --output-file and 2 the report's path. The result is empty
    // if no helper has started, so callers check the size or use at().
    std::vector<std::string> recordedArguments() const {
        std::ifstream in(m_dir / "args.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    bool outDirIsEmpty() const { return fs::is_empty(outDir()); }

    test::TemporaryDirectory m_dir{"airpods-test"};
};

TEST_F(HelperRunTest, PassesTheModeAndAFreshUpperCaseUuidFile) {
    // The doubled backslashes reach the shell as \n, which its printf turns into line breaks. $out
    // comes from the prologue of writeHelper.
    const auto helper = writeHelper("printf 'After: ok\\n\\nEXIT_CODE=0\\n' >> \"$out\"");
    controller(helper).setMode(ListeningMode::transparency);
    const auto args = recordedArguments();
    // An ASSERT, because the indexing below would be undefined with fewer arguments.
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "transparency");
    EXPECT_EQ(args[1], "--output-file");
    EXPECT_EQ(fs::path(args[2]).parent_path(), outDir());
    EXPECT_TRUE(isReportFileName(fs::path(args[2]).filename().string())) << args[2];
    EXPECT_FALSE(fs::exists(args[2])) << "the output file is read and removed";
    EXPECT_TRUE(outDirIsEmpty());
}

TEST_F(HelperRunTest, EveryRunHasItsOwnFile) {
    const auto helper = writeHelper("printf 'EXIT_CODE=0\\n' >> \"$out\"");
    // One controller serves both runs, so the fresh name has to come from the run and not from the
    // construction.
    auto ctl = controller(helper);
    ctl.run({"anc"});
    // Copied before the second run, whose script empties args.txt.
    const std::string first = recordedArguments().at(2);
    ctl.run({"anc"});
    EXPECT_NE(recordedArguments().at(2), first);
}

TEST_F(HelperRunTest, PermissionRunReadsTheModeAndDropsEmptyAndExitLines) {
    const auto helper = writeHelper(
        "printf 'Resolved peer with selector classicPeer -> SimulatedPeer\\nanc\\n\\nEXIT_CODE=0\\n' >> "
        "\"$out\"");
    auto ctl = controller(helper);
    const CommandResult result = ctl.run({"request-permission"});
    // Four lines go in and two come out: the blank line and the exit line are dropped. The first
    // line is no mode word, so the permission run below has to find "anc" in the second.
    EXPECT_EQ(result, (CommandResult{0, "Resolved peer with selector classicPeer -> SimulatedPeer\nanc"}));
    EXPECT_EQ(ctl.prepareBluetoothPermission(), ListeningMode::anc);
    EXPECT_EQ(recordedArguments().at(0), "request-permission");
}

struct StatusCase {
    const char* name;
    // It is pasted between single quotes as the printf format, so a quote or a percent sign in it
    // would change the script.
    std::string report;  // printf format written to the output file
    int exitCode;        // the helper process's own exit status
    std::int32_t expectedStatus;
};

// The parameter comes from WithParamInterface because HelperRunTest is already a testing::Test;
// TestWithParam would bring in a second one.
class HelperStatusTest : public HelperRunTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(HelperStatusTest, StatusComesFromTheLastExitLineElseTheProcess) {
    const auto helper = writeHelper("printf '" + GetParam().report + "' >> \"$out\"\nexit " +
                                    std::to_string(GetParam().exitCode));
    EXPECT_EQ(controller(helper).run({"anc"}).status, GetParam().expectedStatus);
}

// In BadLastExitLineFallsBackToProcess the last exit line reads 12abc, which is no number. The
// status is then the process's 9, not the 0 of the earlier line. EmptyReport does create the file,
// with nothing in it.
const StatusCase kStatusCases[] = {
    {"ExitLineOverridesProcess", "x\\n\\nEXIT_CODE=7\\n", 0, 7},
    {"LaterExitLineWins", "EXIT_CODE=0\\nretry\\nEXIT_CODE=3\\n", 0, 3},
    {"BadLastExitLineFallsBackToProcess", "EXIT_CODE=0\\nEXIT_CODE=12abc\\n", 9, 9},
    {"NoExitLineUsesProcess", "half a report\\n", 5, 5},
    {"EmptyReport", "", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, HelperStatusTest, testing::ValuesIn(kStatusCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(HelperRunTest, NotConnectedAndFailuresMapForBothOperations) {
    struct Case {
        int code;
        std::optional<AppError> expected;
    };
    const std::string report = "Target AirPods are not connected: AirPods Pro [AA:BB]";
    // The three runs print the same text and differ only in the code: 7 and 2 have errors without
    // a payload, while 4 carries the text, stripped of its blank and exit lines.
    for (const Case& c : {Case{7, AppError::airPodsNotConnected()}, Case{2, AppError::airPodsNotPaired()},
                          Case{4, AppError::helperFailed(report)}}) {
        // The script itself ends with 0, so the code under test can come only from the exit line.
        // Each round overwrites the same helper file.
        const auto helper = writeHelper("printf '" + report + "\\n\\nEXIT_CODE=" + std::to_string(c.code) +
                                        "\\n' >> \"$out\"");
        auto ctl = controller(helper);
        try {
            ctl.setMode(ListeningMode::anc);
            ADD_FAILURE() << "setMode succeeded with " << c.code;
        } catch (const AppError& error) {
            EXPECT_EQ(error, *c.expected) << c.code;
        }
        try {
            ctl.prepareBluetoothPermission();
            ADD_FAILURE() << "prepareBluetoothPermission succeeded with " << c.code;
        } catch (const AppError& error) {
            EXPECT_EQ(error, *c.expected) << c.code;
        }
    }
}

TEST_F(HelperRunTest, WithoutAReportTheChatterIsTheOutput) {
    // A helper that never writes its file and ends normally.
    const auto helper = writeHelper("echo '  launched '\necho 'warning: something' >&2");
    auto ctl = controller(helper);
    const CommandResult result = ctl.run({"anc"});
    EXPECT_EQ(result.status, 0);
    // Only the whole text is trimmed, not each line.
    EXPECT_EQ(result.output, "launched \nwarning: something");
    // Setting a mode needs only status 0, while the permission run must also find a mode word in
    // the output; the same silent helper therefore passes here and fails below.
    EXPECT_NO_THROW(ctl.setMode(ListeningMode::anc));
    try {
        ctl.prepareBluetoothPermission();
        ADD_FAILURE() << "no mode line, yet a mode";
    } catch (const AppError& error) {
        EXPECT_EQ(error, AppError::unknownMode("launched \nwarning: something"));
    }
}

TEST_F(HelperRunTest, ReportComesBeforeChatterAndExitLinesAnywhereAreDropped) {
    // The chatter is written first but must come after the report in the result. The indentation
    // before "Before: x" goes because it opens the whole text, and the CRLF line ends leave no
    // carriage return behind.
    const auto helper = writeHelper(
        "echo 'stdout chatter'\n"
        "echo 'EXIT_CODE=99'\n"
        "printf '\\r\\n  Before: x\\r\\n\\r\\nanc\\n\\nEXIT_CODE=0\\n\\n' >> \"$out\"");
    const CommandResult result = controller(helper).run({"anc"});
    // The chatter's exit line is the last one in the combined text, so it decides.
    EXPECT_EQ(result, (CommandResult{99, "Before: x\nanc\nstdout chatter"}));
}

TEST_F(HelperRunTest, ReportThatIsNotUtf8CountsAsEmpty) {
    // The octal escapes are the bytes FF and FE, which cannot occur in UTF-8. They discard the
    // whole report, its valid exit line included, so the status is the process's 3 and not 0.
    const auto helper = writeHelper("printf 'anc\\n\\377\\376\\nEXIT_CODE=0\\n' >> \"$out\"\nexit 3");
    const CommandResult result = controller(helper).run({"request-permission"});
    EXPECT_EQ(result, (CommandResult{3, ""}));
}

TEST_F(HelperRunTest, ChattyHelperNeitherBlocksNorFloodsMemory) {
    // 24 MB of chatter, far more than a pipe holds, then a report.
    const auto helper = writeHelper(
        "yes 'chatter chatter chatter chatter chatter chatter chatter chatter' | head -c 24000000\n"
        "echo 'last chatter line'\n"
        "printf 'anc\\n\\nEXIT_CODE=0\\n' >> \"$out\"");
    const auto started = std::chrono::steady_clock::now();
    const CommandResult result = controller(helper, 30s).run({"request-permission"});
    // Shorter than the 30 s limit, so a helper that blocked on a full pipe would show up here or
    // as a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(result.status, 0);
    // The report stays in front of the chatter, and the kept part of the chatter must start with a
    // whole word, not with a fragment.
    EXPECT_TRUE(result.output.starts_with("anc\nchatter"));
    // The repeated line is 64 bytes with its line break and 24,000,000 is 375,000 times that, so
    // the last echo starts on a line of its own.
    EXPECT_TRUE(result.output.ends_with("\nlast chatter line"));
    // 9 << 20 is 9,437,184 bytes, well below the 24 million that were printed.
    EXPECT_LE(result.output.size(), 9u << 20) << "only the tail of the chatter is kept";
}

TEST_F(HelperRunTest, HugeReportKeepsItsTail) {
    // The repeated line has 28 bytes, so head stops 20 bytes into one. The line break that opens
    // the printf ends that fragment; without it the mode word would be glued to it and not be
    // found.
    const auto helper = writeHelper(
        "yes 'progress line of the report' | head -c 20000000 >> \"$out\"\n"
        "printf '\\ntransparency\\n\\nEXIT_CODE=0\\n' >> \"$out\"");
    auto ctl = controller(helper, 30s);
    EXPECT_EQ(ctl.prepareBluetoothPermission(), ListeningMode::transparency);
}

// Reads "pid pid..." that a helper wrote, for checking that nothing is left running.
std::vector<pid_t> readPids(const fs::path& file) {
    // A file that does not exist yet gives an empty list, which the test that ends the runs relies
    // on while it waits for the helper to start.
    std::ifstream in(file);
    std::vector<pid_t> pids;
    for (pid_t pid = 0; in >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// Gone, or a zombie waiting for init: either way no longer running.
bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    // The process is gone when its stat file cannot be opened or read.
    if (!std::getline(stat, content)) {
        return false;
    }
    // The state letter follows the command name, which stands in parentheses and may contain some
    // itself, hence the search from the end. In "123 (sh) S 1" the last one is at index 7 and the
    // state at 9. Z is a zombie and X a dead process.
    const auto close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z' &&
           content[close + 2] != 'X';
}

void expectNotRunning(const std::vector<pid_t>& pids) {
    // A child killed with its group may take a moment to be torn down by the kernel.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // One deadline of 5 s covers the whole list. A process that is already gone costs no wait, and
    // after the deadline the remaining ones are looked at without waiting.
    for (const pid_t pid : pids) {
        while (isRunning(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(isRunning(pid)) << pid;
    }
}

TEST_F(HelperRunTest, TimeOutEndsTheHelperAndWhatItStartedAndRemovesTheFile) {
    const fs::path pids = m_dir / "pids";
    // The report is written first so that there is a file to remove. $$ is the shell and $! its
    // sleep; the wait keeps the shell alive past the 300 ms limit.
    const auto helper = writeHelper("printf 'Before: x\\n' >> \"$out\"\nsleep 30 &\necho $$ $! > '" +
                                    pids.string() + "'\nwait");
    const auto started = std::chrono::steady_clock::now();
    try {
        controller(helper, 300ms).setMode(ListeningMode::anc);
        ADD_FAILURE() << "no time-out";
    } catch (const AppError& error) {
        EXPECT_EQ(error, AppError::helperTimedOut());
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, 300ms);
    // Far below the 30 s of the sleep, so passing means the run did not wait for it.
    EXPECT_LT(elapsed, 5s);
    EXPECT_TRUE(outDirIsEmpty()) << "the output file is removed";
    const auto pidList = readPids(pids);
    // Without this count an empty list would let the next check pass without looking at any
    // process.
    ASSERT_EQ(pidList.size(), 2u);
    expectNotRunning(pidList);
}

TEST_F(HelperRunTest, ChildLeftHoldingThePipeIsNotWaitedFor) {
    const fs::path pids = m_dir / "pids";
    // The sleep inherits the helper's output pipe and keeps it open after the shell has ended. A
    // reader that waited for end of file would be stuck for 30 s.
    const auto helper = writeHelper("sleep 30 &\necho $! > '" + pids.string() +
                                    "'\nprintf 'anc\\n\\nEXIT_CODE=0\\n' >> \"$out\"");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(controller(helper).run({"request-permission"}), (CommandResult{0, "anc"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Cleans up should the sleep still be there; the result of kill does not matter, since the
    // process may be gone already.
    for (const pid_t pid : readPids(pids)) {
        ::kill(pid, SIGKILL);
    }
}

TEST_F(HelperRunTest, HelperIgnoringTerminateIsKilledAfterTheGrace) {
    const fs::path pids = m_dir / "pids";
    // An ignored signal stays ignored in the programs the shell starts, so SIGTERM ends neither
    // the loop nor its sleeps and only SIGKILL is left.
    const auto helper = writeHelper("trap '' TERM\nprintf 'x\\n' >> \"$out\"\necho $$ > '" + pids.string() +
                                    "'\nwhile :; do sleep 0.05; done");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(controller(helper, 200ms, 300ms).run({"anc"}), AppError);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // 200 ms of time-out plus 300 ms of grace: ending earlier would mean that the helper did not
    // get its full grace.
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_TRUE(outDirIsEmpty());
    expectNotRunning(readPids(pids));
}

// Quitting ends a hung run at once, whatever the helper does with SIGTERM, together with what it
// started; runs asked for afterwards never start.
TEST_F(HelperRunTest, EndingTheRunsKillsAHungHelperAtOnce) {
    const struct {
        const char* name;
        std::string hang;
    } cases[] = {
        {"sleeping", "sleep 300"},
        {"ignoring SIGTERM", "trap '' TERM\nwhile :; do sleep 0.05; done"},
        {"with a child of its own", "sleep 301 &\necho $! >> \"$pids\"\nwait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pids = m_dir / "pids";
        // The scripts append to this file and the loop below waits for it to fill, so pids from
        // the previous case would end that wait before the new helper runs.
        fs::remove(pids);
        // The pid is recorded before the report is created and the hang begins, so the report must
        // also be gone at the end of each case.
        const auto helper =
            writeHelper("pids='" + pids.string() + "'\necho $$ >> \"$pids\"\n: > \"$out\"\n" + c.hang);
        // With 60 s of time-out and 2 s of grace, neither can explain a run that ends in under a
        // second.
        auto ctl = controller(helper, 60s, 2s);
        std::optional<std::chrono::steady_clock::duration> took;
        bool stopped = false;
        // setMode blocks, so it needs a thread of its own. Only Stopped is caught: any other
        // exception would leave the thread and terminate the test program.
        std::thread runner([&] {
            try {
                ctl.setMode(ListeningMode::anc);
            } catch (const helperprocess::Stopped&) {
                stopped = true;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (readPids(pids).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(50ms);  // the trap is set, the child started
        const auto asked = std::chrono::steady_clock::now();
        ctl.endRunningHelpers();
        // stopped is a plain bool, and the join is what makes reading it afterwards valid.
        runner.join();
        took = std::chrono::steady_clock::now() - asked;
        EXPECT_TRUE(stopped);
        EXPECT_LT(*took, 1s) << "no grace on quitting";
        expectNotRunning(readPids(pids));
        EXPECT_TRUE(outDirIsEmpty());

        // The prologue of every fake helper creates this file, so if it is still absent after the
        // next call, no script was started.
        fs::remove(m_dir / "args.txt");
        EXPECT_THROW(ctl.setMode(ListeningMode::anc), helperprocess::Stopped);
        EXPECT_FALSE(fs::exists(m_dir / "args.txt")) << "a run after the end was started";
    }
}

struct SignalCase {
    const char* name;
    std::string body;
    // The complete expected output, with the sentence about the signal as its last line.
    std::string output;
};

class HelperSignalTest : public HelperRunTest, public testing::WithParamInterface<SignalCase> {};

// The signal is named after whatever the helper said last, and the status is 128 + N.
TEST_P(HelperSignalTest, DeathBySignalIsSaidAfterTheLastLine) {
    auto ctl = controller(writeHelper(GetParam().body));
    const CommandResult result = ctl.run({"anc"});
    EXPECT_EQ(result.output, GetParam().output);
    // Killed, for example, gives 128 + 9 = 137. The signal number itself is checked through the
    // text.
    EXPECT_GT(result.status, 128);
    try {
        ctl.setMode(ListeningMode::normal);
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_EQ(error, AppError::helperFailed(GetParam().output));
    }
}

// Each script sends the signal to its own shell through $$. The last case fixes the order of all
// three sources: the report, then the chatter, then the sentence about the signal.
const SignalCase kSignalCases[] = {
    {"Killed", "kill -KILL $$", "AirPods helper was ended by signal 9 (SIGKILL, Killed)."},
    {"CrashAfterALine", "echo 'about to crash'\nkill -SEGV $$",
     "about to crash\nAirPods helper was ended by signal 11 (SIGSEGV, Segmentation fault)."},
    {"AbortAfterAReport", "printf 'Before: x\\n' >> \"$out\"\necho 'assertion failed' >&2\nkill -ABRT $$",
     "Before: x\nassertion failed\nAirPods helper was ended by signal 6 (SIGABRT, Aborted)."},
};

INSTANTIATE_TEST_SUITE_P(Cases, HelperSignalTest, testing::ValuesIn(kSignalCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct ChattyCase {
    const char* name;
    long bytes;
};

class ChattyFailureTest : public HelperRunTest, public testing::WithParamInterface<ChattyCase> {};

// A helper that prints a lot and fails: the message is the helper's last meaningful line and a
// count, a few hundred bytes however long the output, and the signal note stays last.
TEST_P(ChattyFailureTest, MessageIsBoundedWithTheLastMeaningfulLineFirst) {
    // A line has 45 bytes, so one million bytes end 10 bytes into a line; the bare echo finishes
    // it, and the message that follows starts on its own line.
    const std::string chatter = "yes 'progress progress progress progress progress' | head -c " +
                                std::to_string(GetParam().bytes) + "\necho\n";
    // Both ways of failing are tried because the sentence about the signal is appended after the
    // count and must survive the shortening.
    for (const bool signalled : {false, true}) {
        const auto helper =
            writeHelper(chatter + "echo 'Could not read current listening mode.' >&2\necho '----'\n" +
                        (signalled ? "kill -TERM $$" : "exit 5"));
        try {
            controller(helper, 60s).setMode(ListeningMode::anc);
            ADD_FAILURE() << "no failure";
        } catch (const AppError& error) {
            ASSERT_EQ(error.kind(), AppError::Kind::helperFailed);
            EXPECT_LE(error.payload().size(), 600u);
            EXPECT_LE(error.errorDescription().size(), 600u);
            // The helper prints "----" after this message. That line is only punctuation, so the
            // one before it has to be picked, and the parenthesis opens the count of the lines
            // left out.
            EXPECT_TRUE(error.payload().starts_with("Could not read current listening mode.\n("))
                << error.payload();
            EXPECT_THAT(error.payload(),
                        HasSubstr("more lines of the helper's output are on Zelvo's standard error"));
            // An equality, so that the sentence must be missing after a plain exit 5 as well as
            // present after the signal.
            EXPECT_EQ(error.payload().ends_with("(SIGTERM, Terminated)."), signalled) << error.payload();
        }
    }
    // A permission run whose output holds no mode: unknownMode, bounded the same way.
    const auto helper = writeHelper(chatter + "echo 'no mode here'\nprintf 'EXIT_CODE=0\\n' >> \"$out\"");
    try {
        controller(helper, 60s).prepareBluetoothPermission();
        ADD_FAILURE() << "no failure";
    } catch (const AppError& error) {
        ASSERT_EQ(error.kind(), AppError::Kind::unknownMode);
        EXPECT_LE(error.errorDescription().size(), 700u);
        // The exit line stands in the report and says 0, so this run fails only for want of a mode
        // word. The line shown is the last one the helper printed.
        EXPECT_TRUE(error.payload().starts_with("no mode here\n(")) << error.payload();
    }
}

// The larger case is about memory and time: 250 million bytes must be read within the 60 s limit
// and still give a message of the same size.
INSTANTIATE_TEST_SUITE_P(Cases, ChattyFailureTest,
                         testing::Values(ChattyCase{"OneMegabyte", 1'000'000},
                                         ChattyCase{"QuarterGigabyte", 250'000'000}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(BoundedMessageTest, ShortOutputStaysLongLinesAreElidedAtACharacter) {
    // Short output is returned as it is, with its line break and indentation.
    EXPECT_EQ(helpertext::boundedMessage("line one\n  line two"), "line one\n  line two");
    EXPECT_EQ(helpertext::boundedMessage(""), "");
    // 1000 Hangul syllables (3000 bytes) on one line: cut at a character, with an ellipsis.
    std::string korean;
    for (int i = 0; i < 1000; ++i) {
        korean += "\uAC00";
    }
    const std::string message = helpertext::boundedMessage(korean);
    // A syllable takes 3 bytes in UTF-8 and so does the ellipsis, so 240 bytes hold at most 79
    // syllables (237 bytes) and the ellipsis.
    EXPECT_LE(message.size(), 240u);
    EXPECT_TRUE(message.ends_with("\uAC00\u2026")) << message;
    EXPECT_TRUE(helpertext::isValidUtf8(message));
    // Only punctuation at the end: the line before it is the one shown.
    const std::string many = "a\nb\nc\nd\ne\nf\ng\nh\n";
    // There are 8 letters, the reason and 2 lines of punctuation, 11 in all; one is shown and 10
    // are counted.
    EXPECT_EQ(helpertext::boundedMessage(many + "reason\n}\n---"),
              "reason\n(10 more lines of the helper's output are on Zelvo's standard error.)");
    // No line here has a letter or digit, so the very last one is shown after all. Only the first
    // four characters are compared, which leaves the count out.
    EXPECT_EQ(helpertext::boundedMessage("}\n]\n)\n-\n-\n-\n-\n-\n---").substr(0, 4), "---\n");
}

// The banner draws the helper's words: a bidirectional override or isolate in them must not
// reverse the rest of the message, short or elided.
TEST(BoundedMessageTest, BidirectionalControlsAreShownEscaped) {
    const struct {
        std::string output;
        std::string shown;
    } cases[] = {
        {"Pods \u202eTON detcennoc", "Pods \\u202eTON detcennoc"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069",
         "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {"\u05e9\u05dc\u05d5\u05dd \u200f", "\u05e9\u05dc\u05d5\u05dd \u200f"},  // Hebrew and its mark stay
        {"a\nb\nc\nd\ne\nf\ng\nh\nlast \u2067x",
         "last \\u2067x\n(8 more lines of the helper's output are on Zelvo's standard error.)"},
    };
    // The last case has 9 lines, so one is shown and 8 are counted, and its isolate is escaped all
    // the same. The right-to-left mark in the Hebrew case is kept, whereas the standard error copy
    // tested next escapes it.
    for (const auto& c : cases) {
        EXPECT_EQ(helpertext::boundedMessage(c.output), c.shown) << c.output;
    }
}

// Zelvo's standard error copy of a failed run goes to a terminal or a journal: the helper's
// words can neither drive the terminal (escape sequences, OSC titles) nor reorder the line.
TEST_F(HelperRunTest, TheStandardErrorCopyOfAFailedRunIsEscaped) {
    const struct {
        std::string raw;
        std::string shown;
    } pieces[] = {
        {"\x1b[31mred", "\\x1b[31mred"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\u009b2J", "\\u009b2J"},                        // the one-character CSI
        {"Pods \u202eTON", "Pods \\u202eTON"},            // an override
        {"\u200e\u200f\u061c", "\\u200e\\u200f\\u061c"},  // the marks
        {"민수 AirPods", "민수 AirPods"},
    };
    std::string report;
    std::string expected;
    // Both texts are built in the same order, so one comparison covers all pieces and the line
    // breaks between them.
    for (const auto& piece : pieces) {
        report += piece.raw + "\n";
        expected += piece.shown + "\n";
    }
    const fs::path reportFile = m_dir / "report.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the helper reads it. Going through cat keeps the shell's printf from
    // interpreting the raw text.
    std::ofstream(reportFile) << report << "\nEXIT_CODE=5\n";
    const auto helper = writeHelper("cat '" + reportFile.string() + "' >> \"$out\"\nexit 5");
    // Redirects this process's standard error until GetCapturedStderr, so the run in between must
    // not let an exception escape; EXPECT_THROW takes care of that.
    testing::internal::CaptureStderr();
    EXPECT_THROW(controller(helper).setMode(ListeningMode::anc), AppError);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_THAT(logged, HasSubstr("status 5:\n" + expected)) << logged;
    // The escaped text being present does not prove the raw bytes are absent, so the whole log is
    // searched for them, not only the copied report.
    for (const char* raw : {"\x1b", "\x07", "\u009b", "\u202e", "\u200e", "\u200f", "\u061c"}) {
        EXPECT_EQ(logged.find(raw), std::string::npos) << logged;
    }
}

TEST_F(HelperRunTest, MissingHelperIsHelperMissingWithItsPath) {
    const fs::path absent = m_dir / "libexec/zelvo/tolvane";
    try {
        controller(absent).setMode(ListeningMode::anc);
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_EQ(error, AppError::helperMissing(absent.string()));
    }
    EXPECT_TRUE(outDirIsEmpty());
}

// When Zelvo cannot tell where it lives, nothing found from the working folder is started, even
// where the helper would sit relative to it.
TEST_F(HelperRunTest, UnknownOrRelativeHelperIsNeverStarted) {
    const fs::path marker = m_dir / "started";
    // The marker is the first thing the body makes, so it exists if any copy of the script has run
    // at all.
    const auto helper = writeHelper(": > '" + marker.string() + "'; printf 'EXIT_CODE=0\\n' >> \"$out\"");
    fs::create_directories(m_dir / "libexec/zelvo");
    // The copy keeps the execute permission, so it could really be started; only the controller's
    // refusal prevents it.
    fs::copy_file(helper, m_dir / "libexec/zelvo/tolvane");
    fs::create_directory(m_dir / "bin");
    const fs::path previous = fs::current_path();
    // From bin, both relative paths below lead to a working helper. The folder belongs to the
    // whole process, which is why the previous one is put back before the final checks.
    fs::current_path(m_dir / "bin");
    for (const fs::path& path : {AirPodsController::helperPathBeside({}),
                                 fs::path("../libexec/zelvo/tolvane"), fs::path("../tolvane")}) {
        try {
            controller(path).setMode(ListeningMode::anc);
            ADD_FAILURE() << path;
        } catch (const AppError& error) {
            EXPECT_EQ(error.kind(), AppError::Kind::helperMissing) << path;
        }
    }
    fs::current_path(previous);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(outDirIsEmpty());
}

TEST_F(HelperRunTest, HelperThatCannotStartIsThePlatformError) {
    const auto helper = writeHelper("exit 0");
    fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() == 0) {
        // root may execute nothing without an x bit either; a directory fails for everyone.
        fs::remove(helper);
        fs::create_directory(helper);
    }
    try {
        controller(helper).run({"anc"});
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        // A file that exists but cannot be executed is reported as the system's own error, not as
        // helperMissing. An AppError would not be caught here and would fail the test.
        EXPECT_EQ(error.code().value(), EACCES);
    }
    EXPECT_TRUE(outDirIsEmpty());
}

TEST_F(HelperRunTest, HelperGetsNoTerminalInputAndAnUnblockedSignalMask) {
    // stdin is /dev/null, so a helper that reads it does not hang.
    const auto helper = writeHelper("cat > /dev/null\nprintf 'EXIT_CODE=0\\n' >> \"$out\"");
    // The cat ends only at end of file. Otherwise the run would hit its 5 s limit and throw
    // instead of returning 0.
    EXPECT_EQ(controller(helper, 5s).run({"anc"}).status, 0);
}

// Descriptors Zelvo holds without close-on-exec (a library's, or any opened before the run) reach
// neither the helper nor the reaper that waits for it: the helper has standard input, output and
// error only, and a connection Zelvo drops is not kept open by a run in flight.
TEST_F(HelperRunTest, HelperSeesOnlyTheStandardStreams) {
    const fs::path leakPath = m_dir / "leak.txt";
    std::ofstream(leakPath) << "x";
    // Opened without O_CLOEXEC on purpose, as are the socket pair and the pipe below; dup also
    // returns a descriptor without that flag. These six would be inherited if nobody closed them.
    std::vector<int> leaked{::open(leakPath.c_str(), O_RDONLY)};
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    leaked.insert(leaked.end(), {pair[0], pair[1], ::dup(leaked.front())});
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    leaked.insert(leaked.end(), {pipeEnds[0], pipeEnds[1]});
    struct stat socketInfo {};
    ASSERT_EQ(::fstat(pair[0], &socketInfo), 0);
    // This is how Linux shows a socket in /proc/<pid>/fd: by its inode number, which fstat
    // supplies.
    const std::string socketLink = "socket:[" + std::to_string(socketInfo.st_ino) + "]";
    // Lists the descriptors that are open in the helper (its own listing's is closed by then), and
    // those of its parent, the reaper, that lead to the leaked file or socket.
    const auto helper = writeHelper(
        "exec /usr/bin/python3 -c '\n"
        "import os\n"
        "d = \"/proc/self/fd\"\n"
        "print(\"helper\", sorted(int(f) for f in os.listdir(d) if os.path.exists(os.path.join(d, f))))\n"
        "d = \"/proc/%d/fd\" % os.getppid()\n"
        "links = []\n"
        "for f in os.listdir(d):\n"
        "    try:\n"
        "        links.append(os.readlink(os.path.join(d, f)))\n"
        "    except OSError:\n"
        "        pass\n"
        "print(\"reaper\", sorted(l for l in links if \"leak\" in l or l == \"" +
        socketLink +
        "\"))\n"
        "'");
    // The script replaces its shell by python3 through exec, so os.getppid() names the reaper and
    // not a shell in between.
    const CommandResult result = controller(helper, 10s).run({"anc"});
    for (const int fd : leaked) {
        ::close(fd);
    }
    // The helper writes no report here, so the status is python's own exit status; a failure
    // prints what the script said.
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "helper [0, 1, 2]\nreaper []");
}

TEST_F(HelperRunTest, OutputGoesToTheRuntimeDirOrAPrivateFolderThatIsRemoved) {
    const auto helper = writeHelper("printf 'EXIT_CODE=0\\n' >> \"$out\"");
    const fs::path runtime = m_dir / "runtime";
    const fs::path tmp = m_dir / "tmp";
    fs::create_directory(runtime);
    fs::create_directory(tmp);
    fs::permissions(runtime, fs::perms::owner_all);
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::optional<std::string> saved =
        savedRuntime ? std::optional<std::string>(savedRuntime) : std::nullopt;
    const char* savedTmp = std::getenv("TMPDIR");
    const std::optional<std::string> savedT = savedTmp ? std::optional<std::string>(savedTmp) : std::nullopt;
    ::setenv("TMPDIR", tmp.c_str(), 1);

    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Built without options, so the controller chooses the output folder itself from the
    // environment as it is at this moment.
    AirPodsController(helper).run({"anc"});
    EXPECT_EQ(fs::path(recordedArguments().at(2)).parent_path(), runtime);

    ::unsetenv("XDG_RUNTIME_DIR");
    AirPodsController(helper).run({"anc"});
    // With no runtime folder set, the report gets a new folder directly under TMPDIR. It has to be
    // recovered from the recorded arguments, since it no longer exists.
    const fs::path privateDir = fs::path(recordedArguments().at(2)).parent_path();
    EXPECT_EQ(privateDir.parent_path(), tmp);
    EXPECT_FALSE(fs::exists(privateDir)) << "the private folder goes with the file";

    // A variable that was not set before is removed again: leaving it empty would be a different
    // state for later tests.
    saved ? ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    savedT ? ::setenv("TMPDIR", savedT->c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(runtime));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            // The old value is copied before setenv below replaces it; staying empty records that
            // there was none.
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

// A runtime folder that others may write to is not used: the report goes to a private folder
// of its own, so no one else can put a file under its name.
TEST_F(HelperRunTest, SharedRuntimeFolderIsNotUsedForTheReport) {
    const fs::path shared = m_dir / "shared";
    const fs::path tmp = m_dir / "tmp";
    fs::create_directory(shared);
    fs::create_directory(tmp);
    fs::permissions(shared, fs::perms::all);  // 0777, no sticky bit
    // Restored when the test returns, also after a failed check, in the reverse order of these
    // declarations.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", shared.string());
    const ScopedEnv tmpdir("TMPDIR", tmp.string());
    // The folder is removed with the report, so its permissions can be read only while the helper
    // runs. The helper stores them outside that folder.
    const auto helper = writeHelper("stat -c %a \"$(dirname \"$out\")\" > '" + (m_dir / "mode").string() +
                                    "'\nprintf 'anc\\n\\nEXIT_CODE=0\\n' >> \"$out\"");
    EXPECT_EQ(AirPodsController(helper).prepareBluetoothPermission(), ListeningMode::anc);
    const fs::path used = fs::path(recordedArguments().at(2)).parent_path();
    EXPECT_EQ(used.parent_path(), tmp);
    std::ifstream mode(m_dir / "mode");
    std::string octal;
    mode >> octal;
    EXPECT_EQ(octal, "700");
    EXPECT_TRUE(fs::is_empty(shared));
    EXPECT_TRUE(fs::is_empty(tmp));
}

struct ForgedCase {
    const char* name;
    std::string replace;  // shell lines that put the forged report at $out
    // Set where the script uses chown to give the file to someone else; other users skip that
    // case.
    bool needsRoot;
};

class ForgedReportTest : public HelperRunTest, public testing::WithParamInterface<ForgedCase> {};

// Something other than our own plain file at the report's path is never read: the status is the
// helper's own, and the forged mode is not taken.
TEST_P(ForgedReportTest, IsNotRead) {
    if (GetParam().needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "a file of another user needs root to make";
    }
    const fs::path forged = m_dir / "forged";
    // The forged text is a complete, valid report. If it were read, the result would be status 0
    // with "transparency"; 4 and an empty output show that it was not.
    const auto helper = writeHelper("forged='" + forged.string() +
                                    "'\nprintf 'transparency\\n\\nEXIT_CODE=0\\n' > \"$forged\"\n" +
                                    GetParam().replace + "\nexit 4");
    auto ctl = controller(helper);
    EXPECT_EQ(ctl.run({"request-permission"}), (CommandResult{4, ""}));
    EXPECT_THROW(ctl.prepareBluetoothPermission(), AppError);
}

// The FIFO also guards against a hang, because a plain blocking open for reading waits until
// somebody opens it for writing.
INSTANTIATE_TEST_SUITE_P(Cases, ForgedReportTest,
                         testing::Values(ForgedCase{"SymbolicLink", "ln -s \"$forged\" \"$out\"", false},
                                         ForgedCase{"Fifo", "mkfifo \"$out\"", false},
                                         ForgedCase{"AnotherUsersFile",
                                                    "chown 65534 \"$forged\" && mv \"$forged\" \"$out\"",
                                                    true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct LeftoverCase {
    const char* name;
    std::string end;  // how the helper ends after starting its children
    // Whether the helper itself is still running at the 1 s limit, in which case the run must end
    // with helperTimedOut.
    bool timesOut;
};

class HelperLeftoversTest : public HelperRunTest, public testing::WithParamInterface<LeftoverCase> {};

// Whatever the helper started is ended with it: a child in its group, a child that left the
// group with setsid, and a setsid grandchild whose parent is gone.
TEST_P(HelperLeftoversTest, NothingItStartedOutlivesTheRun) {
    const fs::path pids = m_dir / "pids";
    // A background job of a script is no group leader, so setsid needs no fork and $! is the pid
    // of the sleep itself. The inner sh exits right after starting its sleep, which leaves that
    // one without its parent.
    const auto helper = writeHelper("sleep 301 &\necho $! >> '" + pids.string() +
                                    "'\n"
                                    "setsid sleep 302 &\necho $! >> '" +
                                    pids.string() +
                                    "'\n"
                                    "sh -c 'setsid sleep 303 & echo $! >> \"$1\"' sh '" +
                                    pids.string() + "'\n" + GetParam().end);
    bool timedOut = false;
    try {
        controller(helper, 1s, 300ms).run({"anc"});
    } catch (const AppError& error) {
        // Failure ends with 3, which run returns as a status without throwing, so only a time-out
        // may set this.
        timedOut = error == AppError::helperTimedOut();
    }
    EXPECT_EQ(timedOut, GetParam().timesOut);
    const auto pidList = readPids(pids);
    ASSERT_EQ(pidList.size(), 3u);
    for (const pid_t pid : pidList) {
        // Checked at once, without the patience of expectNotRunning: the processes must have ended
        // by the time run returns.
        EXPECT_FALSE(isRunning(pid)) << pid << " outlived the run";
    }
    expectNotRunning(pidList);
    for (const pid_t pid : pidList) {
        ::kill(pid, SIGKILL);  // a failure above must not leave them behind
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperLeftoversTest,
    testing::Values(LeftoverCase{"NormalExit", "printf 'anc\\n\\nEXIT_CODE=0\\n' >> \"$out\"", false},
                    LeftoverCase{"Failure", "exit 3", false}, LeftoverCase{"TimeOut", "sleep 30", true},
                    LeftoverCase{"TimeOutIgnoringTerminate", "trap '' TERM\nwhile :; do sleep 0.05; done",
                                 true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(HelperRunTest, ConcurrentRunsStaySeparate) {
    // Each run echoes its own argument back as the mode line.
    const auto helper = writeHelper("sleep 0.1\nprintf '%s\\n\\nEXIT_CODE=0\\n' \"$1\" >> \"$out\"");
    // All four threads share this controller, so run has to work when called concurrently on one
    // object.
    auto ctl = controller(helper);
    std::vector<std::thread> threads;
    // Sized before the threads start. Each one writes only its own element and the vector never
    // grows, so no lock is needed.
    std::vector<std::string> outputs(4);
    const char* modes[] = {"anc", "normal", "transparency", "anc"};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // i is captured by value because the loop changes it while the threads run. The scripts
        // all write to the same args.txt, so this test compares outputs and leaves that file
        // alone.
        threads.emplace_back([&, i] { outputs[i] = ctl.run({modes[i]}).output; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Two runs ask for the same mode, but "normal" and "transparency" occur once each, so a
        // mix-up with either of them shows.
        EXPECT_EQ(outputs[i], modes[i]);
    }
    EXPECT_TRUE(outDirIsEmpty());
}

}  // namespace
}  // namespace zelvo
