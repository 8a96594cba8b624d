// SPDX-License-Identifier: Apache-2.0
#pragma once

// Scripted stand-ins for the detector's platform services. Every call is written to one shared log so
// tests can check the order of what the detector asked for.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/serial_queue.h"
#include "detection/audio_source.h"
#include "detection/permission_provider.h"
#include "detection/recognizer.h"

namespace zelvo::testing {

// Fakes for permissions, audio capture and speech recognition that log the requests made of them
// and let a test play the platform's part. The capture and recognition fakes keep their state in
// objects held by shared_ptr, so a test can set flags, read results and deliver data after the
// detector has taken its session, request or task. Capture events can be sent once setOutput has
// stored the output and queue, and recognition results once recognitionTask has stored the
// handler. Only the log and the pending permission answers sit behind a mutex; a test must order
// its other accesses with the detector's threads itself.
class CallLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // adding.
    std::vector<std::string> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // Compares whole entries: "add input" does not find "add input mic". The lock is taken inside
    // entries(), so it must not be held here already, as std::mutex is not recursive.
    bool contains(const std::string& entry) const {
        const auto all = entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

class ScriptedPermissionProvider final : public PermissionProvider {
public:
    ScriptedPermissionProvider(std::shared_ptr<CallLog> log, AuthorizationStatus speech, bool microphone)
        : m_log(std::move(log)), m_speech(speech), m_microphone(microphone) {}

    // When deferred, answers wait until answerPending() is called (from any thread).
    bool deferred = false;

    AuthorizationStatus speechAuthorizationStatus() override { return m_speech; }
    void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) override {
        m_log->add("speech permission");
        // The status is copied when the request is made. Wrapping it with the completion in a call
        // without arguments lets one list hold both kinds of answer.
        answer([completion = std::move(completion), status = m_speech] { completion(status); });
    }
    // The flag allows two statuses only, so no undecided microphone can be scripted.
    AuthorizationStatus microphoneAuthorizationStatus() override {
        return m_microphone ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
    }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        m_log->add("microphone permission");
        answer([completion = std::move(completion), granted = m_microphone] { completion(granted); });
    }

    void answerPending() {
        std::vector<std::function<void()>> pending;
        {
            // The list is swapped out under the lock and run after it is released. A completion
            // may ask for the next permission at once, and answer() would then lock the same
            // mutex. While deferred is set, that new answer waits for another answerPending().
            std::lock_guard lock(m_mutex);
            pending.swap(m_pending);
        }
        for (auto& p : pending) {
            p();
        }
    }

private:
    // When not deferred, the completion runs on the requesting thread before the request returns.
    void answer(std::function<void()> reply) {
        if (!deferred) {
            reply();
            return;
        }
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(reply));
    }

    std::shared_ptr<CallLog> m_log;
    AuthorizationStatus m_speech;
    bool m_microphone;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_pending;
};

// What a fake session and its source were told, and the output the detector handed over.
struct FakeCaptureState {
    std::shared_ptr<CallLog> log;
    bool canAddInput = true;
    bool canAddOutput = true;
    CaptureOutput output;
    // Not owned, and null until setOutput. The three delivering methods below use it unchecked, so
    // a test must wait until the output is set, and the queue must still exist.
    SerialQueue* queue = nullptr;
    std::thread::id startedOn;
    bool running = false;
    // Runs inside stopRunning before it detaches the output, as the loop thread can post in that window.
    std::function<void(FakeCaptureState&)> whileStopping;

    // Delivers like the platform: on the output's queue.
    void deliver(AudioBuffer buffer) {
        // The handler is copied when the event is posted, so replacing the output later does not
        // change events already in the queue.
        queue->async([handler = output.onBuffer, buffer = std::move(buffer)] { handler(buffer); });
    }
    void fail(PlatformError error) {
        queue->async([handler = output.onError, error = std::move(error)] { handler(error); });
    }
    void end() {
        queue->async([handler = output.onEnd] { handler(); });
    }
};

class FakeInput final : public CaptureInput {
public:
    explicit FakeInput(MicrophoneDevice device) : m_device(std::move(device)) {}
    const MicrophoneDevice& device() const override { return m_device; }

private:
    MicrophoneDevice m_device;
};

class FakeSession final : public CaptureSession {
public:
    explicit FakeSession(std::shared_ptr<FakeCaptureState> state) : m_state(std::move(state)) {}
    bool canAddInput(const CaptureInput& input) override {
        m_state->log->add("can add input " + input.device().uniqueID);
        return m_state->canAddInput;
    }
    void addInput(std::unique_ptr<CaptureInput> input) override {
        // Only the log line remains of the input; the fake does not keep the object.
        m_state->log->add("add input " + input->device().uniqueID);
    }
    bool canAddOutput() override { return m_state->canAddOutput; }
    void setOutput(CaptureOutput output, SerialQueue& queue) override {
        m_state->log->add("set output");
        m_state->output = std::move(output);
        m_state->queue = &queue;
    }
    void startRunning() override {
        m_state->log->add("start running");
        // Kept so that a test can compare the starting thread with its own.
        m_state->startedOn = std::this_thread::get_id();
        m_state->running = true;
    }
    void stopRunning() override {
        // A stop before any start, or a second stop, adds no log entry and skips the hook. During
        // the hook, running is still true.
        if (m_state->running) {
            m_state->log->add("stop running");
            if (m_state->whileStopping) {
                m_state->whileStopping(*m_state);
            }
        }
        m_state->running = false;
    }

private:
    std::shared_ptr<FakeCaptureState> m_state;
};

class FakeAudioSource final : public AudioSource {
public:
    FakeAudioSource(std::shared_ptr<FakeCaptureState> state, std::vector<MicrophoneDevice> devices)
        : m_state(std::move(state)), m_devices(std::move(devices)) {}

    std::optional<PlatformError> listingError;
    std::optional<PlatformError> inputError;

    std::vector<MicrophoneDevice> microphones() override {
        m_state->log->add("list microphones");
        // The call is logged before it throws, so a failed listing still shows in the order. The
        // error is not used up: later calls throw too until the test resets it.
        if (listingError) {
            throw *listingError;
        }
        return m_devices;
    }
    std::unique_ptr<CaptureInput> makeInput(const MicrophoneDevice& device) override {
        m_state->log->add("make input " + device.uniqueID);
        if (inputError) {
            throw *inputError;
        }
        return std::make_unique<FakeInput>(device);
    }
    // Sessions made here share one state, so a second session's output replaces the first one's.
    std::unique_ptr<CaptureSession> makeSession() override { return std::make_unique<FakeSession>(m_state); }

private:
    std::shared_ptr<FakeCaptureState> m_state;
    std::vector<MicrophoneDevice> m_devices;
};

// The recogniser's side: what was asked of it, and the handler through which a test delivers results.
struct FakeRecognitionState {
    std::shared_ptr<CallLog> log;
    bool available = true;
    bool onDevice = true;
    std::optional<RecognitionSettings> settings;
    std::vector<AudioBuffer> appended;
    RecognitionResultHandler handler;
    bool cancelled = false;
    bool audioEnded = false;
    // Called for every appended buffer, on the appending thread (to answer like a real recogniser).
    std::function<void(const AudioBuffer&, const RecognitionResultHandler&)> onAppend;
};

class FakeRequest final : public RecognitionRequest {
public:
    explicit FakeRequest(std::shared_ptr<FakeRecognitionState> state) : m_state(std::move(state)) {}
    void append(const AudioBuffer& buffer) override {
        // Buffers are recorded even after cancellation, so a test can see late ones; only the
        // scripted answer below is held back.
        m_state->appended.push_back(buffer);
        if (m_state->onAppend && !m_state->cancelled) {
            m_state->onAppend(buffer, m_state->handler);
        }
    }
    void endAudio() override {
        m_state->log->add("end audio");
        m_state->audioEnded = true;
    }

private:
    std::shared_ptr<FakeRecognitionState> m_state;
};

class FakeTask final : public RecognitionTask {
public:
    explicit FakeTask(std::shared_ptr<FakeRecognitionState> state) : m_state(std::move(state)) {}
    void cancel() override {
        m_state->log->add("cancel task");
        // The handler stays in place, so a test can still deliver a result after the cancel.
        m_state->cancelled = true;
    }

private:
    std::shared_ptr<FakeRecognitionState> m_state;
};

class FakeRecognizer final : public Recognizer {
public:
    explicit FakeRecognizer(std::shared_ptr<FakeRecognitionState> state) : m_state(std::move(state)) {}
    bool isAvailable() override {
        m_state->log->add("is available");
        return m_state->available;
    }
    bool supportsOnDeviceRecognition() override {
        m_state->log->add("supports on-device");
        return m_state->onDevice;
    }
    std::unique_ptr<RecognitionRequest> makeRequest(RecognitionSettings settings) override {
        m_state->log->add("make request");
        // A later request overwrites the settings but resets nothing else: appended buffers and
        // the cancelled and audioEnded flags carry over until the test clears them.
        m_state->settings = std::move(settings);
        return std::make_unique<FakeRequest>(m_state);
    }
    // The request goes unused because the fake request already shares the state that receives the
    // handler.
    std::unique_ptr<RecognitionTask> recognitionTask(RecognitionRequest&,
                                                     RecognitionResultHandler handler) override {
        m_state->log->add("start task");
        m_state->handler = std::move(handler);
        return std::make_unique<FakeTask>(m_state);
    }

private:
    std::shared_ptr<FakeRecognitionState> m_state;
};

}  // namespace zelvo::testing
