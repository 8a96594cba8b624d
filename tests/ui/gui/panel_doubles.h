// SPDX-License-Identifier: Apache-2.0
#pragma once

// Small doubles for driving a real AppModel from the panel's tests: an in-memory store,
// AirPods whose runs can be held in flight, a detector that does nothing, a recorded hot key.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../../model/memory_settings_store.h"
#include "../../support/blocking_air_pods.h"
#include "../../support/listed_microphones.h"
#include "airpods/airpods_controller.h"
#include "detection/permission_provider.h"
#include "detection/speech_detector.h"
#include "model/app_model.h"
#include "shortcut/hot_key_controller.h"

namespace zelvo::uitest {

using MemoryStore = testing::MemorySettingsStore;

// Hears nothing until the test says a phrase was called (from a thread of its own, as a real one).
class IdleDetector final : public SpeechDetector {
public:
    void start(const std::vector<std::string>&, DetectedCallback onDetected, ErrorCallback) override {
        m_onDetected = std::move(onDetected);
    }
    void stop() override {}
    void detect(const std::string& phrase) {
        if (m_onDetected) {
            std::thread([&] { m_onDetected(phrase); }).join();
        }
    }

private:
    DetectedCallback m_onDetected;
};

class RecordedHotKeys final : public HotKeyRegistrar {
public:
    void registerHotKey(const HotKeySetting& setting) override { registered = setting; }
    void unregisterHotKey() override { registered.reset(); }
    void press() {
        if (onPressed) {
            onPressed();
        }
    }
    std::optional<HotKeySetting> registered;
};

// One model with its doubles; the store is filled before the model is built.
struct ModelRig {
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<test::BlockingAirPods> airPods = std::make_shared<test::BlockingAirPods>();
    std::shared_ptr<test::ListedMicrophones> microphones = std::make_shared<test::ListedMicrophones>();
    std::shared_ptr<LoginStart> loginStart;  // none: no start-at-login row
    RecordedHotKeys* hotKeys = nullptr;
    std::shared_ptr<IdleDetector> detector;  // the last one the model started
    void detect(const std::string& phrase) { detector->detect(phrase); }
    std::unique_ptr<AppModel> model;

    void setUpComplete(std::vector<std::string> phrases = {}) {
        store->values[std::string(settingsKey::permissionSetupComplete)] = true;
        store->values[std::string(settingsKey::wakePhrases)] = std::move(phrases);
    }

    AppModel& build() {
        AppModelServices services;
        services.settings = store;
        services.airPods = airPods;
        services.makeDetector = [this](const std::string&) {
            detector = std::make_shared<IdleDetector>();
            return detector;
        };
        auto keys = std::make_unique<RecordedHotKeys>();
        hotKeys = keys.get();
        services.hotKeys = std::move(keys);
        services.permissions = std::make_shared<LinuxPermissionProvider>();
        services.listMicrophones = [mics = microphones] { return mics->list(); };
        services.loginStart = loginStart;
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
