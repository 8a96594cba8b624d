// SPDX-License-Identifier: Apache-2.0
// Tolvane on its default backend against real servers: a private dbus-daemon, python-dbusmock's
// bluez5 template and simulated AirPods serving AAP on a Unix SEQPACKET socket. Each test starts
// and stops its own processes in its own folder.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "support/temporary_directory.h"

namespace zelvo::tolvane::testing {
namespace {

// Runs the tolvane binary as a child process and checks its exit code, its two output streams and
// the packets the simulated headset logged. The fixture builds a scene in a fixed order, since
// each part needs the one before: bus, BlueZ mock, devices, AirPods. The binary finds the scene
// through environment variables alone, which name the private bus and the folder holding the AAP
// socket. Tests that play several scenes stop the processes and remove their socket and ready
// files between rounds, because the paths are used again.
const std::string kAddress = "AA:BB:CC:DD:EE:01";
// Expected right after PodsLine() in full reports. The text is the same before and after a mode
// change.
const std::string kUsualReports = "  listeningModeConfigs=0x00000006\n  oneBudANCMode=1\n  micMode=0\n";
// Packets as the simulated AirPods log them, one line of hex digits each.
const std::string kHandshake = "00000400010002000000000000000000";
const std::string kNotificationRequest = "040004000f00ffffffff";

// Ends with a newline, so pieces can be joined and whole lines matched: PodsLine("2(anc)") ends in
// "peer=AAPSession peerMode=2(anc)" and a line break.
std::string PodsLine(const std::string& peerMode, bool known = true) {
    return "Device: AirPods Pro [" + kAddress + "] connected=yes anc=" + (known ? "yes" : "no") +
           " transparency=" + (known ? "yes" : "no") +
           " deviceMode=selector-missing peer=AAPSession peerMode=" + peerMode + "\n";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// There is no SetUp(): each test calls the start helpers it needs, which lets some leave out the
// AirPods, the mock or even the bus.
class BluezTest : public ::testing::Test {
protected:
    // Used both as the daemon's listen address and as the address handed to clients, so the two
    // cannot drift apart.
    std::string busAddress() const { return "unix:path=" + dir.file("bus.sock"); }

    // extraPolicy comes after the allow rules because the last matching rule wins in a D-Bus
    // policy; placed before them, a deny would have no effect.
    void startBus(const std::string& extraPolicy = "") {
        WriteFile(dir.file("bus.conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>system</type><listen>" +
                      busAddress() +
                      "</listen><auth>EXTERNAL</auth>\n"
                      "<policy context=\"default\"><allow send_destination=\"*\"/><allow "
                      "receive_sender=\"*\"/>\n<allow own=\"*\"/>" +
                      extraPolicy + "</policy></busconfig>\n");
        // --nofork keeps the daemon in the process whose PID ChildProcess holds, so stop() reaches
        // it.
        bus = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + dir.file("bus.conf"),
                                     "--nofork"},
            EnvChanges{}, dir.file("dbus.log"));
        // The socket file is the sign that the daemon is up. A failed ASSERT returns from this
        // helper only; the calling test goes on with its next statement.
        ASSERT_TRUE(WaitForFile(dir.file("bus.sock"), 5000)) << ReadFile(dir.file("dbus.log"));
    }

    // Starts the BlueZ mock on the running bus and waits until it answers.
    void launchMock() {
        // --system makes the mock use the system bus, and the changed address turns that into the
        // private one. Without it the mock would try the machine's real bus.
        bluez = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                     "bluez5"},
            EnvChanges{{"DBUS_SYSTEM_BUS_ADDRESS", busAddress()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
            dir.file("bluez.log"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The ping fails until org.bluez has an owner on the bus. The deadline is looked at only
        // after a failed ping, and one ping may itself wait up to 5 s for its reply, so the loop
        // can run somewhat past 15 s.
        while (RunProgram(dbusSend("org.freedesktop.DBus.Peer.Ping", {})).exitCode != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFile(dir.file("bluez.log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void startBluez() {
        startBus();
        launchMock();
        // The adapter must exist before addDevice(), which puts its devices on hci0.
        mock("AddAdapter", {"string:hci0", "string:host"});
    }

    // dbus-send rather than busctl: it comes with dbus itself.
    std::vector<std::string> dbusSend(const std::string& method, const std::vector<std::string>& args) const {
        // --print-reply makes dbus-send wait for the answer, so its exit code tells whether the
        // method succeeded; launchMock() and mock() both rely on that. Arguments follow the method
        // name in type:value form, such as "string:hci0".
        std::vector<std::string> argv = {"/usr/bin/dbus-send",
                                         "--bus=" + busAddress(),
                                         "--print-reply",
                                         "--reply-timeout=5000",
                                         "--dest=org.bluez",
                                         "/",
                                         method};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    void mock(const std::string& method, const std::vector<std::string>& args) {
        const RunResult result = RunProgram(dbusSend("org.bluez.Mock." + method, args));
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // Pairing and connecting are further calls on a device that AddDevice has already created, so
    // the order matters.
    void addDevice(const std::string& address, const std::string& name, bool paired, bool connected) {
        mock("AddDevice", {"string:hci0", "string:" + address, "string:" + name});
        if (paired) {
            mock("PairDevice", {"string:hci0", "string:" + address, "int32:2360344"});
        }
        if (connected) {
            mock("ConnectDevice", {"string:hci0", "string:" + address});
        }
    }

    // The socket is named after the Bluetooth address, inside the folder that tolvane() passes as
    // TOLVANE_AAP_SOCKET_DIR. Mode 2 shows up in reports as "2(anc)". Before a second start in the
    // same folder, aap.ready must be removed, or the wait below would succeed on the old file.
    void startAirPods(const std::string& behavior, int mode = 2) {
        // The new process starts before the assignment destroys an old one, so a caller that
        // replaces the AirPods resets this pointer first.
        airPods = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", SourceDir() + "/tests/helper/fake_airpods.py",
                                     "--socket", dir.file(kAddress), "--behavior", behavior, "--mode",
                                     std::to_string(mode), "--log", dir.file("aap.log"), "--ready",
                                     dir.file("aap.ready")},
            EnvChanges{}, dir.file("airpods.log"));
        ASSERT_TRUE(WaitForFile(dir.file("aap.ready"), 10000)) << ReadFile(dir.file("airpods.log"));
    }

    // Standard scene: BlueZ with connected AirPods answering in the given way, a paired
    // keyboard and unpaired AirPods nearby.
    void startScene(const std::string& behavior, int mode = 2) {
        startBluez();
        // These two devices are there to be passed over: one has a fitting name but is not paired,
        // the other is paired and connected but is no headset.
        addDevice("AA:BB:CC:DD:EE:09", "AirPods of a stranger", false, false);
        addDevice("AA:BB:CC:DD:EE:0A", "Keyboard", true, true);
        addDevice(kAddress, "AirPods Pro", true, true);
        startAirPods(behavior, mode);
    }

    // args is taken by value because the program path is inserted at its front. TOLVANE_DEVICES
    // and the session bus address are removed so that settings of the calling shell cannot change
    // the result. A non-empty address replaces that of the private bus.
    RunResult tolvane(std::vector<std::string> args, std::string address = "") {
        args.insert(args.begin(), TolvanePath());
        return RunProgram(args, {{"DBUS_SYSTEM_BUS_ADDRESS", address.empty() ? busAddress() : address},
                                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                 {"TOLVANE_DEVICES", std::nullopt},
                                 {"TOLVANE_AAP_SOCKET_DIR", dir.path()}});
    }

    std::vector<std::string> aapLog() const {
        std::vector<std::string> lines;
        std::string text = ReadFile(dir.file("aap.log"));
        // Only lines that end in a newline count, so a last line still being written is left out:
        // "a\nb\nc" gives a and b. A log that does not exist yet gives an empty list.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    // Members are destroyed in reverse order: AirPods, mock, bus and then the folder object, so
    // the processes are stopped while their folder object still exists.
    test::TemporaryDirectory dir{"tolvane-test"};
    std::unique_ptr<ChildProcess> bus;
    std::unique_ptr<ChildProcess> bluez;
    std::unique_ptr<ChildProcess> airPods;
};

TEST_F(BluezTest, StatusListsTheConnectedAirPodsWithTheirReports) {
    startScene("confirm");
    const RunResult result = tolvane({"status"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string resolved = "Resolved peer with selector classicPeer -> AAPSession\n";
    // The status command prints the resolving line twice before the device line.
    const std::string head = resolved + resolved + PodsLine("2(anc)") + kUsualReports +
                             "Methods on AAPSession containing 'listening':\n"
                             "  listeningMode\n  setListeningMode:\n  listeningModeConfigs\n";
    // Compares only the start and leaves the rest of the output open. If the output is shorter
    // than head, substr() returns all of it and the failure shows both texts.
    EXPECT_EQ(result.out.substr(0, head.size()), head);
    EXPECT_FALSE(Contains(result.out, "Keyboard"));
    EXPECT_FALSE(Contains(result.out, "stranger"));
    // The AAP session opens with the handshake, then asks for notifications.
    const auto log = aapLog();
    // ASSERT rather than EXPECT, as the next checks index into the log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], kHandshake);
    EXPECT_EQ(log[1], kNotificationRequest);
}

// The steps build on each other. Each call is a new tolvane process, so the changed mode can only
// carry over through the simulated AirPods, which keep running.
TEST_F(BluezTest, CurrentModeAndAConfirmedChange) {
    startScene("confirm");
    const RunResult mode = tolvane({"current-mode"});
    EXPECT_EQ(mode.exitCode, 0) << mode.err;
    EXPECT_EQ(mode.out, "anc\n");

    const std::string output = dir.file("zelvo-run.log");
    const RunResult set = tolvane({"transparency", "--output-file", output});
    EXPECT_EQ(set.exitCode, 0);
    const std::string report = ReadFile(output);
    EXPECT_TRUE(Contains(report, "Before: " + PodsLine("2(anc)") + kUsualReports +
                                     "Trying peer selector setListeningMode: with 3(transparency)\n"
                                     "After:  " +
                                     PodsLine("3(transparency)") + kUsualReports + "\nEXIT_CODE=0\n"))
        << report;
    // Checked before the next run, whose own handshake and notification request would otherwise be
    // the last lines.
    EXPECT_EQ(aapLog().back(), "0400040009000d03000000");
    EXPECT_EQ(tolvane({"current-mode"}).out, "transparency\n");
    // The mode already set: no command goes out.
    const std::size_t sent = aapLog().size();
    // Each run opens a new session and so logs two packets; a set command would make it three.
    EXPECT_EQ(tolvane({"transparency"}).exitCode, 0);
    EXPECT_EQ(aapLog().size(), sent + 2) << "only the handshake and the notification request";
}

// The AirPods' confirmation is their new state, so the "After:" report follows it at once. These
// AirPods switch themselves off 0.4 s after confirming: a fixed wait before the report would show that.
TEST_F(BluezTest, AConfirmedChangeIsReportedAtOnce) {
    startScene("confirm-then-change");
    const RunResult set = tolvane({"transparency"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_TRUE(Contains(set.out, "Trying peer selector setListeningMode: with 3(transparency)\nAfter:  " +
                                      PodsLine("3(transparency)") + kUsualReports))
        << set.out;
}

TEST_F(BluezTest, UnconfirmedOrDroppedChangesEndWithFour) {
    const struct {
        const char* behavior;
        std::string reason;
    } cases[] = {
        {"never-confirm", "AirPods " + kAddress + " did not confirm listening mode 3 within 2 s"},
        {"drop-on-set", "the AirPods closed the AAP connection before confirming the change"},
    };
    for (const auto& c : cases) {
        // Names the behavior in each failure message, since all rounds share the same checks.
        SCOPED_TRACE(c.behavior);
        startScene(c.behavior);
        const RunResult result = tolvane({"transparency"});
        EXPECT_EQ(result.exitCode, 4);
        // The "After:" line must still show 2(anc), the mode startScene() sets by default, because
        // the change did not take hold.
        EXPECT_TRUE(Contains(result.out,
                             "Trying peer selector setListeningMode: with 3(transparency)\n"
                             "Selector setListeningMode: threw: " +
                                 c.reason + "\nAfter:  " + PodsLine("2(anc)")))
            << result.out;
        const RunResult permission = tolvane({"request-permission"});
        EXPECT_EQ(permission.exitCode, 0) << "re-applying the reported mode needs no confirmation";
        EXPECT_TRUE(Contains(permission.out, "anc\n"));
        // Clients go before the bus they are connected to. The files are then removed because the
        // next startScene() waits for bus.sock and aap.ready to appear: a leftover would end the
        // wait before the new server is up.
        airPods.reset();
        bluez.reset();
        bus.reset();
        ::unlink(dir.file(kAddress).c_str());
        ::unlink(dir.file("aap.ready").c_str());
        ::unlink(dir.file("bus.sock").c_str());
    }
}

// AirPods that flood the connection: the run ends by its bounds, and the connection is dropped
// with a line that says why.
TEST_F(BluezTest, FloodingAirPodsAreDropped) {
    const std::string dropped =
        "AirPods " + kAddress +
        " sent more than 512 packets in one exchange; Tolvane dropped the AAP connection";
    const struct {
        const char* behavior;
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // contained in standard output
        std::string err;  // contained in standard error
    } cases[] = {
        {"flood-on-set", {"transparency"}, 4, "Selector setListeningMode: threw: " + dropped + "\n", ""},
        // A read takes in only what has already arrived: the mode reported before the flood.
        {"flood", {"current-mode"}, 0, "anc\n", ""},
        // The flood is taken in by a read (a line on standard error) or by the wait for the
        // confirmation, whichever meets it first; the set fails with the reason either way.
        {"flood", {"transparency"}, 4, "Selector setListeningMode: threw: " + dropped + "\n", ""},
    };
    for (const auto& c : cases) {
        // The argument is part of the trace because two rows share the behavior "flood".
        SCOPED_TRACE(c.behavior + std::string(" ") + c.args[0]);
        startScene(c.behavior);
        // Taken after startScene(), so that starting the servers does not count towards the limit.
        // The three bounds add up to 6 s, which leaves 2 s of the 8 for the settle and the process
        // itself.
        const auto started = std::chrono::steady_clock::now();
        const RunResult result = tolvane(c.args);
        // One connect, one first report and one confirmation bound, 2 s each, plus the settle.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(result.out, c.out)) << result.out;
        EXPECT_TRUE(Contains(result.err, c.err)) << result.err;
        // Same clean-up as in the test above, for the same reason: every round uses the same
        // paths.
        airPods.reset();
        bluez.reset();
        bus.reset();
        ::unlink(dir.file(kAddress).c_str());
        ::unlink(dir.file("aap.ready").c_str());
        ::unlink(dir.file("bus.sock").c_str());
    }
}

// One bus and one mock serve the whole test; only the AirPods process and its socket change
// between the stages. BlueZ reports the device as connected throughout, so each failure comes from
// the AAP connection.
TEST_F(BluezTest, AirPodsThatCannotBeReached) {
    startBluez();
    addDevice(kAddress, "AirPods Pro", true, true);
    // Nobody at the socket path.
    const std::string missing = "Selector classicPeer threw: could not connect to AirPods " + kAddress +
                                ": No such file or directory\n";
    // The same missing socket gives a different code for each command: 5 when the mode cannot be
    // read, 3 when a change finds no peer, and 0 for status, which still lists the device.
    RunResult result = tolvane({"current-mode"});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.out, missing);
    EXPECT_EQ(result.err, "Could not read current listening mode.\n");
    result = tolvane({"anc"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "Could not resolve classic peer for target.\n");
    result = tolvane({"status"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, missing + missing + "Device: AirPods Pro [" + kAddress +
                              "] connected=yes anc=no transparency=no deviceMode=selector-missing peer=(nil) "
                              "peerMode=selector-missing\n");

    // A socket left behind by AirPods that went away: the connection is refused.
    startAirPods("confirm");
    // Stopping the process leaves its socket file in place. Connecting to a path without a
    // listener is refused, whereas a path that does not exist gives "No such file or directory".
    airPods.reset();
    result = tolvane({"transparency"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(Contains(result.out, "Selector classicPeer threw: could not connect to AirPods " + kAddress +
                                         ": Connection refused\n"))
        << result.out;

    // A headset that hangs up at once.
    ::unlink(dir.file(kAddress).c_str());
    ::unlink(dir.file("aap.ready").c_str());
    startAirPods("hang-up");
    result = tolvane({"current-mode"});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.out, "Selector classicPeer threw: the AirPods closed the AAP connection\n");
    // Must come before the next startAirPods(), which would otherwise start the new process while
    // this one still runs.
    airPods.reset();

    // A headset that accepts but never reports its mode.
    ::unlink(dir.file(kAddress).c_str());
    ::unlink(dir.file("aap.ready").c_str());
    // Here the connection itself succeeds, so the error names listeningMode instead of
    // classicPeer.
    startAirPods("silent");
    result = tolvane({"current-mode"});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.err, "Selector listeningMode threw: AirPods " + kAddress +
                              " did not report the listening mode\nCould not read current listening mode.\n");
}

// Exit code 7 sets a device that BlueZ reports as disconnected apart from one that is connected
// but cannot be reached, which gives 3.
TEST_F(BluezTest, PairedButDisconnected) {
    startBluez();
    addDevice(kAddress, "AirPods Pro", true, false);
    RunResult result = tolvane({"anc"});
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_EQ(result.err, "Target AirPods are not connected: AirPods Pro [" + kAddress + "]\n");
    result = tolvane({"status"});
    EXPECT_EQ(result.exitCode, 0);
    // The whole output is compared, so a "Selector classicPeer threw" line from a connection
    // attempt would fail the test.
    EXPECT_EQ(result.out, "Device: AirPods Pro [" + kAddress +
                              "] connected=no anc=no transparency=no deviceMode=selector-missing peer=(nil) "
                              "peerMode=selector-missing\n");
}

// Bluetooth that cannot be used ends with its own code, 8, not the 2 of "nothing paired".
TEST_F(BluezTest, NoBluezNoBusOrNoAccess) {
    // Nothing has been started yet, and the address names a socket that does not exist.
    RunResult result = tolvane({"current-mode"}, "unix:path=" + dir.file("nobody.sock"));
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Cannot connect to the system D-Bus: No such file or directory\n");

    // The deny rule matters only to the last stage but has to be in the configuration the daemon
    // starts with. Until the mock runs, org.bluez has no owner, so the answer is "not running" and
    // not "denied".
    startBus("<deny send_destination=\"org.bluez\" send_interface=\"org.freedesktop.DBus.ObjectManager\"/>");
    result = tolvane({"transparency"});
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.err, "BlueZ is not running: org.bluez is not on the system D-Bus.\n");

    // launchMock() and not startBluez(), which would write a configuration without the deny rule
    // and start a second daemon. Its ping still gets through, because the rule covers only the
    // ObjectManager interface.
    launchMock();
    result = tolvane({"status"});
    EXPECT_EQ(result.exitCode, 8);
    // rfind() from position 0 can match only at the start, so this tests a prefix and leaves the
    // wording after it open.
    EXPECT_EQ(result.err.rfind("Access to BlueZ on the system D-Bus was denied: ", 0), 0u) << result.err;
    // The first newline is also the last character, so the message is exactly one line. An empty
    // text would pass too, with npos on both sides, but the check above rules that out.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
}

}  // namespace
}  // namespace zelvo::tolvane::testing
