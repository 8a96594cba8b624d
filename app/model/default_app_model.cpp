#include "model/default_app_model.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "airpods/airpods_controller.h"
#include "detection/permission_provider.h"
#include "detection/pulse_audio_source.h"
#include "detection/wake_phrase_detector.h"
#include "shortcut/hot_key_controller.h"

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
    AppModelServices services{
        std::make_shared<JsonSettingsStore>(settingsDirectory),
        std::make_shared<AirPodsController>(),
        [](const std::string& localeIdentifier) { return makeWakePhraseDetector(localeIdentifier); },
        makeHotKeyRegistrar(),
        std::make_shared<LinuxPermissionProvider>(),
        [source] { return source->microphones(); },
        [source](std::function<void()> onChange) { return source->watchMicrophones(std::move(onChange)); },
        loginStart(),
    };
    return std::make_unique<AppModel>(std::move(services), parent);
}

}  // namespace zelvo
