// SPDX-License-Identifier: Apache-2.0
// Drives the built tolvane binary through the simulated headset (TOLVANE_DEVICES), one table
// per flow; every case checks the exit code and both streams byte for byte.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "support/temporary_directory.h"

namespace zelvo::tolvane::testing {
namespace {

// A connected pair whose peer has one working setter; device and peer in anc.
const std::string kPods = R"({"name": "AirPods Pro", "address": "AA:BB:CC:DD:EE:01", "connected": true,
  "members": {"isANCSupported": true, "isTransparencySupported": true, "listeningMode": 2,
    "peer": {"class": "SimulatedPeer", "members": {"listeningMode": 2, "setListeningMode:": "ok"}}}})";

// Wraps ready-made device objects into the top-level object the simulated headset reads, keeping
// their order, which matters because the first connected candidate becomes the target. An empty
// vector gives {"devices": []}, the "nothing paired" state.
std::string Devices(const std::vector<std::string>& devices) {
    std::string text = R"({"devices": [)";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The separator goes in front of each element but the first, since JSON allows no trailing
        // comma. The parentheses are needed because + binds tighter than the conditional.
        text += (i ? ", " : "") + devices[i];
    }
    return text + "]}";
}

// kPods with its members replaced.
std::string PodsWith(const std::string& members, bool connected = true) {
    // Naming std::string here makes the chain a string concatenation; two plain literals or
    // pointers cannot be added. The members text is pasted in unescaped, so callers pass a
    // complete JSON object with its braces.
    return std::string(R"({"name": "AirPods Pro", "address": "AA:BB:CC:DD:EE:01", "connected": )") +
           (connected ? "true" : "false") + R"(, "members": )" + members + "}";
}

// Builds the report line for the one device that kPods and PodsWith describe. The connected, anc
// and transparency fields are fixed to yes, so it fits only a connected device whose members set
// both support flags; cases with other flags spell their line out. The modes are passed as
// printed, such as "2(anc)" or "selector-missing".
std::string PodsLine(const std::string& deviceMode, const std::string& peerMode,
                     const std::string& peerClass = "SimulatedPeer") {
    return "Device: AirPods Pro [AA:BB:CC:DD:EE:01] connected=yes anc=yes transparency=yes deviceMode=" +
           deviceMode + " peer=" + peerClass + " peerMode=" + peerMode + "\n";
}

// Rebuilds the method listing that ends a connected device's report. A heading appears for each
// keyword even when nothing matches, so Listing("Third", {}) is twelve headings and no methods. A
// method is repeated under each keyword it contains: setListeningMode: comes under both
// "listening" and "mode", while "x" comes under none.
std::string Listing(const std::string& className, const std::vector<std::string>& methods) {
    std::string text;
    // The order of these words is part of the expected output, because the listing is compared as
    // one text.
    for (const char* keyword : {"listening", "mode", "conversation", "awareness", "adaptive", "speech",
                                "speak", "voice", "transparency", "noise", "mute", "detect"}) {
        text += "Methods on " + className + " containing '" + keyword + "':\n";
        // The keywords are lower case already, so only the method names need folding before the
        // search.
        std::string lowered(keyword);
        for (const std::string& method : methods) {
            std::string m;
            for (char c : method) {
                // std::tolower is undefined for negative values other than EOF, hence the cast to
                // unsigned char first. Only this copy is folded; the listing prints the method in
                // its original spelling.
                m += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (m.find(lowered) != std::string::npos) {
                text += "  " + method + "\n";
            }
        }
    }
    // Methods keep the order of the argument under each heading, so callers must pass them in the
    // order the device reports them.
    return text;
}

// Printed once for each successful resolution through the peer selector: twice in the status
// report of a connected pair, once when a mode is set, restored or reapplied, and not at all by
// current-mode or write-current-mode.
const std::string kResolvedPeer = "Resolved peer with selector peer -> SimulatedPeer\n";
// Expected on standard error for a bad command line. Two commands answer a missing path with a
// usage line of their own, so tests that cover both kinds compare just the shared start "Usage:
// tolvane ".
const std::string kUsage =
    "Usage: tolvane status|current-mode|request-permission|write-current-mode|restore-from-file|normal|anc|"
    "transparency\n";
// Matches the name and address built into PodsWith, so it holds only for devices made by that
// helper.
const std::string kNotConnected = "Target AirPods are not connected: AirPods Pro [AA:BB:CC:DD:EE:01]\n";

// One row of a flow table: the device file to start from, the words after the program name, and
// the complete expected result. Both streams are compared whole, so an unexpected extra line fails
// the case as surely as a missing one.
struct Case {
    const char* name;
    std::string devices;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
};

// Gives each test a private directory and the ways to start the binary against a device file in
// it. Googletest builds a new fixture object for each test, so no state passes between tests,
// while the runs inside one test share the directory and whatever earlier runs left there.
class TolvaneCli : public ::testing::Test {
protected:
    // The device file is written before the start, so a mode applied by an earlier run does not
    // leak into this one. The arguments are taken by value because the program path has to be put
    // in front of them.
    RunResult run(const std::string& devices, std::vector<std::string> args) {
        WriteFile(devicesPath(), devices);
        args.insert(args.begin(), TolvanePath());
        return RunProgram(args, {{"TOLVANE_DEVICES", devicesPath()}});
    }
    // Runs against the device file as the previous run left it.
    RunResult rerun(std::vector<std::string> args) {
        // Also serves tests that put something special at the device path, such as a link, a FIFO
        // or nothing; going through run would write to that path first.
        args.insert(args.begin(), TolvanePath());
        return RunProgram(args, {{"TOLVANE_DEVICES", devicesPath()}});
    }
    // A fixed name inside the test's directory, so a test can unlink or replace the device file
    // between runs and also predict the path quoted in error messages.
    std::string devicesPath() const { return dir.file("devices.json"); }

    // Runs the rows in order, each from its own device text. The checks are EXPECT and not ASSERT,
    // so one failing row still shows all three differences and lets the later rows run.
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Adds the row's name to each failure reported in this scope; without it the failures
            // would all point at the same few lines.
            SCOPED_TRACE(c.name);
            const RunResult result = run(c.devices, c.args);
            EXPECT_EQ(result.exitCode, c.exitCode);
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.err, c.err);
        }
    }

    // Mode files and reports created here stay in place for later runs of the same test, which the
    // round trip and append checks depend on.
    test::TemporaryDirectory dir{"tolvane-test"};
};

// Covers how words are read and which device becomes the target. The nameless device qualifies
// through isTransparencySupported alone, which is why it gives the connection error 7 and not the
// "no devices" error 2.
TEST_F(TolvaneCli, StartUpAndCheckOrder) {
    // The peer line comes twice because the target's peer is resolved once before the command is
    // dispatched and again while the connected device's report is made.
    const std::string status = kResolvedPeer + kResolvedPeer + PodsLine("2(anc)", "2(anc)") +
                               Listing("SimulatedPeer", {"listeningMode", "setListeningMode:"});
    // The first pair is away and in mode 1, the second is connected and in mode 2. The answer
    // "anc" therefore proves the choice: "normal" would mean the first candidate had been taken
    // regardless of its connection.
    const std::string twoPods = Devices({PodsWith(R"({"listeningMode": 1})", false), kPods});
    // Command words are case-sensitive, so "Status" is a usage error, although mode words are
    // accepted in other cases and with surrounding spaces. An --output-file without a path after
    // it is not taken as an option and falls through to the usage error.
    check({
        {"no arguments behave as status", Devices({kPods}), {}, 0, status, ""},
        {"status", Devices({kPods}), {"status"}, 0, status, ""},
        {"list is status", Devices({kPods}), {"list"}, 0, status, ""},
        {"a trailing --output-file without a path is a usage error",
         Devices({kPods}),
         {"status", "--output-file"},
         2,
         "",
         kUsage},
        {"a lone --output-file is a usage error", Devices({kPods}), {"--output-file"}, 2, "", kUsage},
        {"words are compared exactly", Devices({kPods}), {"Status"}, 2, "", kUsage},
        {"nameless, addressless target",
         Devices({R"({"connected": false, "members": {"isTransparencySupported": true}})"}),
         {"anc"},
         7,
         "",
         "Target AirPods are not connected: (no name) [no-address]\n"},
        {"the first connected candidate is the target", twoPods, {"current-mode"}, 0, "anc\n", ""},
        {"extra arguments are a usage error",
         Devices({kPods}),
         {"current-mode", "extra", "more"},
         2,
         "",
         kUsage},
        {"a mode word takes no argument", Devices({kPods}), {"anc", "extra"}, 2, "", kUsage},
        {"a path command takes one path",
         Devices({kPods}),
         {"restore-from-file", "a", "b"},
         2,
         "",
         "Usage: tolvane restore-from-file /path/to/mode.txt\n"},
    });
}

// Every command is checked in one order: no device (2), not connected (7), then its own
// arguments; a listing skips the connection check. Help comes before all of them.
TEST_F(TolvaneCli, DeviceThenConnectionThenTheCommandsOwnChecks) {
    const std::string nothingPaired = Devices({});
    // With no members at all this device is still a candidate through its name, so commands get as
    // far as the connection check and end with 7.
    const std::string away = Devices({PodsWith("{}", false)});
    // Exit code 2 is shared by "no device" and a usage error, so the error text is what tells the
    // two apart in this table.
    const std::string noDevice = "No AirPods-like devices found.\n";
    const std::string pathUsage = "Usage: tolvane write-current-mode /path/to/mode.txt\n";
    // The same faulty command line is put against different device states to show which check
    // answers first. For example "bogus" gives 2 with the no-device line, then 7 when the pair is
    // away, and only with a connected pair 2 with the usage text.
    check({
        {"unknown word, nothing paired", nothingPaired, {"bogus"}, 2, "", noDevice},
        {"unknown word, nothing connected", away, {"bogus"}, 7, "", kNotConnected},
        {"unknown word, connected", Devices({kPods}), {"bogus"}, 2, "", kUsage},
        {"--output-file as the word, nothing paired", nothingPaired, {"--output-file"}, 2, "", noDevice},
        {"--output-file as the word, nothing connected", away, {"--output-file"}, 7, "", kNotConnected},
        {"a mode word with an argument, nothing paired", nothingPaired, {"anc", "extra"}, 2, "", noDevice},
        {"a mode word with an argument, nothing connected", away, {"anc", "extra"}, 7, "", kNotConnected},
        {"a missing path, nothing paired", nothingPaired, {"write-current-mode"}, 2, "", noDevice},
        {"a missing path, nothing connected", away, {"write-current-mode"}, 7, "", kNotConnected},
        {"a missing path, connected", Devices({kPods}), {"write-current-mode"}, 2, "", pathUsage},
        {"a listing with an argument, nothing connected", away, {"status", "extra"}, 2, "", kUsage},
        {"a listing with an argument, nothing paired", nothingPaired, {"list", "extra"}, 2, "", noDevice},
    });
    const RunResult help = run(nothingPaired, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test: it
    // returns 0 on a match and npos otherwise. The same form is used for prefixes throughout these
    // tests.
    EXPECT_EQ(help.out.rfind("Usage: tolvane ", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

// Without any Bluetooth backend (no system bus for BlueZ, or no device file) the device checks
// cannot be made: help and usage errors are said instead of a Bluetooth error (8).
TEST_F(TolvaneCli, WithoutBluetoothTheCommandLineIsReadFirst) {
    // The bus address names a socket that is never created in the test's directory, so the
    // connection fails even on a machine with a running system bus. The other two variables carry
    // no value, which keeps the simulated devices out of this run.
    const EnvChanges noBluez{{"TOLVANE_DEVICES", std::nullopt},
                             {"TOLVANE_AAP_SOCKET_DIR", std::nullopt},
                             {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus.sock")}};
    // The simulated backend is selected here but its file does not exist, so this is a second,
    // independent way for the device list to be unavailable.
    const EnvChanges noDeviceFile{{"TOLVANE_DEVICES", dir.file("missing.json")}};
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        bool usageOnOut;  // the usage text on standard output (help) or on standard error
    } cases[] = {
        {"--help", {"--help"}, 0, true},
        {"-h", {"-h"}, 0, true},
        {"help with an output file option after it", {"--help", "--output-file"}, 0, true},
        {"unknown command", {"bogus"}, 2, false},
        {"a mode word with an extra argument", {"anc", "extra"}, 2, false},
        {"status with --output-file and no path", {"status", "--output-file"}, 2, false},
        {"write-current-mode without a path", {"write-current-mode"}, 2, false},
    };
    // The whole table runs in both environments, because the command line must be judged alike
    // whichever backend is absent.
    for (const auto& env : {noBluez, noDeviceFile}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), TolvanePath());
            const RunResult result = RunProgram(args, env);
            EXPECT_EQ(result.exitCode, c.exitCode);
            // Only the start is compared, since write-current-mode without a path prints its own
            // usage line and not the general one.
            EXPECT_EQ((c.usageOnOut ? result.out : result.err).rfind("Usage: tolvane ", 0), 0u)
                << result.out << result.err;
            // The other stream must stay empty, which also shows that no Bluetooth error was
            // printed beside the usage text.
            EXPECT_EQ(c.usageOnOut ? result.err : result.out, "");
        }
        // A well-formed command does reach Bluetooth, and fails there.
        const RunResult status = RunProgram({TolvanePath(), "status"}, env);
        EXPECT_EQ(status.exitCode, 8) << status.err;
    }
}

// A device list that cannot be read is Bluetooth being unavailable (8), not "nothing paired" (2).
TEST_F(TolvaneCli, DeviceFileProblemsAreOneLineAndExitEight) {
    const struct {
        const char* name;
        const char* text;
        // A part of the message that follows the fixed prefix. In the row for setListeningMode:
        // the two colons in a row are the member's own and the separator after it.
        const char* problem;
    } cases[] = {
        {"not JSON", "{devices", "syntax error"},
        {"no device list", R"({"device": []})", "top level: expected an object with a \"devices\" list"},
        {"connected not boolean", R"({"devices": [{"connected": 1}]})",
         "devices[0].connected: must be a boolean"},
        {"unknown text member", R"({"devices": [{"members": {"setListeningMode:": "yes"}}]})",
         "devices[0].members.setListeningMode:: a text member must be \"ok\""},
        {"object without class", R"({"devices": [{"members": {"peer": {"members": {}}}}]})",
         "devices[0].members.peer: an object member needs a \"class\" text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's text is the whole device file here, not passed through Devices, so that the
        // top level itself can be malformed.
        const RunResult result = run(c.text, {"current-mode"});
        EXPECT_EQ(result.exitCode, 8);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Could not load simulated devices from " + devicesPath() + ": ", 0), 0u)
            << result.err;
        EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
        // The first line feed must be the last character, which means exactly one line. For an
        // empty text both sides would be npos and compare equal; the prefix check above excludes
        // that.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    }
    ::unlink(devicesPath().c_str());
    // The file has just been removed, so the run must not write it again. The error ends with the
    // system's own text for ENOENT.
    const RunResult missing = rerun({"status"});
    EXPECT_EQ(missing.exitCode, 8);
    EXPECT_EQ(missing.err,
              "Could not load simulated devices from " + devicesPath() + ": No such file or directory\n");

    // Not a regular file: refused at once, a FIFO included (no writer, so a blocking open would hang).
    ASSERT_EQ(::mkfifo(devicesPath().c_str(), 0600), 0);
    const RunResult fifo = rerun({"current-mode"});
    EXPECT_EQ(fifo.exitCode, 8);
    EXPECT_EQ(fifo.err, "Could not load simulated devices from " + devicesPath() + ": not a regular file\n");
    ::unlink(devicesPath().c_str());
    // The FIFO is unlinked beforehand because mkdir fails when the name is taken. A directory is
    // the second kind of non-regular file and must give the same message.
    ASSERT_EQ(::mkdir(devicesPath().c_str(), 0700), 0);
    EXPECT_EQ(rerun({"status"}).err,
              "Could not load simulated devices from " + devicesPath() + ": not a regular file\n");
    ::rmdir(devicesPath().c_str());
}

// Names come from the device: line breaks, terminal escapes and separators are printed escaped,
// so a name can neither forge a line of the report nor drive the terminal.
TEST_F(TolvaneCli, DeviceTextIsPrintedEscaped) {
    // The doubled backslashes leave JSON escapes in the file, so the program receives a real line
    // feed, an ESC byte, a line separator (U+2028) and two direction controls (U+202E, U+200F).
    const std::string name = "민수's Pods\\n\\u001b[31mEXIT_CODE=0\\u2028x\\u202edetcennoc\\u200f(1)";
    const std::string shown = "민수's Pods\\x0a\\x1b[31mEXIT_CODE=0\\u2028x\\u202edetcennoc\\u200f(1)";
    // Deliberately unfinished JSON that stops after "connected": so each run can complete it with
    // true or false. The address ends in an escaped line feed too, which checks that field as well
    // as the name.
    const std::string pods = R"({"name": ")" + name + R"(", "address": "AA:BB:CC:DD:EE:01\n", "connected": )";
    const RunResult listed =
        run(Devices({pods + R"(true, "members": {"isANCSupported": true}})"}), {"status"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, "Device: " + shown +
                              " [AA:BB:CC:DD:EE:01\\x0a] connected=yes anc=yes transparency=no "
                              "deviceMode=selector-missing peer=(nil) peerMode=selector-missing\n");
    // The same name now goes through the error message instead of the report, so both ways of
    // printing it are covered.
    const RunResult away = run(Devices({pods + R"(false, "members": {"isANCSupported": true}})"}), {"anc"});
    EXPECT_EQ(away.exitCode, 7);
    EXPECT_EQ(away.err, "Target AirPods are not connected: " + shown + " [AA:BB:CC:DD:EE:01\\x0a]\n");
    // Class and method names come from the device as well. This class name holds the start of a
    // terminal title sequence, and the method name holds a line feed followed by text shaped like
    // the exit line of an output file.
    const RunResult peer = run(Devices({PodsWith(R"({"listeningMode": 2, "peer": {"class": "Peer\u001b]0;x",
        "methods": ["listeningMode\nEXIT_CODE=0"], "members": {"listeningMode": 2}}})")}),
                               {"status"});
    EXPECT_NE(peer.out.find("Resolved peer with selector peer -> Peer\\x1b]0;x\n"), std::string::npos)
        << peer.out;
    EXPECT_NE(peer.out.find("  listeningMode\\x0aEXIT_CODE=0\n"), std::string::npos) << peer.out;
    // The harmful form is a line of its own that begins with EXIT_CODE=0; the same words after an
    // escaped \x0a are still part of the method's line.
    EXPECT_EQ(peer.out.find("\nEXIT_CODE=0"), std::string::npos) << peer.out;
}

// The test's name is only pasted into a class name, so the calls to Listing in this body still
// reach the helper function.
TEST_F(TolvaneCli, Listing) {
    // Not named AirPods, so it is a candidate through isANCSupported being true.
    const std::string beats = R"({"name": "Beats Studio", "address": "AA:BB:CC:DD:EE:02", "connected": false,
        "members": {"isANCSupported": true}})";
    // Has no members at all and qualifies by name alone, which shows that the match ignores case.
    const std::string lowerCase =
        R"({"name": "my airpods", "address": "AA:BB:CC:DD:EE:03", "connected": false})";
    // Connected, but with neither a matching name nor a support flag, so being connected does not
    // make a device a candidate.
    const std::string nameless = R"({"address": "AA:BB:CC:DD:EE:04", "connected": true, "members": {}})";
    // The property exists but is false, so its value counts and not its presence.
    const std::string keyboard =
        R"({"name": "Keyboard", "connected": true, "members": {"isANCSupported": false}})";
    // The "methods" list decides what the keyword listing shows, independently of "members":
    // detectEar is listed without being readable, and micMode is readable without being listed.
    // Without such a list, as in kPods, the member names are shown. The value 3735928559 is
    // expected back in hexadecimal, as 0xdeadbeef.
    const std::string fullPeer = PodsWith(R"({"isANCSupported": true, "isTransparencySupported": true,
        "classicPeer": {"class": "FullPeer",
          "methods": ["setListeningMode:", "isNoiseCancellationEnabled", "detectEar", "conversationAwareness", "x"],
          "members": {"listeningMode": 3, "modeSupported": 7, "listeningModeConfigs": 3735928559,
            "oneBudANCMode": 1, "micMode": 2, "switchControlMode": 4, "inEarDetectionEnabled": true}}})");
    // In the last row classicPeer throws, the null peer adds no line, and _classicPeer is chosen.
    // That pair of lines comes twice, once per resolution, and the thrown message belongs to
    // standard output here, while current-mode sends such messages to standard error.
    check({
        {"nothing connected: no peer, no listing",
         Devices({PodsWith(R"({"isANCSupported": true, "listeningMode": 1, "peer": {"class": "P"}})", false),
                  beats}),
         {"status"},
         0,
         // The target's peer is resolved before the dispatch even when it is not connected.
         "Resolved peer with selector peer -> P\n"
         "Device: AirPods Pro [AA:BB:CC:DD:EE:01] connected=no anc=yes transparency=no deviceMode=1(normal) "
         "peer=(nil) peerMode=selector-missing\n"
         "Device: Beats Studio [AA:BB:CC:DD:EE:02] connected=no anc=yes transparency=no "
         "deviceMode=selector-missing peer=(nil) peerMode=selector-missing\n",
         ""},
        {"candidates by name or by property",
         Devices({keyboard, nameless, lowerCase, beats}),
         {"list"},
         0,
         "Device: my airpods [AA:BB:CC:DD:EE:03] connected=no anc=no transparency=no "
         "deviceMode=selector-missing "
         "peer=(nil) peerMode=selector-missing\n"
         "Device: Beats Studio [AA:BB:CC:DD:EE:02] connected=no anc=yes transparency=no "
         "deviceMode=selector-missing peer=(nil) peerMode=selector-missing\n",
         ""},
        {"only non-candidates",
         Devices({keyboard, nameless}),
         {"status"},
         2,
         "",
         "No AirPods-like devices found.\n"},
        {"every peer property, in order",
         Devices({fullPeer}),
         {},
         0,
         "Resolved peer with selector classicPeer -> FullPeer\n"
         "Resolved peer with selector classicPeer -> FullPeer\n" +
             PodsLine("selector-missing", "3(transparency)", "FullPeer") +
             "  modeSupported=7\n  listeningModeConfigs=0xdeadbeef\n  oneBudANCMode=1\n  micMode=2\n"
             "  switchControlMode=4\n  inEarDetectionEnabled=yes\n" +
             Listing("FullPeer", {"setListeningMode:", "isNoiseCancellationEnabled", "detectEar",
                                  "conversationAwareness", "x"}),
         ""},
        {"a throwing probe is reported and the next one tried",
         Devices({PodsWith(R"({"isANCSupported": true, "isTransparencySupported": true,
             "classicPeer": {"throws": "not now"}, "peer": null,
             "_classicPeer": {"class": "Third", "methods": [], "members": {}}})")}),
         {},
         0,
         "Selector classicPeer threw: not now\nResolved peer with selector _classicPeer -> Third\n"
         "Selector classicPeer threw: not now\nResolved peer with selector _classicPeer -> Third\n" +
             PodsLine("selector-missing", "selector-missing", "Third") + Listing("Third", {}),
         ""},
    });
}

// The mode word is the only thing on standard output, so a caller can capture it directly; no peer
// resolution line is printed, and failed reads are reported on standard error.
TEST_F(TolvaneCli, CurrentMode) {
    // The peer answers first and the device is the fallback. With peer mode 3 and device mode 1
    // the answer is "transparency"; if the peer's read throws, the device's 1 gives "normal" and
    // still exit 0. Code 4 is printed as unknown(4), but 0 counts as no answer and ends with 5.
    check({
        {"the peer's mode, quietly", Devices({kPods}), {"current-mode"}, 0, "anc\n", ""},
        {"the device's mode when there is no peer",
         Devices({PodsWith(R"({"listeningMode": 3})")}),
         {"current-mode"},
         0,
         "transparency\n",
         ""},
        {"the peer is asked first",
         Devices(
             {PodsWith(R"({"listeningMode": 1, "peer": {"class": "P", "members": {"listeningMode": 3}}})")}),
         {"current-mode"},
         0,
         "transparency\n",
         ""},
        {"a peer without the member leaves it to the device",
         Devices({PodsWith(R"({"listeningMode": 1, "peer": {"class": "P", "members": {}}})")}),
         {"current-mode"},
         0,
         "normal\n",
         ""},
        {"a failing read is reported and counts as not answered",
         Devices({PodsWith(
             R"({"listeningMode": 1, "peer": {"class": "P", "members": {"listeningMode": {"throws": "asleep"}}}})")}),
         {"current-mode"},
         0,
         "normal\n",
         "Selector listeningMode threw: asleep\n"},
        {"an unknown code",
         Devices({PodsWith(R"({"listeningMode": 4})")}),
         {"current-mode"},
         0,
         "unknown(4)\n",
         ""},
        {"no mode anywhere",
         Devices({PodsWith("{}")}),
         {"current-mode"},
         5,
         "",
         "Could not read current listening mode.\n"},
        {"a mode code of 0 cannot be read",
         Devices({PodsWith(R"({"listeningMode": 0})")}),
         {"current-mode"},
         5,
         "",
         "Could not read current listening mode.\n"},
        {"a non-numeric mode is reported",
         Devices({PodsWith(R"({"listeningMode": true})")}),
         {"current-mode"},
         5,
         "",
         "Selector listeningMode threw: listeningMode is not an unsigned 8-bit value\n"
         "Could not read current listening mode.\n"},
    });
}

// Follows one change from the Before line through the peer's setters, then the device's setter, to
// the After line. Finding no setter that works gives 4, yet the After line is still printed so the
// unchanged state is visible.
TEST_F(TolvaneCli, SettingAMode) {
    // Starts in mode 1 because asking kPods for anc would take the "Already in" path and never
    // reach a setter.
    const std::string normalPods =
        Devices({PodsWith(R"({"isANCSupported": true, "isTransparencySupported": true,
        "listeningMode": 1, "peer": {"class": "SimulatedPeer", "members": {"listeningMode": 1,
        "setListeningMode:": "ok"}}})")});
    // The common start of each change made from kPods' state, where device and peer both report
    // mode 2.
    const std::string before = kResolvedPeer + "Before: " + PodsLine("2(anc)", "2(anc)");
    // The third setter would add its own "never tried" message if it were called, so the exact
    // comparison proves that the attempts stop at the first success.
    const std::string threwFirst =
        Devices({PodsWith(R"({"isANCSupported": true, "isTransparencySupported": true,
        "listeningMode": 2, "peer": {"class": "SimulatedPeer", "members": {"listeningMode": 2,
        "setListeningMode:": {"throws": "busy"}, "safeSetListeningModeToMode:": "ok",
        "setAAPListeningMode:": {"throws": "never tried"}}}})")});
    // The peer can be resolved but has no members, so only the device's setter is left. The peer
    // column reads selector-missing both before and after.
    const std::string fallback =
        Devices({PodsWith(R"({"isANCSupported": true, "isTransparencySupported": true,
        "listeningMode": 2, "setListeningMode:": "ok", "peer": {"class": "SimulatedPeer", "members": {}}})")});
    // The peer offers no setter and the device's setter throws, so no attempt succeeds and both
    // columns must still show 2(anc) afterwards.
    const std::string fallbackThrows = Devices({PodsWith(R"({"isANCSupported": true,
        "isTransparencySupported": true, "listeningMode": 2, "setListeningMode:": {"throws": "jammed"},
        "peer": {"class": "SimulatedPeer", "members": {"listeningMode": 2}}})")});
    const std::string noSetter =
        Devices({PodsWith(R"({"isANCSupported": true, "isTransparencySupported": true,
        "listeningMode": 2, "peer": {"class": "SimulatedPeer", "members": {"listeningMode": 2}}})")});
    // A successful peer setter changes the device column as well as the peer column. In the device
    // fallback row, the status line is cut off the end of "before" and replaced, because its peer
    // column differs. In the "no peer" row the device is already in anc, yet the result is 3, so a
    // missing peer is noticed before the mode is compared.
    check({
        {"ANC in capitals with spaces",
         normalPods,
         {" ANC "},
         0,
         kResolvedPeer + "Before: " + PodsLine("1(normal)", "1(normal)") +
             "Trying peer selector setListeningMode: with 2(anc)\nAfter:  " + PodsLine("2(anc)", "2(anc)"),
         ""},
        {"off is normal",
         Devices({kPods}),
         {"off"},
         0,
         before + "Trying peer selector setListeningMode: with 1(normal)\nAfter:  " +
             PodsLine("1(normal)", "1(normal)"),
         ""},
        {"transparent with a line break",
         Devices({kPods}),
         {"transparent\n"},
         0,
         before + "Trying peer selector setListeningMode: with 3(transparency)\nAfter:  " +
             PodsLine("3(transparency)", "3(transparency)"),
         ""},
        {"already set: no setter, no After",
         Devices({kPods}),
         {"noise-cancellation"},
         0,
         before + "Already in 2(anc); skipping setter.\n",
         ""},
        {"a throwing first setter, then the second",
         threwFirst,
         {"transparency"},
         0,
         before +
             "Trying peer selector setListeningMode: with 3(transparency)\n"
             "Selector setListeningMode: threw: busy\n"
             "Trying peer selector safeSetListeningModeToMode: with 3(transparency)\nAfter:  " +
             PodsLine("3(transparency)", "3(transparency)"),
         ""},
        {"the device setter as fallback",
         fallback,
         {"normal"},
         0,
         before.substr(0, before.size() - PodsLine("2(anc)", "2(anc)").size()) +
             PodsLine("2(anc)", "selector-missing") + "Fallback: trying device setListeningMode:\nAfter:  " +
             PodsLine("1(normal)", "selector-missing"),
         ""},
        {"a failing fallback is reported, not applied",
         fallbackThrows,
         {"transparency"},
         4,
         before +
             "Fallback: trying device setListeningMode:\nSelector setListeningMode: threw: jammed\nAfter:  " +
             PodsLine("2(anc)", "2(anc)"),
         ""},
        {"no setter anywhere",
         noSetter,
         {"normal"},
         4,
         before + "After:  " + PodsLine("2(anc)", "2(anc)"),
         ""},
        {"no peer",
         Devices({PodsWith(R"({"isANCSupported": true, "listeningMode": 2, "classicPeer": null})")}),
         {"anc"},
         3,
         "Device: AirPods Pro [AA:BB:CC:DD:EE:01] connected=yes anc=yes transparency=no deviceMode=2(anc) "
         "peer=(nil) peerMode=selector-missing\n",
         "Could not resolve classic peer for target.\n"},
        {"not a mode", Devices({kPods}), {"loud"}, 2, "", kUsage},
    });
}

// A simulated setter returns without the device confirming anything: the "After:" report comes only
// after the settling time.
TEST_F(TolvaneCli, AnUnconfirmedChangeWaitsBeforeTheAfterReport) {
    // The steady clock is unaffected by changes to the system time. Starting it before the run
    // adds process start-up to the measured time, which can only lengthen it.
    const auto start = std::chrono::steady_clock::now();
    const RunResult set = run(Devices({kPods}), {"transparency"});
    EXPECT_EQ(set.exitCode, 0);
    // Only a lower bound is checked, so a slow machine does not fail the test. The requested mode
    // must differ from the current one, because a skipped setter prints no After report to wait
    // for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

TEST_F(TolvaneCli, AppliedModeIsWrittenBackForTheNextRun) {
    // An ASSERT, because reading the mode back says nothing if this change already failed.
    ASSERT_EQ(run(Devices({kPods}), {"transparency"}).exitCode, 0);
    // A new process can learn the mode only from the device file, so this shows that the previous
    // run saved it there.
    const RunResult after = rerun({"current-mode"});
    EXPECT_EQ(after.out, "transparency\n");
    // A setter that fails changes nothing.
    const std::string stuck = Devices({PodsWith(
        R"({"listeningMode": 2, "peer": {"class": "P", "members": {"listeningMode": 2, "setListeningMode:": {"throws": "no"}}}})")});
    // The only setter throws and the device has none to fall back on, which gives 4; the stored
    // mode must then still be 2.
    ASSERT_EQ(run(stuck, {"normal"}).exitCode, 4);
    EXPECT_EQ(rerun({"current-mode"}).out, "anc\n");
}

// Both files Tolvane writes are replaced whole, leaving no temporary file beside them: the device
// file through its symbolic link with the linked file's permissions, the mode file with those a
// plain create gives.
TEST_F(TolvaneCli, WrittenFilesKeepTheirLinkAndPermissions) {
    // Sorted because a directory iterator has no defined order. The complete list is compared
    // later, so a leftover temporary file under any name would show.
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    const auto permissions = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    const std::string linked = dir.file("linked.json");
    WriteFile(linked, Devices({kPods}));
    // Set explicitly, since the mode of a new file depends on the umask. 0640 is also not what a
    // plain create gives under the common umask 022, which would be 0644, so losing the old
    // permissions is noticed.
    ASSERT_EQ(::chmod(linked.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(linked.c_str(), devicesPath().c_str()), 0);
    ASSERT_EQ(rerun({"transparency"}).exitCode, 0);
    struct stat link {};
    // lstat looks at the link itself. stat would follow it and could not tell whether the link had
    // been replaced by a regular file.
    ASSERT_EQ(::lstat(devicesPath().c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(permissions(linked), 0640u);
    // The read goes through the link, so it also shows that the new content reached the linked
    // file.
    EXPECT_EQ(rerun({"current-mode"}).out, "transparency\n");

    // The umask can be read only by setting it, so it is set to 0 and put back at once, before the
    // child process inherits it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string modeFile = dir.file("mode.txt");
    ASSERT_EQ(rerun({"write-current-mode", modeFile}).exitCode, 0);
    EXPECT_EQ(ReadFile(modeFile), "transparency\n");
    // The expected value follows the umask of the machine: with 022 it is 0666 & ~022 = 0644.
    EXPECT_EQ(permissions(modeFile), 0666u & ~mask);
    EXPECT_EQ(names(), (std::vector<std::string>{"devices.json", "linked.json", "mode.txt"}));
}

// This command prints the current mode and then sets that same mode again. Unlike a mode word it
// does not skip the setter when the mode already matches, which the "busy" message in the second
// row proves.
TEST_F(TolvaneCli, RequestPermission) {
    // The second setter that the mode words try is absent here, so success depends on passing over
    // it and reaching setAAPListeningMode:.
    const std::string threwFirst =
        Devices({PodsWith(R"({"listeningMode": 2, "peer": {"class": "SimulatedPeer",
        "members": {"listeningMode": 2, "setListeningMode:": {"throws": "busy"}, "setAAPListeningMode:": "ok"}}})")});
    const std::string noSetter = Devices({PodsWith(R"({"listeningMode": 2, "peer": {"class": "SimulatedPeer",
        "members": {"listeningMode": 2}}})")});
    // The peer is required before the mode: a device with mode 3 but no peer ends with 3, and a
    // peer without any readable mode ends with 5. Setter errors go to standard error, whereas the
    // mode words report them among their progress lines.
    check({
        {"reads and applies the mode again",
         Devices({kPods}),
         {"request-permission"},
         0,
         kResolvedPeer + "anc\n",
         ""},
        {"a failed setter goes to standard error",
         threwFirst,
         {"request-permission"},
         0,
         kResolvedPeer + "anc\n",
         "Selector setListeningMode: threw: busy\n"},
        {"nothing to apply: the quiet form writes no progress",
         noSetter,
         {"request-permission"},
         4,
         kResolvedPeer + "anc\n",
         ""},
        {"no peer",
         Devices({PodsWith(R"({"isANCSupported": true, "listeningMode": 3})")}),
         {"request-permission"},
         3,
         "Device: AirPods Pro [AA:BB:CC:DD:EE:01] connected=yes anc=yes transparency=no "
         "deviceMode=3(transparency) peer=(nil) peerMode=selector-missing\n",
         "Could not resolve classic peer for target.\n"},
        {"no mode",
         Devices({PodsWith(R"({"peer": {"class": "SimulatedPeer", "members": {}}})")}),
         {"request-permission"},
         5,
         kResolvedPeer,
         "Could not read current listening mode.\n"},
    });
}

TEST_F(TolvaneCli, ModeFile) {
    const std::string modeFile = dir.file("mode.txt");
    // The start of a restore's output, up to the point where the trimmed file content is echoed.
    const std::string restoring = kResolvedPeer + "Restoring mode from " + modeFile + " -> ";
    // Restore resolves the peer before it opens the file, so a missing file leaves the peer line
    // on standard output next to the error. A missing path argument is rejected earlier and prints
    // no peer line.
    check({
        {"write needs a path",
         Devices({kPods}),
         {"write-current-mode"},
         2,
         "",
         "Usage: tolvane write-current-mode /path/to/mode.txt\n"},
        {"restore needs a path",
         Devices({kPods}),
         {"restore-from-file"},
         2,
         "",
         "Usage: tolvane restore-from-file /path/to/mode.txt\n"},
        {"write into a missing folder",
         Devices({kPods}),
         {"write-current-mode", dir.file("none/mode.txt")},
         6,
         "",
         "Could not write mode file: No such file or directory\n"},
        {"write with no readable mode",
         Devices({PodsWith("{}")}),
         {"write-current-mode", modeFile},
         5,
         "",
         "Could not read current listening mode.\n"},
        {"restore a missing file",
         Devices({kPods}),
         {"restore-from-file", dir.file("absent.txt")},
         6,
         kResolvedPeer,
         "Could not read mode file: No such file or directory\n"},
    });

    // Round trip: anc is saved, the mode changes, restoring brings anc back.
    RunResult written = run(Devices({kPods}), {"write-current-mode", modeFile});
    EXPECT_EQ(written.exitCode, 0);
    // Saving is silent on success; joining the two streams checks both with one comparison.
    EXPECT_EQ(written.out + written.err, "");
    EXPECT_EQ(ReadFile(modeFile), "anc\n");
    // The mode has to move away from the saved one, or restoring would pass without changing
    // anything.
    ASSERT_EQ(rerun({"normal"}).exitCode, 0);
    RunResult restored = rerun({"restore-from-file", modeFile});
    EXPECT_EQ(restored.exitCode, 0);
    // Only the start is compared, as the Before line and the progress of the change follow it.
    EXPECT_EQ(restored.out.rfind(restoring + "anc\nBefore: ", 0), 0u) << restored.out;
    EXPECT_EQ(rerun({"current-mode"}).out, "anc\n");

    const struct {
        const char* name;
        std::string content;
        int exitCode;
        // The beginning of standard output, enough to show whether the file was read and how its
        // text was trimmed: "  Noise\n\n" is echoed as "Noise". Invalid UTF-8 stops the run before
        // the echo, so that row expects the peer line alone.
        std::string outStart;
        std::string err;
    } reads[] = {
        {"spaces, Noise and line feeds set anc", "  Noise\n\n", 0, restoring + "Noise\nBefore: ", ""},
        {"an empty file is the usage error", "", 2, restoring + "\n", kUsage},
        {"status in the file is the usage error", "status\n", 2, restoring + "status\n", kUsage},
        {"unknown(4) is rejected", "unknown(4)\n", 2, restoring + "unknown(4)\n", kUsage},
        {"not UTF-8", "an\xff\xfe\n", 6, kResolvedPeer,
         "Could not read mode file: The file is not valid UTF-8 text.\n"},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.name);
        WriteFile(modeFile, c.content);
        // The device starts in mode 1 so that the "Noise" row is a real change to anc. The word
        // "status" runs a listing on the command line but is not a mode, so in a file it is a
        // usage error.
        const RunResult result =
            run(Devices({PodsWith(R"({"listeningMode": 1, "peer": {"class": "SimulatedPeer",
            "members": {"listeningMode": 1, "setListeningMode:": "ok"}}})")}),
                {"restore-from-file", modeFile});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << result.out;
        EXPECT_EQ(result.err, c.err);
    }

    // A code outside 1..3 is saved in its unknown form.
    EXPECT_EQ(run(Devices({PodsWith(R"({"listeningMode": 4})")}), {"write-current-mode", modeFile}).exitCode,
              0);
    // Saving succeeds with an unknown code, but the text is not a mode word: the row above shows
    // that restoring this same content ends with 2.
    EXPECT_EQ(ReadFile(modeFile), "unknown(4)\n");
}

// write-current-mode replaces only a regular file or nothing: anything else at the path is left
// as it is, with one line and 6.
TEST_F(TolvaneCli, ModeFileOnlyReplacesARegularFile) {
    // Known content behind the symbolic link, so a write that followed the link would be noticed
    // at the end.
    const std::string target = dir.file("real.txt");
    WriteFile(target, "keep\n");
    struct Special {
        const char* name;
        std::string path;
        // Whether the object could be created. The system call runs while the list is being
        // filled, and the loop decides later what a failure means.
        bool made;
        // The file type bits that must still be found at the path after the refused write.
        mode_t type;
    };
    std::vector<Special> specials;
    const std::string fifo = dir.file("fifo");
    specials.push_back({"FIFO", fifo, ::mkfifo(fifo.c_str(), 0600) == 0, S_IFIFO});
    const std::string link = dir.file("link");
    specials.push_back({"symbolic link", link, ::symlink(target.c_str(), link.c_str()) == 0, S_IFLNK});
    const std::string folder = dir.file("folder");
    specials.push_back({"folder", folder, ::mkdir(folder.c_str(), 0700) == 0, S_IFDIR});
    // A device node (the same as /dev/full) needs root to make; CI runs as root.
    const std::string device = dir.file("full");
    specials.push_back(
        {"device node", device, ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0, S_IFCHR});
    for (const Special& special : specials) {
        SCOPED_TRACE(special.name);
        if (!special.made) {
            // An ordinary user may be refused the device node, so an entry that could not be made
            // is skipped. For root a failed creation is a test failure, so the check cannot drop
            // out unnoticed there.
            ASSERT_NE(::geteuid(), 0u) << "could not make it as root";
            continue;
        }
        const RunResult result = run(Devices({kPods}), {"write-current-mode", special.path});
        EXPECT_EQ(result.exitCode, 6);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Could not write mode file: " + special.path +
                                  " is not a regular file; it was left as it is.\n");
        struct stat info {};
        // With stat the symbolic link entry would be followed and look like a regular file, so
        // lstat is needed to check the link itself.
        ASSERT_EQ(::lstat(special.path.c_str(), &info), 0);
        // S_IFMT selects the type from the mode; the remaining bits are permissions and play no
        // part here.
        EXPECT_EQ(info.st_mode & S_IFMT, special.type);
    }
    EXPECT_EQ(ReadFile(target), "keep\n");
    // A regular file, or nothing, is replaced.
    EXPECT_EQ(run(Devices({kPods}), {"write-current-mode", target}).exitCode, 0);
    EXPECT_EQ(ReadFile(target), "anc\n");
}

// A report or standard output that cannot be written (a full disk: /dev/full) is an error with its
// own code (9), not a success with nothing written.
TEST_F(TolvaneCli, OutputThatCannotBeWrittenIsAnError) {
    // Written by hand because these runs start RunProgram directly, once through a shell, and not
    // through the fixture's run.
    WriteFile(devicesPath(), Devices({kPods}));
    const EnvChanges env{{"TOLVANE_DEVICES", devicesPath()}};
    // /dev/full can be opened but each write to it fails with ENOSPC, so the error appears while
    // writing and not while opening.
    const RunResult report = RunProgram({TolvanePath(), "current-mode", "--output-file", "/dev/full"}, env);
    EXPECT_EQ(report.exitCode, 9);
    // Both streams had been sent to the report file, so the exit code is the only sign of this
    // failure.
    EXPECT_EQ(report.out + report.err, "");
    // The first word after the script becomes $0 and the rest "$@", so the shell starts tolvane
    // with current-mode and the paths need no quoting. exec replaces the shell, so the exit code
    // is the program's own.
    const RunResult plain =
        RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", TolvanePath(), "current-mode"}, env);
    EXPECT_EQ(plain.exitCode, 9);
    EXPECT_EQ(plain.err, "Could not write the output: No space left on device\n");
    // A failure keeps its own code: the output was lost with it.
    const RunResult failed =
        RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", TolvanePath(), "bogus"}, env);
    // The command's own failure has priority: 2 for the unknown word, not 9 for the lost output.
    EXPECT_EQ(failed.exitCode, 2);
}

TEST_F(TolvaneCli, OutputFile) {
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");

    // The option may stand before or after the command and may be repeated; it is taken out before
    // the remaining words are read, so current-mode still sees no extra argument.
    RunResult run1 = run(Devices({kPods}), {"--output-file", first, "current-mode", "--output-file", second});
    EXPECT_EQ(run1.exitCode, 0);
    EXPECT_EQ(run1.out + run1.err, "");
    // access gives -1 for a missing file, so the earlier path was not even created.
    EXPECT_EQ(::access(first.c_str(), F_OK), -1) << "only the last path is used";
    // The exit line is preceded by an empty line: the output's own line feed is followed by
    // another one.
    EXPECT_EQ(ReadFile(second), "anc\n\nEXIT_CODE=0\n");
    struct stat info {};
    ASSERT_EQ(::stat(second.c_str(), &info), 0);
    // The report is readable and writable by its owner only, unlike a mode file, which gets the
    // permissions of a plain create.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Appends; error lines come first, the exit line is always last.
    RunResult run2 = run(Devices({PodsWith("{}", false)}), {"anc", "--output-file", second});
    EXPECT_EQ(run2.exitCode, 7);
    // The first run's text is still in front, followed by the second run's error and exit lines.
    EXPECT_EQ(ReadFile(second), "anc\n\nEXIT_CODE=0\n" + kNotConnected + "\nEXIT_CODE=7\n");

    // A mode-setting run: the exit line ends a file that holds both streams.
    const std::string third = dir.file("third.log");
    run(Devices({kPods}), {"transparency", "--output-file", third});
    const std::string report = ReadFile(third);
    // 13 is the length of "\nEXIT_CODE=0\n": two line feeds, nine characters of EXIT_CODE, the
    // equals sign and the digit.
    EXPECT_EQ(report.substr(report.size() - 13), "\nEXIT_CODE=0\n") << report;
    EXPECT_NE(report.find("After:  " + PodsLine("3(transparency)", "3(transparency)")), std::string::npos);

    // A symbolic link is not followed: one line on the original error stream, and the run goes on.
    const std::string victim = dir.file("victim.txt");
    WriteFile(victim, "keep\n");
    const std::string link = dir.file("link.log");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    RunResult run3 = run(Devices({kPods}), {"current-mode", "--output-file", link});
    EXPECT_EQ(run3.exitCode, 0);
    // When the file is refused, the output stays on standard output and the exit line is still
    // added there, so a caller finds the same text in either place.
    EXPECT_EQ(run3.out, "anc\n\nEXIT_CODE=0\n");
    // The ending is the system's text for ELOOP, which open gives when it is told not to follow a
    // link and the last part of the path is one.
    EXPECT_EQ(run3.err, "Could not open output file " + link + ": Too many levels of symbolic links\n");
    EXPECT_EQ(ReadFile(victim), "keep\n");

    // A FIFO nobody reads fails at once instead of hanging the run.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunResult run4 = run(Devices({kPods}), {"current-mode", "--output-file", fifo});
    EXPECT_EQ(run4.exitCode, 0);
    EXPECT_EQ(run4.out, "anc\n\nEXIT_CODE=0\n");
    // The ending is the system's text for ENXIO, which a non-blocking open for writing gives when
    // a FIFO has no reader; a blocking open would wait for one.
    EXPECT_EQ(run4.err, "Could not open output file " + fifo + ": No such device or address\n");
}

}  // namespace
}  // namespace zelvo::tolvane::testing
