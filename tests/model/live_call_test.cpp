// SPDX-License-Identifier: Apache-2.0
// The whole road of a call with real parts: flite speech played in real time into a private PulseAudio
// daemon's virtual built-in microphone, the PocketSphinx detector with its verification, AppModel, and
// the built tolvane on the simulated headset. An ordinary word that sounds like the call phrase must
// leave the AirPods as they were; the phrase said as a call switches them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "airpods/airpods_controller.h"
#include "detection/pulse_audio_source.h"
#include "detection/wake_phrase_detector.h"
#include "memory_settings_store.h"
#include "model/app_model.h"
#include "model_doubles.h"
#include "pulse_fixture.h"
#include "support/file_text.h"
#include "support/test_exit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zelvo;
using namespace zelvo::testing;

namespace {

using zelvo::test::readFile;

// AirPods in Noise Cancellation (mode 2), one working setter on the peer.
constexpr const char* kDevices =
    R"({"devices": [{"name": "AirPods Pro", "address": "AA:BB:CC:DD:EE:01", "connected": true,
        "members": {"isANCSupported": true, "isTransparencySupported": true, "listeningMode": 2,
        "peer": {"class": "SimulatedPeer", "members": {"listeningMode": 2, "setListeningMode:": "ok"}}}}]})";

class LiveCall : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binary = std::getenv("ZELVO_BINARY_DIR");
        tolvane = fs::path(binary ? binary : ".") / "libexec" / "zelvo" / "tolvane";
        if (!fs::exists(tolvane)) {
            GTEST_SKIP() << "tolvane is not built at " << tolvane;
        }
        daemon = std::make_unique<PulseDaemon>();
        dir = daemon->dir();
        fs::create_directory(dir / "run");
        std::ofstream(dir / "devices.json") << kDevices;
        ::setenv("TOLVANE_DEVICES", (dir / "devices.json").c_str(), 1);
    }
    void TearDown() override {
        if (model) {
            model->setDetectionEnabled(false);
        }
        model.reset();
        QCoreApplication::sendPostedEvents();
        ::unsetenv("TOLVANE_DEVICES");
        daemon.reset();
    }

    AppModel& listenFor(const std::string& phrase, const std::string& microphone = "") {
        AirPodsController::Options options;
        options.outputDirectory = dir / "run";
        auto store = std::make_shared<MemorySettingsStore>();
        store->values["permissionSetupComplete"] = true;
        if (!microphone.empty()) {
            store->values["microphoneSource"] = microphone;
        }
        store->values["wakePhrases"] = std::vector<std::string>{phrase};
        AppModelServices services{store,
                                  std::make_shared<AirPodsController>(tolvane, options),
                                  [](const std::string& locale) { return makeWakePhraseDetector(locale); },
                                  std::make_unique<FakeHotKeys>(),
                                  std::make_shared<ScriptedPermissions>(),
                                  [source = m_source] { return source->microphones(); },
                                  [source = m_source](std::function<void()> onChange) {
                                      return source->watchMicrophones(std::move(onChange));
                                  },
                                  nullptr,
                                  {}};
        model = std::make_unique<AppModel>(std::move(services));
        model->onCallDetected = [this](const QString& p) { announced << p; };
        model->setDetectionEnabled(true);
        QTest::qWait(500);  // the capture stream connects and the decoder loads
        return *model;
    }

    // Plays the sentence into the built-in microphone and gives the last words and the helper run time.
    // Pieces are said one after the other with the 0.3 s of silence that follows each between them, as a
    // comma is said (flite's own comma pause is shorter than people's).
    void say(const std::vector<std::string>& pieces, const std::string& voice = "slt",
             const std::string& sink = "feed_builtin") {
        std::vector<std::string> command = {"sox"};
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            command.push_back(
                speechFile(dir.string(), "piece" + std::to_string(i), pieces[i], voice, i == 0 ? 0.5 : 0.0));
        }
        const auto wav = (dir / ("said" + std::to_string(++said) + ".wav")).string();
        command.push_back(wav);
        runOrThrow(command);
        const pid_t player = daemon->play(wav, sink);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(player, nullptr, WNOHANG) == player; }, 20000));
        QTest::qWait(2000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isCommandRunning(); }, 20000));
        QCoreApplication::sendPostedEvents();
    }

    int simulatedMode() {
        const auto json = nlohmann::json::parse(readFile(dir / "devices.json"));
        return json["devices"][0]["members"]["peer"]["members"]["listeningMode"].get<int>();
    }

    std::shared_ptr<PulseAudioSource> m_source = std::make_shared<PulseAudioSource>();
    fs::path tolvane;
    fs::path dir;
    std::unique_ptr<PulseDaemon> daemon;
    std::unique_ptr<AppModel> model;
    QStringList announced;
    int said = 0;
};

TEST_F(LiveCall, TheWordAnInASentenceLeavesTheAirPodsAsTheyWere) {
    AppModel& m = listenFor("Ann");
    say({"I have an apple and an orange"});
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u',').toStdString();
    EXPECT_EQ(simulatedMode(), 2);
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_TRUE(m.isDetectionEnabled());
}

TEST_F(LiveCall, AnnCalledSwitchesTheAirPodsToTransparency) {
    AppModel& m = listenFor("Ann");
    say({"Ann,", "can you come here?"});
    EXPECT_EQ(announced, QStringList{QStringLiteral("Ann")});
    EXPECT_EQ(simulatedMode(), 3);
    EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
    EXPECT_TRUE(m.isDetectionEnabled());
}

// The chosen USB microphone unplugged and plugged in again while listening: calls are heard on the
// built-in one meanwhile, then on the USB one again, and the choice is never lost.
TEST_F(LiveCall, UnpluggingTheChosenMicrophoneKeepsListeningUntilItIsBack) {
    const std::string usb = "alsa_input.usb-Blue_Yeti-00.analog-stereo";
    const auto plug = [&] {
        return daemon->addRemapSource("feed_usb", usb, "Yeti Stereo Microphone", "usb", "microphone");
    };
    runOrThrow({"pactl", "load-module", "module-null-sink", "sink_name=feed_usb", "rate=16000", "channels=1",
                "format=s16le"});
    const auto module = plug();
    AppModel& m = listenFor("Ann", usb);
    say({"Ann,", "can you come here?"}, "slt", "feed_usb");
    EXPECT_EQ(announced.size(), 1);

    daemon->removeSource(module);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.errorMessage().has_value(); }, 5000));
    EXPECT_EQ(*m.errorMessage(),
              QStringLiteral("The microphone Yeti Stereo Microphone is gone; using the built-in "
                             "microphone (automatic)."));
    EXPECT_TRUE(m.isDetectionEnabled());
    QTest::qWait(800);  // the new stream connects
    say({"Ann,", "can you come here?"});
    EXPECT_EQ(announced.size(), 2) << "heard on the built-in microphone";
    EXPECT_EQ(m.microphoneChoice(), QString::fromStdString(usb));

    plug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.errorMessage().has_value(); }, 5000));
    QTest::qWait(800);
    say({"Ann,", "can you come here?"}, "slt", "feed_usb");
    EXPECT_EQ(announced.size(), 3) << "heard on the USB microphone again";
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return zelvo::test::exitCode(RUN_ALL_TESTS());
}
