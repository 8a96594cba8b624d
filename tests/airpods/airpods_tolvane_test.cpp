// SPDX-License-Identifier: Apache-2.0
// AirPodsController with the real Tolvane found where Zelvo looks for it (the build tree
// mirrors the install tree), on Tolvane's simulated headset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "airpods/airpods_controller.h"
#include "common/app_locale.h"
#include "support/temporary_directory.h"

namespace zelvo {

// Declared in zelvo rather than in the unnamed namespace below, because GoogleTest finds PrintTo
// by argument-dependent lookup. A failed EXPECT_EQ on two errors then shows their kind number and
// payload.
void PrintTo(const AppError& error, std::ostream* os) {
    *os << "AppError(" << static_cast<int>(error.kind()) << ", \"" << error.payload() << "\")";
}

namespace {

namespace fs = std::filesystem;

// peerSetter is pasted in as raw JSON, so it must be a complete value: the quoted string "ok", or
// an object such as { "throws": "busy" }. The mode appears twice, on the device and on its peer,
// and both start at 2, which reads back as anc.
std::string device(bool connected, const std::string& peerSetter) {
    return R"({ "devices": [ { "name": "AirPods Pro", "address": "AA:BB:CC:DD:EE:01", "connected": )" +
           std::string(connected ? "true" : "false") + R"(,
      "members": { "isANCSupported": true, "isTransparencySupported": true, "listeningMode": 2,
        "classicPeer": null,
        "peer": { "class": "SimulatedPeer", "methods": ["listeningMode", "setListeningMode:"],
                  "members": { "listeningMode": 2, "setListeningMode:": )" +
           peerSetter + R"( } } } } ] })";
}

class TolvaneTest : public testing::Test {
protected:
    // XDG_RUNTIME_DIR points at the test's own directory so that onlyDevicesLeft() can count what
    // a helper run leaves there.
    void SetUp() override {
        ::setenv("TOLVANE_DEVICES", m_devices.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
        // A fatal failure here skips the test body, so a missing helper is reported once with its
        // path.
        ASSERT_TRUE(fs::exists(m_controller.helperPath())) << m_controller.helperPath();
    }
    void TearDown() override { ::unsetenv("TOLVANE_DEVICES"); }
    // The temporary stream truncates the old list and closes at the end of the statement, so the
    // JSON is on disk before the next controller call.
    void writeDevices(const std::string& json) { std::ofstream(m_devices) << json; }
    // Reads from disk on each call, so it shows changes made since writeDevices(). A file that
    // cannot be opened gives an empty string.
    std::string devicesFile() const {
        std::ifstream in(m_devices);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Only the devices file is left: every output file was read and removed.
    bool onlyDevicesLeft() const {
        return std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator{}) == 1;
    }

    test::TemporaryDirectory m_dir{"airpods-tolvane"};
    // Built from m_dir, so it must stay declared after it.
    fs::path m_devices = m_dir / "devices.json";
    AirPodsController m_controller;  // the helper beside the test binary: ../libexec/zelvo/tolvane
};

TEST_F(TolvaneTest, SetsTransparencyAndReadsItBack) {
    writeDevices(device(true, R"("ok")"));
    m_controller.setMode(ListeningMode::transparency);
    // A plain text search, so the single space after the colon matters.
    EXPECT_NE(devicesFile().find("\"listeningMode\": 3"), std::string::npos) << devicesFile();
    // No 2 may remain: this fails if either the device or its peer kept the old mode.
    EXPECT_EQ(devicesFile().find("\"listeningMode\": 2"), std::string::npos) << devicesFile();
    EXPECT_EQ(m_controller.prepareBluetoothPermission(), ListeningMode::transparency);
    EXPECT_TRUE(onlyDevicesLeft());
}

TEST_F(TolvaneTest, CurrentModeReadsWithoutSetting) {
    writeDevices(device(true, R"("ok")"));
    // The whole text is compared afterwards, so even a rewrite that only changed the formatting
    // would count as a write.
    const std::string before = devicesFile();
    EXPECT_EQ(m_controller.currentMode(), ListeningMode::anc);
    EXPECT_EQ(devicesFile(), before);
    EXPECT_TRUE(onlyDevicesLeft());
    writeDevices(device(false, R"("ok")"));
    EXPECT_THROW(m_controller.currentMode(), AppError);
}

TEST_F(TolvaneTest, DisconnectedAirPodsAreNotConnectedAndNoneAtAllNotPaired) {
    writeDevices(device(false, R"("ok")"));
    // EXPECT_THROW checks only the type. The inner catch compares the exact error, then rethrows
    // so that the outer check still sees it.
    EXPECT_THROW(
        try { m_controller.setMode(ListeningMode::anc); } catch (const AppError& error) {
            EXPECT_EQ(error, AppError::airPodsNotConnected());
            throw;
        },
        AppError);
    writeDevices(R"({"devices": []})");  // nothing paired: Tolvane's exit code 2
    EXPECT_THROW(
        try { m_controller.prepareBluetoothPermission(); } catch (const AppError& error) {
            EXPECT_EQ(error, AppError::airPodsNotPaired());
            throw;
        },
        AppError);
}

// A device list that cannot be read is not "AirPods are not connected": the message names the
// Bluetooth cause in the helper's words.
TEST_F(TolvaneTest, UnreadableDeviceListIsBluetoothUnavailable) {
    fs::remove(m_devices);
    try {
        m_controller.setMode(ListeningMode::anc);
        // Reached only when nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "the mode was set";
    } catch (const AppError& error) {
        EXPECT_EQ(error, AppError::bluetoothUnavailable("Could not load simulated devices from " +
                                                        m_devices.string() + ": No such file or directory"));
        // rfind with position 0 can match only at the start, so 0 means the description begins
        // with the prefix.
        EXPECT_EQ(error.errorDescription().rfind(
                      appText("Bluetooth를 사용할 수 없습니다: ", "Bluetooth is unavailable: "), 0),
                  0u);
    }
    // The same path now exists but is a directory, which has to give a different cause from the
    // missing file.
    fs::create_directory(m_devices);  // a device file that cannot be read
    try {
        m_controller.prepareBluetoothPermission();
        ADD_FAILURE() << "a mode was read";
    } catch (const AppError& error) {
        EXPECT_EQ(error, AppError::bluetoothUnavailable("Could not load simulated devices from " +
                                                        m_devices.string() + ": not a regular file"));
    }
    fs::remove(m_devices);
}

TEST_F(TolvaneTest, RefusingSetterIsHelperFailedWithTheReport) {
    // The setter throws "busy", and that word must reach the payload.
    writeDevices(device(true, R"({ "throws": "busy" })"));
    try {
        m_controller.setMode(ListeningMode::transparency);
        ADD_FAILURE() << "the mode was set";
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppError::Kind::helperFailed);
        EXPECT_NE(error.payload().find("busy"), std::string::npos) << error.payload();
        // The exit-code line must not leak into the reported text.
        EXPECT_EQ(error.payload().find("EXIT_CODE="), std::string::npos);
    }
}

}  // namespace
}  // namespace zelvo
