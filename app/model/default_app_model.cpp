// SPDX-License-Identifier: Apache-2.0
#include "model/default_app_model.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "airpods/airpods_controller.h"
#include "common/app_locale.h"
#include "detection/listener_process.h"
#include "detection/permission_provider.h"
#include "detection/phrase_hearing.h"
#include "detection/pulse_audio_source.h"
#include "detection/wake_phrase_detector.h"
#include "model/phrase_learning.h"
#include "shortcut/hot_key_controller.h"
#include "spotting/spotter_recognizer.h"

namespace zelvo {

namespace {

// Starts this very program: the installed /usr/bin/zelvo, or a build's bin/zelvo.
std::shared_ptr<LoginStart> loginStart() {
    const auto entry = LoginStart::defaultEntryPath();
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!entry || error) {
        return nullptr;
    }
    return std::make_shared<LoginStart>(*entry, program);
}

}  // namespace

std::unique_ptr<AppModel> makeDefaultAppModel(const std::filesystem::path& settingsDirectory,
                                              QObject* parent) {
    const auto source = std::make_shared<PulseAudioSource>();
    // Korean is heard by the phrase spotter, whose learning the panel shows.
    const bool korean = spotting::isKoreanLocale(std::string(rawValue(currentAppLocale())));
    // Learning, as listening, runs in child processes of this very program.
    auto learning = std::make_unique<PhraseLearning>(
        korean,
        PhraseLearning::inChildProcess({"/proc/self/exe", "listen"}, &PhraseLearning::isInstalledHeadLearned),
        spotting::SpotterCache(spotting::SpotterCache::defaultFolder(), {}), &spotting::spotterModelProblem);
    AppModelServices services{
        std::make_shared<JsonSettingsStore>(settingsDirectory),
        std::make_shared<AirPodsController>(),
        // Listening runs in a child process, this very program's `zelvo listen`: a fault in the
        // recogniser or the learner costs a restart, not the app.
        [observer =
             learning->observer()](const std::string& localeIdentifier) -> std::shared_ptr<SpeechDetector> {
            ListenerProcessOptions options;
            options.command = {"/proc/self/exe", "listen"};
            options.onLearning = [observer](const listener::Learning& report) {
                observer({report.phrase, report.progress, report.finished, report.failure});
            };
            return std::make_shared<ListenerProcess>(localeIdentifier, std::move(options));
        },
        makeHotKeyRegistrar(),
        std::make_shared<LinuxPermissionProvider>(),
        [source] { return source->microphones(); },
        [source](std::function<void()> onChange) { return source->watchMicrophones(std::move(onChange)); },
        loginStart(),
        {},
    };
    if (!korean) {
        learning->setHearingCheck(&englishHearingProblem);
    }
    auto model = std::make_unique<AppModel>(std::move(services), parent);
    learning->setParent(model.get());
    learning.release()->watch(*model);
    return model;
}

}  // namespace zelvo
