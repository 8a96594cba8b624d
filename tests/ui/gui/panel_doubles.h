#pragma once

// Small doubles for driving a real AppModel from the panel's tests: an in-memory store,
// AirPods whose runs can be held in flight, a detector that does nothing, a recorded hot key.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../../model/memory_settings_store.h"
#include "airpods/airpods_controller.h"
#include "detection/permission_provider.h"
#include "detection/speech_detector.h"
#include "model/app_model.h"
#include "shortcut/hot_key_controller.h"

namespace zelvo::uitest {

using MemoryStore = testing::MemorySettingsStore;

// Runs on the model's command queue; hold() keeps runs in flight until release().
class HeldAirPods final : public AirPodsCommands {
public:
    void setMode(ListeningMode) override {
        waitWhileHeld();
        std::lock_guard lock(m_mutex);
        if (failure) {
            throw *failure;
        }
    }
    ListeningMode prepareBluetoothPermission() override {
        waitWhileHeld();
        return ListeningMode::anc;
    }
    // What the AirPods report when the panel asks; absent: they cannot be read.
    ListeningMode currentMode() override {
        waitWhileHeld();
        std::lock_guard lock(m_mutex);
        ++currentModeReads;
        if (!reportedMode) {
            throw AppError::airPodsNotConnected();
        }
        return *reportedMode;
    }
    void report(std::optional<ListeningMode> mode) {
        std::lock_guard lock(m_mutex);
        reportedMode = mode;
    }
    int reads() {
        std::lock_guard lock(m_mutex);
        return currentModeReads;
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_wake.notify_all();
    }
    void failWith(std::optional<AppError> error) {
        std::lock_guard lock(m_mutex);
        failure = std::move(error);
    }

private:
    void waitWhileHeld() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_held; });
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_held = false;
    std::optional<AppError> failure;
    std::optional<ListeningMode> reportedMode = ListeningMode::anc;
    int currentModeReads = 0;
};

// The sound server's capture sources as the panel's model lists them.
class ListedMicrophones final {
public:
    void set(std::vector<MicrophoneDevice> devices) {
        std::lock_guard lock(m_mutex);
        m_devices = std::move(devices);
    }
    std::vector<MicrophoneDevice> list() {
        std::lock_guard lock(m_mutex);
        ++m_reads;
        return m_devices;
    }
    int reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    std::mutex m_mutex;
    std::vector<MicrophoneDevice> m_devices;
    int m_reads = 0;
};

class IdleDetector final : public SpeechDetector {
public:
    void start(const std::vector<std::string>&, DetectedCallback, ErrorCallback) override {}
    void stop() override {}
};

class RecordedHotKeys final : public HotKeyRegistrar {
public:
    void registerHotKey(const HotKeySetting& setting) override { registered = setting; }
    void unregisterHotKey() override { registered.reset(); }
    std::optional<HotKeySetting> registered;
};

// One model with its doubles; the store is filled before the model is built.
struct ModelRig {
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<HeldAirPods> airPods = std::make_shared<HeldAirPods>();
    std::shared_ptr<ListedMicrophones> microphones = std::make_shared<ListedMicrophones>();
    RecordedHotKeys* hotKeys = nullptr;
    std::unique_ptr<AppModel> model;

    void setUpComplete(std::vector<std::string> phrases = {}) {
        store->values[std::string(settingsKey::permissionSetupComplete)] = true;
        store->values[std::string(settingsKey::wakePhrases)] = std::move(phrases);
    }

    AppModel& build() {
        AppModelServices services;
        services.settings = store;
        services.airPods = airPods;
        services.makeDetector = [](const std::string&) { return std::make_shared<IdleDetector>(); };
        auto keys = std::make_unique<RecordedHotKeys>();
        hotKeys = keys.get();
        services.hotKeys = std::move(keys);
        services.permissions = std::make_shared<LinuxPermissionProvider>();
        services.listMicrophones = [mics = microphones] { return mics->list(); };
        model = std::make_unique<AppModel>(std::move(services));
        return *model;
    }

    ~ModelRig() {
        if (airPods) {
            airPods->release();
        }
    }
};

}  // namespace zelvo::uitest
