// SPDX-License-Identifier: Apache-2.0
#pragma once

// Doubles of the services AppModel is built from. Each records what the model asked of it and
// answers from other threads where the real service would. The AirPods' and the microphones' are
// in support/, shared with the panel's tests.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "airpods/airpods_controller.h"
#include "detection/audio_source.h"
#include "detection/permission_provider.h"
#include "detection/speech_detector.h"
#include "memory_settings_store.h"
#include "shortcut/hot_key_controller.h"
#include "support/blocking_air_pods.h"
#include "support/listed_microphones.h"

namespace zelvo::testing {

// A call detector whose callbacks the test fires from a thread of its own.
class FakeDetector final : public SpeechDetector {
public:
    explicit FakeDetector(std::string locale) : localeIdentifier(std::move(locale)) {}

    void start(const std::vector<std::string>& phrases, DetectedCallback onDetected,
               ErrorCallback onError) override {
        ++startCount;
        startedPhrases = phrases;
        m_onDetected = std::move(onDetected);
        m_onError = std::move(onError);
        if (errorOnStart) {
            m_onError(*errorOnStart);
        }
    }
    void stop() override { ++stopCount; }
    void setMicrophone(const std::string& sourceName) override { microphone = sourceName; }
    void setOnRestart(RestartCallback onRestart) override { m_onRestart = std::move(onRestart); }

    void detect(const std::string& phrase) {
        std::thread([&] { m_onDetected(phrase); }).join();
    }
    void error(const DetectionError& error) {
        std::thread([&] { m_onError(error); }).join();
    }
    // Its listening process ended and is being started again.
    void restart(const std::string& why) {
        std::thread([&] { m_onRestart(why); }).join();
    }

    const std::string localeIdentifier;
    std::optional<DetectionError> errorOnStart;
    int startCount = 0;
    int stopCount = 0;
    std::vector<std::string> startedPhrases;
    std::string microphone;  // as set before start

private:
    DetectedCallback m_onDetected;
    ErrorCallback m_onError;
    RestartCallback m_onRestart;
};

// Every detector the model created, in order.
struct DetectorLog {
    std::vector<std::shared_ptr<FakeDetector>> created;
    std::optional<DetectionError> errorOnStart;

    SpeechDetectorFactory factory() {
        return [this](const std::string& locale) {
            auto detector = std::make_shared<FakeDetector>(locale);
            detector->errorOnStart = errorOnStart;
            created.push_back(detector);
            return detector;
        };
    }
    FakeDetector& last() { return *created.back(); }
};

// The global shortcut: a log of calls, and a switch that makes registration fail.
class FakeHotKeys final : public HotKeyRegistrar {
public:
    void registerHotKey(const HotKeySetting& setting) override {
        calls.push_back("register " + setting.displayName());
        registered.reset();
        if (refuseWith) {
            throw HotKeyError::registrationFailed(*refuseWith);
        }
        for (const auto& held : heldElsewhere) {
            if (held.keyCode == setting.keyCode && held.modifiers == setting.modifiers) {
                throw HotKeyError::registrationFailed(10, HotKeyError::Cause::taken);  // X11's BadAccess
            }
        }
        registered = setting;
    }
    void unregisterHotKey() override {
        calls.push_back("unregister");
        registered.reset();
    }
    void press() {
        if (onPressed) {
            onPressed();
        }
    }

    std::optional<std::int32_t> refuseWith;
    // Combinations another program has grabbed.
    std::vector<HotKeySetting> heldElsewhere;
    std::optional<HotKeySetting> registered;
    std::vector<std::string> calls;
};

// Speech and microphone consent with scripted statuses; prompts answer from another thread.
class ScriptedPermissions final : public PermissionProvider {
public:
    AuthorizationStatus speechStatus = AuthorizationStatus::authorized;
    AuthorizationStatus microphoneStatus = AuthorizationStatus::authorized;
    AuthorizationStatus speechPromptAnswer = AuthorizationStatus::authorized;
    bool microphonePromptAnswer = true;

    AuthorizationStatus speechAuthorizationStatus() override {
        ++speechQueries;
        return speechStatus;
    }
    void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) override {
        ++speechPrompts;
        std::thread([completion, answer = speechPromptAnswer] { completion(answer); }).join();
    }
    AuthorizationStatus microphoneAuthorizationStatus() override {
        ++microphoneQueries;
        return microphoneStatus;
    }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        ++microphonePrompts;
        std::thread([completion, answer = microphonePromptAnswer] { completion(answer); }).join();
    }

    int speechQueries = 0;
    int speechPrompts = 0;
    int microphoneQueries = 0;
    int microphonePrompts = 0;
};

}  // namespace zelvo::testing
