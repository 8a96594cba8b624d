// SPDX-License-Identifier: Apache-2.0
// The app survives its listening process: the model with the real ListenerProcess over a fake
// listener (a shell script) whose child is killed again and again. Detection stays on, the banner
// says so once, the next child gets the same phrases and microphone, and a call it hears still
// switches the AirPods and is announced.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include "common/texts.h"
#include "detection/listener_process.h"
#include "model/app_model.h"
#include "model_doubles.h"
#include "support/temporary_directory.h"
#include "support/test_exit.h"

using namespace zelvo;
using namespace zelvo::testing;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(ListenerRestart, TheAppKeepsListeningWithItsStateAndSaysSoOnce) {
    test::TemporaryDirectory folder("zelvo-restart");
    const auto starts = folder.path() / "starts";
    const auto script = folder.path() / "listener.sh";
    // Each start: its arguments on a line, then a call of the first phrase, then it waits.
    std::ofstream(script) << "echo \"$@\" >> '" << starts.string() << "'\n"
                          << "echo '{\"ready\":true}'\n"
                          << "echo '{\"t\":1.0,\"phrase\":\"Olivia\"}'\n"
                          << "read -r line\n";
    std::vector<std::shared_ptr<ListenerProcess>> listeners;
    auto store = std::make_shared<MemorySettingsStore>();
    store->values["permissionSetupComplete"] = true;
    store->values["wakePhrases"] = std::vector<std::string>{"Olivia", "Professor Grant"};
    store->values["microphoneSource"] = std::string("alsa_input.usb-mic");
    auto airPods = std::make_shared<test::BlockingAirPods>();
    auto microphones = std::make_shared<test::ListedMicrophones>();
    microphones->set({{"alsa_input.pci-builtin", "Built-in Audio Analog Stereo", true},
                      {"alsa_input.usb-mic", "USB Microphone"}});
    AppModelServices services{
        store,
        airPods,
        [&](const std::string& locale) {
            ListenerProcessOptions options;
            options.command = {"/bin/sh", script.string()};
            options.firstRetry = 50ms;
            options.longestRetry = 100ms;
            listeners.push_back(std::make_shared<ListenerProcess>(locale, options));
            return listeners.back();
        },
        std::make_unique<FakeHotKeys>(),
        std::make_shared<ScriptedPermissions>(),
        [microphones] { return microphones->list(); },
        [microphones](std::function<void()> onChange) { return microphones->watch(std::move(onChange)); },
        nullptr,
        [] { return QDateTime::currentDateTime(); }};
    AppModel model(std::move(services));
    std::vector<QString> announced;
    model.onCallDetected = [&](const QString& phrase) { announced.push_back(phrase); };
    model.setDetectionEnabled(true);
    ASSERT_TRUE(model.isDetectionEnabled());
    ASSERT_EQ(listeners.size(), 1U);

    for (int death = 0; death < 3; ++death) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines(starts).size() == std::size_t(death + 1); }, 10000));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (listeners.back()->childPid() <= 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ::kill(listeners.back()->childPid(), SIGKILL);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(starts).size() == 4U; }, 10000));
    QTest::qWait(200);

    // Still on, one detector for the whole run, the same arguments each time.
    EXPECT_TRUE(model.isDetectionEnabled());
    EXPECT_EQ(listeners.size(), 1U);
    const auto started = lines(starts);
    for (const auto& line : started) {
        EXPECT_EQ(line, started.front());
    }
    EXPECT_NE(started.front().find("--microphone=alsa_input.usb-mic"), std::string::npos) << started.front();
    EXPECT_NE(started.front().find("--phrase=Olivia --phrase=Professor Grant"), std::string::npos)
        << started.front();
    // Said once, on the banner (and so in the tooltip).
    ASSERT_TRUE(model.errorMessage().has_value());
    const std::string said = model.errorMessage()->toStdString();
    const std::string sentence = listenerEndText(SIGKILL);
    EXPECT_NE(said.find(sentence), std::string::npos) << said;
    EXPECT_EQ(said.find(sentence), said.rfind(sentence)) << said;
    EXPECT_EQ(model.activeWakePhrases(),
              (QStringList{QStringLiteral("Olivia"), QStringLiteral("Professor Grant")}));
    EXPECT_EQ(model.microphoneChoice(), QStringLiteral("alsa_input.usb-mic"));
    // Each child's call went the whole way: the AirPods to Transparency, the notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isCommandRunning() && !announced.empty(); }, 5000));
    EXPECT_EQ(announced.front(), QStringLiteral("Olivia"));
    EXPECT_EQ(model.selectedMode(), ListeningMode::transparency);
    model.setDetectionEnabled(false);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return zelvo::test::exitCode(RUN_ALL_TESTS());
}
