// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/audio_source.h"
#include "detection/detection_gate.h"
#include "detection/permission_provider.h"
#include "detection/recognizer.h"
#include "detection/speech_detector.h"

namespace zelvo {

class SerialQueue;

// The platform services a detector uses; tests pass doubles.
struct WakePhraseDetectorServices {
    std::shared_ptr<AudioSource> audioSource;                // none: no microphone (microphoneMissing)
    std::shared_ptr<PermissionProvider> permissionProvider;  // none: LinuxPermissionProvider
    RecognizerFactory makeRecognizer;
    // The gate's clock; empty means the steady clock.
    DetectionGate::Clock clock;
    // The gate's time is the audio fed to the recogniser so far instead (a file decoded faster than
    // real time, live capture that fell behind); `clock` is then ignored.
    bool clockFollowsAudio = false;
};

// PulseAudio capture, PocketSphinx recognition, both permissions authorised, the gate on audio time.
WakePhraseDetectorServices linuxDetectionServices();

// Listens to the built-in microphone, has the recogniser transcribe on the device and turns the
// results into calls through its detection gate. Held in a shared_ptr (create); every callback handed
// to a service holds it weakly. Results, captured buffers and stop() all run on the "Zelvo.capture"
// queue, so the gate sees one result at a time without locks.
class WakePhraseDetector final : public SpeechDetector,
                                 public std::enable_shared_from_this<WakePhraseDetector> {
public:
    static std::shared_ptr<WakePhraseDetector> create(std::string localeIdentifier,
                                                      WakePhraseDetectorServices services);
    ~WakePhraseDetector() override;
    WakePhraseDetector(const WakePhraseDetector&) = delete;
    WakePhraseDetector& operator=(const WakePhraseDetector&) = delete;

    // Arms the gate, checks the recogniser (reporting before it returns), then asks for speech
    // recognition and microphone permission and starts capture. Every failure goes to onError.
    void start(const std::vector<std::string>& phrases, DetectedCallback onDetected,
               ErrorCallback onError) override;
    // Synchronous on the capture queue; safe before start and twice. A permission answer that arrives
    // after stop no longer starts capture.
    void stop() override;

    // The first device the platform marks as built in (isBuiltIn, or named "BuiltInMicrophoneDevice"),
    // else the first whose name contains "macbook", "built-in" or "내장" (ASCII letters compared without
    // case), else none.
    static std::optional<MicrophoneDevice> preferredBuiltInMicrophone(
        const std::vector<MicrophoneDevice>& devices);
    // The automatic choice: preferredBuiltInMicrophone, else the server's default source unless it is
    // a headset's, else none.
    static std::optional<MicrophoneDevice> automaticMicrophone(const std::vector<MicrophoneDevice>& devices);
    // The device named `sourceName` when it is listed, else automaticMicrophone.
    static std::optional<MicrophoneDevice> microphoneFor(const std::vector<MicrophoneDevice>& devices,
                                                         const std::string& sourceName);
    // What a user may choose instead of the automatic microphone, in the server's order: every
    // device but the one the automatic rule takes and headset microphones.
    static std::vector<MicrophoneDevice> selectableMicrophones(const std::vector<MicrophoneDevice>& devices);

    void setMicrophone(const std::string& sourceName) override { m_microphone = sourceName; }

    // Sees every recognition result before the gate does (the diagnostic command line prints them).
    // Set before start.
    void setResultObserver(RecognitionResultHandler observer);
    // Called on the capture queue once a finite source (a file) has been recognised to its end.
    void setOnCaptureEnded(std::function<void()> onEnded);
    // Audio fed to the recogniser so far. Read from a result callback it is the end of the audio that
    // produced the result.
    double processedAudioSeconds() const;

    const std::string& localeIdentifier() const { return m_localeIdentifier; }
    const DetectionGate& gate() const { return m_gate; }

private:
    WakePhraseDetector(std::string localeIdentifier, WakePhraseDetectorServices services);

    void requestSpeechAuthorization(std::function<void(bool granted)> completion);
    void onMicrophoneAnswer(bool granted);
    void configureCapture();  // throws DetectionError
    void startRecognition();
    void captureOutput(const AudioBuffer& buffer);
    void captureFailed(const PlatformError& error);
    void captureEnded();
    void report(const DetectionError& error);
    DetectionGate::TimePoint audioTime() const;

    std::string m_localeIdentifier;
    std::string m_microphone;  // empty: automatic
    std::shared_ptr<SerialQueue> m_captureQueue;
    WakePhraseDetectorServices m_services;
    std::unique_ptr<Recognizer> m_speechRecognizer;
    DetectionGate m_gate;
    std::unique_ptr<CaptureSession> m_captureSession;
    std::unique_ptr<RecognitionRequest> m_recognitionRequest;
    std::unique_ptr<RecognitionTask> m_recognitionTask;
    RecognitionResultHandler m_resultObserver;
    std::function<void()> m_onCaptureEnded;
    std::atomic<std::uint64_t> m_processedSamples{0};
    std::atomic<bool> m_stopRequested{false};
};

// The call detector with the real services, for the locale identifier ("en-US"; "ko-KR" has no
// recogniser on Linux and reports speechUnavailable on start).
std::shared_ptr<SpeechDetector> makeWakePhraseDetector(const std::string& localeIdentifier);

}  // namespace zelvo
