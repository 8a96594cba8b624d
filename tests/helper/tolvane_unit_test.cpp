// SPDX-License-Identifier: Apache-2.0
// Pure parts of Tolvane: mode names, text helpers, AAP packets, the device file checks and the
// AAP session against an in-process SEQPACKET peer.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "aap_packet.h"
#include "aap_session.h"
#include "device_ops.h"
#include "process_runner.h"
#include "simulated_backend.h"
#include "support/temporary_directory.h"
#include "text_utils.h"

namespace zelvo::tolvane {
namespace {

// Runs the mode-name, text, packet and simulated-device helpers over tables of inputs, then drives
// AapSession through whole exchanges. For those, AapSession::Open gets a temporary directory and a
// Bluetooth address, and connects to the Unix socket whose file in that directory bears the
// address as its name. InProcessAirPods listens there and answers from its own thread, in the way
// its Behavior value selects. The peer must exist before Open is called, and the packets it
// recorded may be read only once its thread has been joined.
TEST(ModeNames, CodesFromNamesAndAliases) {
    // Code 0 stands for text that names no mode. Case and surrounding whitespace are ignored,
    // including U+3000 and U+2028, but whitespace inside a word is not: "an c" gives 0.
    const struct {
        const char* text;
        std::uint8_t code;
    } cases[] = {
        {"normal", 1}, {"OFF", 1},       {"anc", 2},           {"ANC", 2},          {"Noise-cancellation", 2},
        {"noise", 2},  {" noise \n", 2}, {"transparent\n", 3}, {"Transparency", 3}, {"\u3000anc\u2028", 2},
        {"", 0},       {"loud", 0},      {"an c", 0},          {"unknown(4)", 0},   {"status", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeFromModeName(c.text), c.code) << '"' << c.text << '"';
    }
}

// Several aliases share a code, yet each code has one name going out: "transparent" reads as 3,
// and 3 prints as "transparency". The unknown(N) text is for display and is not read back, since
// CodeFromModeName turns "unknown(4)" into 0.
TEST(ModeNames, NamesFromCodes) {
    EXPECT_EQ(ModeNameFromCode(1), "normal");
    EXPECT_EQ(ModeNameFromCode(2), "anc");
    EXPECT_EQ(ModeNameFromCode(3), "transparency");
    EXPECT_EQ(ModeNameFromCode(0), "unknown(0)");
    EXPECT_EQ(ModeNameFromCode(4), "unknown(4)");
    EXPECT_EQ(ModeNameFromCode(255), "unknown(255)");
}

TEST(TextUtils, TrimAndUtf8) {
    EXPECT_EQ(TrimText("  Noise\n\n"), "Noise");
    EXPECT_EQ(TrimText("\t\r\n"), "");
    // The spaces trimmed here take two or three bytes each in UTF-8, so trimming has to work on
    // whole characters and leave the bytes of the Hangul text alone.
    EXPECT_EQ(TrimText("\u00a0\u2003모드\u2029"), "모드");
    EXPECT_EQ(TrimText("a b"), "a b");
    EXPECT_EQ(TrimText("x\xff "), "x\xff") << "invalid bytes are kept, spaces after them go";
    EXPECT_TRUE(IsValidUtf8("anc\n모드"));
    // In order: a byte that never occurs in UTF-8, an overlong encoding of "/", the surrogate
    // U+D800, U+110000 just past the last code point, and a three-byte sequence cut off after two
    // bytes.
    const char* invalid[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"};
    for (const char* text : invalid) {
        EXPECT_FALSE(IsValidUtf8(text)) << text;
    }
    // The match may start anywhere in the text. Only case is ignored, so the space in "Air Pods"
    // still prevents a match.
    EXPECT_TRUE(ContainsIgnoringCase("Jane's AIRPODS Max", "AirPods"));
    EXPECT_FALSE(ContainsIgnoringCase("Air Pods", "AirPods"));
}

TEST(AapPacket, PacketsSent) {
    EXPECT_EQ(aap::HandshakePacket(), (aap::Bytes{0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(aap::NotificationRequestPacket(),
              (aap::Bytes{0x04, 0x00, 0x04, 0x00, 0x0F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Four header bytes come first, then opcode 9 with its low byte first, then the ID 0x0D and
    // four data bytes, 11 bytes in all.
    EXPECT_EQ(aap::ControlCommandPacket(aap::kIdListeningMode, {3, 0, 0, 0}),
              (aap::Bytes{0x04, 0x00, 0x04, 0x00, 0x09, 0x00, 0x0D, 0x03, 0x00, 0x00, 0x00}));
}

TEST(AapPacket, ReportsReceived) {
    // Bytes 4 and 5 hold the opcode, byte 6 the ID and bytes 7 to 10 the data. A control command
    // needs the 4, 0, 4, 0 header, opcode 0x0009, an ID and at least one data byte. For the
    // rejected rows, id and data are placeholders that are not compared.
    const struct {
        const char* name;
        aap::Bytes bytes;
        bool isControl;
        std::uint8_t id;
        std::array<std::uint8_t, 4> data;
    } cases[] = {
        {"listening mode", {4, 0, 4, 0, 9, 0, 0x0D, 2, 0, 0, 0}, true, 0x0D, {2, 0, 0, 0}},
        {"short data reads as zeros", {4, 0, 4, 0, 9, 0, 0x1A, 6}, true, 0x1A, {6, 0, 0, 0}},
        {"extra bytes are ignored", {4, 0, 4, 0, 9, 0, 0x01, 1, 2, 3, 4, 5, 6}, true, 0x01, {1, 2, 3, 4}},
        {"ID without data", {4, 0, 4, 0, 9, 0, 0x0D}, false, 0, {}},
        {"another opcode", {4, 0, 4, 0, 0x1D, 0, 0x0D, 3}, false, 0, {}},
        {"opcode high byte", {4, 0, 4, 0, 9, 1, 0x0D, 3}, false, 0, {}},
        {"another family", {1, 0, 4, 0, 0, 0, 1, 0}, false, 0, {}},
        {"too short", {4, 0, 4, 0, 9}, false, 0, {}},
        {"empty", {}, false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = aap::ParseControlCommand(c.bytes);
        // A failed ASSERT leaves the whole test, so later rows are not run; the trace above tells
        // which row it was.
        ASSERT_EQ(command.has_value(), c.isControl);
        if (command) {
            EXPECT_EQ(command->id, c.id);
            EXPECT_EQ(command->data, c.data);
        }
    }
    // The opcode is little-endian: 0x34, 0x12 reads as 0x1234. The payload is what follows it,
    // here the single byte 9.
    auto packet = aap::ParsePacket(aap::Bytes{4, 0, 4, 0, 0x34, 0x12, 9});
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->opcode, 0x1234);
    EXPECT_EQ(packet->payload, aap::Bytes{9});

    // Each report updates the field that belongs to its ID and leaves the others as they were. The
    // configs field takes all four data bytes, low byte first, so EF BE AD DE becomes 0xDEADBEEF.
    aap::ReportedState state;
    state.apply(aap::Bytes{4, 0, 4, 0, 9, 0, 0x1A, 0xEF, 0xBE, 0xAD, 0xDE});
    state.apply(aap::Bytes{4, 0, 4, 0, 9, 0, 0x0D, 4, 0, 0, 0});
    state.apply(aap::Bytes{4, 0, 4, 0, 9, 0, 0x1B, 2, 0, 0, 0});
    EXPECT_EQ(state.listeningModeConfigs, 0xDEADBEEFu);
    EXPECT_EQ(state.listeningMode, 4);
    EXPECT_EQ(state.oneBudANCMode, 2);
    // No microphone report was applied, so the field still tests false.
    EXPECT_FALSE(state.micMode);
}

TEST(SimulatedDevices, ChecksAndMembers) {
    // Each pass of the first loop opens two objects and each pass of the second closes two. The
    // text is therefore balanced JSON, and the refusal cannot come from a syntax error.
    std::string deep = R"({"devices": [{"members": )";
    for (int i = 0; i < 40; ++i) {
        deep += R"({"class": "C", "members": {"m": )";
    }
    deep += "null";
    for (int i = 0; i < 40; ++i) {
        deep += "}}";
    }
    deep += "}]}";
    EXPECT_THROW(ParseSimulatedDevices(deep), SourceUnavailable);
    // Deep values under a key nobody reads would still be written back.
    const std::string deepUnknown =
        R"({"devices": [], "notes": )" + std::string(10000, '[') + std::string(10000, ']') + "}";
    EXPECT_THROW(ParseSimulatedDevices(deepUnknown), SourceUnavailable);
    // An array as a member value and a number as a name are valid JSON but are refused when the
    // document is parsed, not later when the member is read. The same goes for 1e999 below, which
    // is beyond the range of a double.
    EXPECT_THROW(ParseSimulatedDevices(R"({"devices": [{"members": {"m": [1]}}]})"), SourceUnavailable);
    EXPECT_THROW(ParseSimulatedDevices(R"({"devices": [{"name": 3}]})"), SourceUnavailable);
    EXPECT_THROW(ParseSimulatedDevices(R"({"devices": [{"members": {"listeningMode": 1e999}}]})"),
                 SourceUnavailable);

    auto devices = ParseSimulatedDevices(R"({"devices": [{"name": "AirPods", "members": {
        "listeningMode": 256, "isANCSupported": true, "big": 4294967295, "negative": -1,
        "peer": {"class": "P", "members": {"setListeningMode:": "ok", "listeningMode": 1}}}}]})");
    ASSERT_EQ(devices.size(), 1u);
    const DeviceRef& device = devices[0];
    // The document gives neither an address nor a connection state, so the device has no address
    // and counts as not connected.
    EXPECT_FALSE(device->addressString());
    EXPECT_FALSE(device->isConnected());
    EXPECT_THROW(device->ucharValue("listeningMode"), PlatformError) << "256 is no 8-bit value";
    // 4294967295 is the largest 32-bit unsigned value and still fits. The negative number must
    // throw instead of wrapping round to that same value.
    EXPECT_EQ(device->uintValue("big"), 4294967295u);
    EXPECT_THROW(device->uintValue("negative"), PlatformError);
    // Types are not converted into each other: a number is no boolean, and true is no object.
    EXPECT_THROW(device->boolValue("big"), PlatformError);
    EXPECT_THROW(device->objectValue("isANCSupported"), PlatformError);
    // The names come in document order; sorted order would put "big" first.
    EXPECT_EQ(device->declaredMethods(),
              (std::vector<std::string>{"listeningMode", "isANCSupported", "big", "negative", "peer"}));
    // A document without a path keeps the change in memory only.
    ObjectRef peer = device->objectValue("peer");
    // The peer declares the setter as a member of its own, and calling it changes "listeningMode"
    // from 1 to 3. The getter's name is not accepted as a setter, as the last check shows.
    peer->setUChar("setListeningMode:", 3);
    EXPECT_EQ(peer->ucharValue("listeningMode"), 3);
    EXPECT_THROW(peer->setUChar("listeningMode", 3), PlatformError);
}

// A one-connection AAP peer on a SEQPACKET socket, run on its own thread.
class InProcessAirPods {
public:
    // FloodAfterReport: reports the mode, then sends packets without pause until Tolvane hangs up;
    // FloodFirst: the same before any report.
    enum class Behavior { Confirm, ConfirmAfterDetour, Silent, FloodAfterReport, FloodFirst };

    // Binding and listening finish before the constructor returns, so a session opened next finds
    // the socket even if the thread has not reached accept yet; the connection waits in the
    // backlog.
    InProcessAirPods(const std::string& path, Behavior behavior) {
        m_listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long and still ends it with a NUL, so it cannot write
        // past sun_path.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        m_thread = std::thread([this, behavior] { serve(behavior); });
    }
    // The thread must be joined before the listener is closed, because it still uses the
    // descriptor in accept4. The join returns only after a client has connected and hung up, so a
    // test has to open a session and let it go before this runs.
    ~InProcessAirPods() {
        finish();
        ::close(m_listener);
    }
    // Waits until the peer has hung up; received is safe to read afterwards.
    void finish() {
        // A test may call this itself and the destructor calls it again; after the first join the
        // thread is no longer joinable, and the second call does nothing.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // The running thread holds a pointer to this object, so a copy would not be the peer it
    // serves, and two objects would close the same listener.
    InProcessAirPods(const InProcessAirPods&) = delete;
    InProcessAirPods& operator=(const InProcessAirPods&) = delete;

    std::vector<aap::Bytes> received;  // read after the session is gone

private:
    void serve(Behavior behavior) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::uint8_t buffer[64];
        ssize_t n;
        // SEQPACKET keeps message boundaries, so one recv yields one packet. The session's
        // packets, at most 16 bytes in these tests, fit the buffer; a longer one would be cut. The
        // loop ends with 0 when the session hangs up, or with an error.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            aap::Bytes packet(buffer, buffer + n);
            received.push_back(packet);
            // The packet is recorded above, so a silent peer still shows what the session sent.
            if (behavior == Behavior::Silent) {
                continue;
            }
            if (packet == aap::NotificationRequestPacket() &&
                (behavior == Behavior::FloodAfterReport || behavior == Behavior::FloodFirst)) {
                if (behavior == Behavior::FloodAfterReport) {
                    reply(fd, aap::kIdListeningMode, 2);
                }
                // The flood consists of microphone reports, not mode reports, so with FloodFirst a
                // session waiting for its first listening mode never gets one.
                const aap::Bytes noise = aap::ControlCommandPacket(aap::kIdMicMode, {1, 0, 0, 0});
                // send blocks while the socket buffer is full and fails once the session has
                // closed its end, which ends the loop. MSG_NOSIGNAL makes that failure an error
                // return; SIGPIPE would otherwise kill the test process.
                while (::send(fd, noise.data(), noise.size(), MSG_NOSIGNAL) > 0) {
                }
                break;
            }
            // The handshake matches neither branch, since its header is not that of a control
            // command, and so gets no answer.
            if (packet == aap::NotificationRequestPacket()) {
                reply(fd, aap::kIdListeningMode, 1);
            } else if (auto command = aap::ParseControlCommand(packet)) {
                // With a requested mode of 3 the session sees microphone 2, then mode 4, then mode
                // 3. It must neither take the 4 as the confirmation nor give up on it.
                if (behavior == Behavior::ConfirmAfterDetour) {
                    reply(fd, aap::kIdMicMode, 2);
                    reply(fd, aap::kIdListeningMode, 4);
                }
                reply(fd, aap::kIdListeningMode, command->data[0]);
            }
        }
        ::close(fd);
    }
    // Reports have the same layout as commands, so the packet builder for commands serves both
    // directions.
    static void reply(int fd, std::uint8_t id, std::uint8_t value) {
        const aap::Bytes packet = aap::ControlCommandPacket(id, {value, 0, 0, 0});
        ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }

    // Set before the thread starts and closed after it is joined, so it needs no lock.
    int m_listener = -1;
    std::thread m_thread;
};

// Short limits, because the test with the silent peer has to sit through waits that run out.
constexpr AapTimeouts kShort{std::chrono::milliseconds(200), std::chrono::milliseconds(200),
                             std::chrono::milliseconds(200)};

TEST(AapSessionTest, ConfirmedChangeThroughTransitionalReports) {
    test::TemporaryDirectory dir{"tolvane-test"};
    // The file name must equal the address passed to Open, or the session would find no socket.
    InProcessAirPods pods(dir.file("AA:BB:CC:DD:EE:01"), InProcessAirPods::Behavior::ConfirmAfterDetour);
    {
        auto session = AapSession::Open("AA:BB:CC:DD:EE:01", dir.path(), kShort);
        EXPECT_EQ(session->ucharValue("listeningMode"), 1);
        // A member exists only once the peer has reported it. The detour during the set brings a
        // microphone report, which is why "micMode" can be read as 2 afterwards.
        EXPECT_FALSE(session->responds("micMode"));
        session->setUChar("setListeningMode:", 3);
        EXPECT_EQ(session->ucharValue("listeningMode"), 3);
        EXPECT_EQ(session->ucharValue("micMode"), 2);
        EXPECT_FALSE(session->responds("setAAPListeningMode:"));
    }
}

// A peer that floods: every wait still ends by its deadline, and after a few hundred packets in
// one exchange the connection is dropped with a reason that says so.
TEST(AapSessionTest, FloodingAirPodsAreDropped) {
    const std::string dropped =
        "AirPods AA:BB:CC:DD:EE:01 sent more than 512 packets in one exchange; "
        "Tolvane dropped the AAP connection";
    test::TemporaryDirectory dir{"tolvane-test"};
    {
        InProcessAirPods pods(dir.file("AA:BB:CC:DD:EE:01"), InProcessAirPods::Behavior::FloodAfterReport);
        // The two longer limits leave room for the packet limit to be reached before a deadline,
        // so that the set fails with the reason checked below.
        const AapTimeouts timeouts{std::chrono::milliseconds(200), std::chrono::seconds(2),
                                   std::chrono::seconds(2)};
        auto session = AapSession::Open("AA:BB:CC:DD:EE:01", dir.path(), timeouts);
        ASSERT_TRUE(session->hasReportedMode());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(session->ucharValue("listeningMode"), 2) << "what was reported stays readable";
        try {
            session->setUChar("setListeningMode:", 3);
            ADD_FAILURE() << "a set on a flooded connection succeeded";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.reason(), dropped);
        }
        // A read that takes in the flood has no error to return: it says so once itself.
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Timing decides whether the read or the set takes in the packet that exceeds the limit,
        // so both an empty output and exactly one message are right.
        EXPECT_TRUE(said.empty() || said == dropped + "\n") << said;
    }
    {
        InProcessAirPods pods(dir.file("AA:BB:CC:DD:EE:02"), InProcessAirPods::Behavior::FloodFirst);
        try {
            // With an hour allowed for the first report, only the packet limit can end Open in
            // reasonable time.
            AapSession::Open("AA:BB:CC:DD:EE:02", dir.path(),
                             AapTimeouts{std::chrono::milliseconds(200), std::chrono::hours(1),
                                         std::chrono::milliseconds(200)});
            ADD_FAILURE() << "a flood before the first report was taken in for an hour";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.reason(),
                      "AirPods AA:BB:CC:DD:EE:02 sent more than 512 packets in one exchange; "
                      "Tolvane dropped the AAP connection");
        }
    }
}

TEST(TextUtils, DeviceTextIsEscapedForOneLine) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"AirPods Pro", "AirPods Pro"},
        {"민수의 AirPods", "민수의 AirPods"},
        {"Pods\nEXIT_CODE=0", "Pods\\x0aEXIT_CODE=0"},
        {"a\r\tb", "a\\x0d\\x09b"},
        {"\x1b[2JPods", "\\x1b[2JPods"},
        {"del\x7f", "del\\x7f"},
        {"next\u0085line", "next\\u0085line"},
        {"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {"back\\slash", "back\\\\slash"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"é ü ñ 😀", "é ü ñ 😀"},
        // Bidirectional overrides and isolates would reverse the rest of the terminal line.
        {"Pods\u202edoM", "Pods\\u202edoM"},
        {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
        {"\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
        // So would the marks LRM, RLM and ALM, which also move the punctuation around them.
        {"\u200eA\u200fb\u061c", "\\u200eA\\u200fb\\u061c"},
        {"\u200d\u2029x\u206a", "\u200d\\u2029x\u206a"},  // a joiner and the neighbours stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeForDisplay(c.text), c.shown) << c.text;
    }
}

TEST(AapSessionTest, SilentAirPodsAndBadAddresses) {
    test::TemporaryDirectory dir{"tolvane-test"};
    {
        InProcessAirPods pods(dir.file("AA:BB:CC:DD:EE:01"), InProcessAirPods::Behavior::Silent);
        {
            // Open succeeds without any report once its wait has run out. The missing mode shows
            // in hasReportedMode and makes reading it throw.
            auto session = AapSession::Open("AA:BB:CC:DD:EE:01", dir.path(), kShort);
            EXPECT_FALSE(session->hasReportedMode());
            EXPECT_THROW(session->ucharValue("listeningMode"), PlatformError);
            EXPECT_THROW(session->setUChar("setListeningMode:", 2), PlatformError) << "never confirmed";
        }
        // The session ended with the block above, so the peer sees the hang-up and its thread can
        // be joined. Only then may received be read from this thread.
        pods.finish();
        // Exactly three packets: the set is sent even though no mode is known, and it is not
        // repeated when no confirmation comes. ASSERT guards the indexing below.
        ASSERT_EQ(pods.received.size(), 3u);
        EXPECT_EQ(pods.received[0], aap::HandshakePacket());
        EXPECT_EQ(pods.received[1], aap::NotificationRequestPacket());
        EXPECT_EQ(pods.received[2], aap::ControlCommandPacket(aap::kIdListeningMode, {2, 0, 0, 0}));
    }
    // The address names a file: nothing but the plain form may reach the file system.
    for (const char* address :
         {"../../etc/x", "AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:0G", "AA-BB-CC-DD-EE-01", ""}) {
        EXPECT_FALSE(IsBluetoothAddress(address)) << address;
        EXPECT_THROW(AapSession::Open(address, dir.path(), kShort), PlatformError) << address;
    }
    // Lower-case hex digits are accepted as well.
    EXPECT_TRUE(IsBluetoothAddress("aa:bb:cc:dd:ee:0f"));
}

// A C-string check alone would pass an address with a NUL and more after it, and the socket name
// would end at the NUL: here a listener waits there, and nothing may connect to it.
TEST(AapSessionTest, AnAddressWithATailAfterANulIsRefused) {
    test::TemporaryDirectory dir{"tolvane-test"};
    // SOCK_NONBLOCK makes the accept4 at the end return at once with an error when no connection
    // is waiting; a blocking listener would hang the test in the good case.
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("AA:BB:CC:DD:EE:01").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // The explicit length keeps the tail: 17 address characters, the NUL and "/x" make 20. Built
    // without it, the string would stop at the NUL and be a valid address.
    const std::string tailed("AA:BB:CC:DD:EE:01\0/x", 20);
    EXPECT_FALSE(IsBluetoothAddress(tailed));
    EXPECT_THROW(AapSession::Open(tailed, dir.path(), kShort), PlatformError);
    EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0) << "a connection reached the listener";
    ::close(listener);
}

}  // namespace
}  // namespace zelvo::tolvane
