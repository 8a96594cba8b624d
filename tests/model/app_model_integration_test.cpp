// SPDX-License-Identifier: Apache-2.0
// AppModel -> AirPodsController -> the built tolvane on the simulated headset (TOLVANE_DEVICES),
// and a helper that hangs. Detection, permissions and the shortcut are doubles; the helper run is real.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "airpods/airpods_controller.h"
#include "common/app_locale.h"
#include "model/app_model.h"
#include "model_doubles.h"
#include "support/temporary_directory.h"
#include "support/test_exit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zelvo;
using namespace zelvo::testing;

namespace {

// Chooses between the two wordings through appText, as the model's own messages do, so an
// expectation holds in whichever language the test runs.
QString T(const char* korean, const char* english) {
    return QString::fromStdString(appText(korean, english));
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a caller that
// parses a number from it fails with an exception rather than reading a stale value.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Device and peer in the given mode (2 = anc, 3 = transparency), one working setter on the peer.
std::string devices(bool connected, int mode) {
    // The mode is written twice, on the device and on its peer. Since the setter belongs to the
    // peer, simulatedMode() looks there for the result of a command.
    return R"({"devices": [{"name": "AirPods Pro", "address": "AA:BB:CC:DD:EE:01", "connected": )" +
           std::string(connected ? "true" : "false") +
           R"(, "members": {"isANCSupported": true, "isTransparencySupported": true, "listeningMode": )" +
           std::to_string(mode) + R"(, "peer": {"class": "SimulatedPeer", "members": {"listeningMode": )" +
           std::to_string(mode) + R"(, "setListeningMode:": "ok"}}}}]})";
}

// A skip must return from the test body itself.
#define REQUIRE_TOLVANE()                                                                           \
    if (!fs::exists(tolvane)) {                                                                     \
        GTEST_SKIP() << "tolvane is not built at " << tolvane << "; build the helper target first"; \
    }

// Joins the model to a real AirPodsController and lets the test steer the far end through files:
// devices.json is the simulated headset, run/ receives the helper's reports. The model is declared
// last, so it is destroyed before the doubles and the directory it uses.
class RealHelper : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binary = std::getenv("ZELVO_BINARY_DIR");
        tolvane = fs::path(binary ? binary : ".") / "libexec" / "zelvo" / "tolvane";
        fs::create_directory(dir / "run");
        ::setenv("TOLVANE_DEVICES", (dir / "devices.json").c_str(), 1);
    }
    void TearDown() override {
        // The model has to go while the store and the directory still exist. Events it left in the
        // queue are then handled without it, before the environment variable is taken away.
        model.reset();
        QCoreApplication::sendPostedEvents();
        ::unsetenv("TOLVANE_DEVICES");
    }

    AppModel& make(const fs::path& helper,
                   std::chrono::milliseconds timeout = AirPodsController::defaultTimeout) {
        AirPodsController::Options options;
        options.timeout = timeout;
        options.terminationGrace = 200ms;
        options.outputDirectory = dir / "run";
        // The settings are in place before the model is built, because it reads them in its
        // constructor. With setup complete and one phrase, a test can switch detection on at once.
        store->values["permissionSetupComplete"] = true;
        store->values["wakePhrases"] = std::vector<std::string>{"Ann"};
        AppModelServices services{store,
                                  std::make_shared<AirPodsController>(helper, options),
                                  detectors.factory(),
                                  std::make_unique<FakeHotKeys>(),
                                  std::make_shared<ScriptedPermissions>(),
                                  {},
                                  {},
                                  {},
                                  {}};
        model = std::make_unique<AppModel>(std::move(services));
        model->onCallDetected = [this](const QString& phrase) { announced << phrase; };
        return *model;
    }

    void finishCommand() {
        QCoreApplication::sendPostedEvents();  // a detected call is posted before it becomes a command
        // Without the first sendPostedEvents the busy flag would still be down and this wait would
        // end before the command began. The limit of 20 s is longer than the runs need; the event
        // loop keeps turning meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isCommandRunning(); }, 20000));
        QCoreApplication::sendPostedEvents();
    }

    // Reads the simulated device's file rather than the model, which shows that a mode change
    // really went through the helper and did not just alter the model's own state.
    int simulatedMode() {
        const auto json = nlohmann::json::parse(readFile(dir / "devices.json"));
        return json["devices"][0]["members"]["peer"]["members"]["listeningMode"].get<int>();
    }

    bool runFolderIsEmpty() { return fs::is_empty(dir / "run"); }

    fs::path tolvane;
    test::TemporaryDirectory dir{"zelvo-model-it"};
    std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
    DetectorLog detectors;
    QStringList announced;
    std::unique_ptr<AppModel> model;
};

TEST_F(RealHelper, ADetectedCallSwitchesTheAirPodsToTransparencyAndAnnouncesOnce) {
    REQUIRE_TOLVANE();
    // The headset starts at 2 (noise cancellation) and must end at 3, so the check on
    // simulatedMode() cannot pass unless the detected call caused a helper run.
    std::ofstream(dir / "devices.json") << devices(true, 2);
    AppModel& m = make(tolvane);
    m.setDetectionEnabled(true);
    detectors.last().detect("Ann");
    finishCommand();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(announced, QStringList{QStringLiteral("Ann")});
    EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
    EXPECT_EQ(simulatedMode(), 3);
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_TRUE(runFolderIsEmpty());  // the report file was read and removed
}

TEST_F(RealHelper, TheSetupReadsTheModeBackThroughTheHelper) {
    REQUIRE_TOLVANE();
    // No mode is stored, so the model starts with noise cancellation. Transparency at the end can
    // only have come from the 3 in this file.
    std::ofstream(dir / "devices.json") << devices(true, 3);
    AppModel& m = make(tolvane);
    m.preparePermissions();
    finishCommand();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_TRUE(m.isPermissionSetupComplete());
    EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
}

// A missing headset is treated as a passing condition: the message appears and no call is
// announced, but detection stays on. The timeout test below shows the other outcome.
TEST_F(RealHelper, ADisconnectedDeviceShowsTheBannerAndDetectionGoesOn) {
    REQUIRE_TOLVANE();
    std::ofstream(dir / "devices.json") << devices(false, 2);
    AppModel& m = make(tolvane);
    m.setDetectionEnabled(true);
    detectors.last().detect("Ann");
    finishCommand();
    EXPECT_EQ(m.errorMessage(), T("AirPods가 연결되어 있지 않습니다. 연결한 뒤 다시 시도해 주세요.",
                                  "AirPods are not connected. Connect them and try again."));
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
}

TEST_F(RealHelper, AHangingHelperTimesOutIsEndedAndLeavesNothingBehind) {
    // Creates its report file like tolvane, records its pid, then never finishes.
    const fs::path hanging = dir / "hanging-helper";
    // The third argument is the report path, created here as an empty file. With exec, sleep takes
    // over the shell's process, so the recorded pid is the one that has to disappear.
    std::ofstream(hanging) << "#!/bin/sh\n: > \"$3\"\necho $$ > '" << (dir / "helper.pid").string()
                           << "'\nexec sleep 30\n";
    fs::permissions(hanging, fs::perms::owner_all);
    AppModel& m = make(hanging, 500ms);
    m.setDetectionEnabled(true);
    detectors.last().detect("Ann");
    finishCommand();
    EXPECT_EQ(m.errorDetails(), QStringLiteral("AirPods helper timed out."));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_TRUE(announced.isEmpty());

    const pid_t pid = std::stoi(readFile(dir / "helper.pid"));
    // Signal 0 delivers nothing and only asks whether the pid exists. A process that has ended but
    // was not waited for would still be found, so ESRCH shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1) << "the helper is still there (running or unreaped)";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(runFolderIsEmpty());
}

// Quitting (SIGTERM or the Quit entry end the event loop, and the model goes) while the helper
// hangs: the model is gone at once, the helper with it, and the stored mode is the confirmed one.
TEST_F(RealHelper, QuittingDuringAHungRunEndsTheHelperAtOnce) {
    const fs::path hanging = dir / "hanging-helper";
    // Ignoring TERM means a polite request does not end this helper; it takes a signal that cannot
    // be trapped. The shell keeps looping itself instead of using exec, so the recorded pid stays
    // the one that ignores TERM.
    std::ofstream(hanging) << "#!/bin/sh\ntrap '' TERM\n: > \"$3\"\necho $$ > '"
                           << (dir / "helper.pid").string() << "'\nwhile :; do sleep 0.05; done\n";
    fs::permissions(hanging, fs::perms::owner_all);
    // This is the confirmed mode. The transparency command below never completes, so its mode must
    // not reach the store when the model goes.
    store->values["selectedMode"] = std::string("anc");
    AppModel& m = make(hanging);
    m.setAirPodsMode(ListeningMode::transparency);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(dir / "helper.pid"); }, 10000));
    // The shell creates the pid file before echo writes into it. The extra wait lets the number
    // arrive, as an empty file could not be parsed below.
    QTest::qWait(100);
    const auto quitting = std::chrono::steady_clock::now();
    model.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, 1s);
    QCoreApplication::sendPostedEvents();

    const pid_t pid = std::stoi(readFile(dir / "helper.pid"));
    EXPECT_EQ(::kill(pid, 0), -1) << "the helper outlived the model";
    EXPECT_EQ(store->values.at("selectedMode"), SettingValue(std::string("anc")));
    EXPECT_TRUE(runFolderIsEmpty());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Posted events and QTest::qWaitFor need an application object, so it exists before the tests
    // run. Google Test goes first and takes its own flags out of argv.
    QCoreApplication app(argc, argv);
    return zelvo::test::exitCode(RUN_ALL_TESTS());
}
