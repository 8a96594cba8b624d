// SPDX-License-Identifier: Apache-2.0
#include "detection/wake_phrase_detector.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

#include "common/serial_queue.h"
#include "matching/wake_phrase_matching.h"

namespace zelvo {
namespace {

// Listens on a microphone for wake phrases, feeding captured audio to a speech recogniser and its
// transcripts to a detection gate. start arms the gate, asks for speech and then microphone
// permission, and has the capture queue build the session, request and task. Buffers then pass
// through captureOutput into the request, and results go to m_gate, as do errors by way of report.
// stop tears everything down on that same queue, so set-up and teardown cannot overlap. Capture
// and result callbacks hold weak references and do nothing once the detector is gone.
std::string lowerAscii(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

// weak_from_this gives an empty pointer unless a shared_ptr already owns the object, and the
// capture and result callbacks would then do nothing. That is why instances are handed out already
// owned.
std::shared_ptr<WakePhraseDetector> WakePhraseDetector::create(std::string localeIdentifier,
                                                               WakePhraseDetectorServices services) {
    return std::shared_ptr<WakePhraseDetector>(
        new WakePhraseDetector(std::move(localeIdentifier), std::move(services)));
}

// The recogniser and the gate are built from the members, because the parameters have been moved
// from by then. Members are initialised in the order of their declaration, so m_localeIdentifier
// and m_services must stay declared ahead of those two.
WakePhraseDetector::WakePhraseDetector(std::string localeIdentifier, WakePhraseDetectorServices services)
    : m_localeIdentifier(std::move(localeIdentifier)),
      m_captureQueue(std::make_shared<SerialQueue>("Zelvo.capture")),
      m_services(std::move(services)),
      m_speechRecognizer(m_services.makeRecognizer ? m_services.makeRecognizer(m_localeIdentifier) : nullptr),
      m_gate(m_localeIdentifier, m_services.clockFollowsAudio
                                     ? DetectionGate::Clock([this] { return audioTime(); })
                                     : m_services.clock) {
    if (!m_services.permissionProvider) {
        m_services.permissionProvider = std::make_shared<LinuxPermissionProvider>();
    }
}

// The weak references have expired by the time this runs, so a callback still waiting on the queue
// finds no detector and returns.
WakePhraseDetector::~WakePhraseDetector() {
    stop();
    m_captureSession.reset();
    m_recognitionTask.reset();
    m_recognitionRequest.reset();
    if (m_captureQueue->isCurrent()) {
        // The last owner let go inside one of the queue's own tasks: the queue cannot be torn down
        // from its own thread, so another thread does it once this task has returned.
        std::thread([queue = std::move(m_captureQueue)]() mutable { queue.reset(); }).detach();
    }
}

void WakePhraseDetector::start(const std::vector<std::string>& phrases, DetectedCallback onDetected,
                               ErrorCallback onError) {
    // Cleared before permission is asked, not after: a stop() while the user is still deciding
    // sets it again, and onMicrophoneAnswer then starts nothing.
    m_stopRequested = false;
    // Armed before the checks below, because report reaches onError through the gate. Those checks
    // can therefore call onError before start returns.
    m_gate.arm(phrases, std::move(onDetected), std::move(onError));
    if (!m_speechRecognizer || !m_speechRecognizer->isAvailable()) {
        report(AppError::speechUnavailable(m_localeIdentifier));
        return;
    }
    if (!m_speechRecognizer->supportsOnDeviceRecognition()) {
        report(AppError::onDeviceSpeechUnavailable(m_localeIdentifier));
        return;
    }
    std::weak_ptr<WakePhraseDetector> weak = weak_from_this();
    requestSpeechAuthorization([weak](bool granted) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!granted) {
            self->report(AppError::permissionDenied("Speech Recognition"));
            return;
        }
        // Held strongly until the microphone answer comes, as the platform's request does.
        auto provider = self->m_services.permissionProvider;
        provider->requestMicrophoneAccess(
            [self](bool microphoneGranted) { self->onMicrophoneAnswer(microphoneGranted); });
    });
}

void WakePhraseDetector::requestSpeechAuthorization(std::function<void(bool granted)> completion) {
    m_services.permissionProvider->requestSpeechAuthorization(
        [completion = std::move(completion)](AuthorizationStatus status) {
            // Any status but authorized counts as a refusal, including one where the user has not
            // decided.
            completion(status == AuthorizationStatus::authorized);
        });
}

void WakePhraseDetector::onMicrophoneAnswer(bool granted) {
    if (!granted) {
        report(AppError::permissionDenied("Microphone"));
        return;
    }
    // Set up on the capture queue, so that a stop() from another thread is either wholly before (and
    // nothing starts) or wholly after (and tears down what was set up).
    m_captureQueue->sync([this] {
        if (m_stopRequested) {
            return;
        }
        try {
            configureCapture();
        } catch (const DetectionError& error) {
            // A failed set-up is reported and startRecognition is skipped, so no task is made for
            // it.
            report(error);
            return;
        }
        startRecognition();
    });
}

std::optional<MicrophoneDevice> WakePhraseDetector::preferredBuiltInMicrophone(
    const std::vector<MicrophoneDevice>& devices) {
    // First the device the platform marks as built in, then the name rule.
    for (const auto& device : devices) {
        if (device.isBuiltIn || device.uniqueID == "BuiltInMicrophoneDevice") {
            return device;
        }
    }
    for (const auto& device : devices) {
        const auto name = lowerAscii(device.localizedName);
        if (name.find("macbook") != std::string::npos || name.find("built-in") != std::string::npos ||
            name.find("내장") != std::string::npos) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<MicrophoneDevice> WakePhraseDetector::automaticMicrophone(
    const std::vector<MicrophoneDevice>& devices) {
    if (auto builtIn = preferredBuiltInMicrophone(devices)) {
        return builtIn;
    }
    // A desktop PC: the server's default, unless that is a headset's (recording from the AirPods'
    // microphone would also drop their sound to the hands-free profile).
    for (const auto& device : devices) {
        if (device.isDefault && !device.isHeadset) {
            return device;
        }
    }
    return std::nullopt;
}

// A name that is empty or no longer in the list falls back to the automatic rule. A source named
// explicitly is taken even if it is a headset, which the default-device rule would pass over.
std::optional<MicrophoneDevice> WakePhraseDetector::microphoneFor(
    const std::vector<MicrophoneDevice>& devices, const std::string& sourceName) {
    if (!sourceName.empty()) {
        for (const auto& device : devices) {
            if (device.uniqueID == sourceName) {
                return device;
            }
        }
    }
    return automaticMicrophone(devices);
}

std::vector<MicrophoneDevice> WakePhraseDetector::selectableMicrophones(
    const std::vector<MicrophoneDevice>& devices) {
    const auto automatic = automaticMicrophone(devices);
    std::vector<MicrophoneDevice> selectable;
    for (const auto& device : devices) {
        // The automatic choice is left out because an empty source name already stands for it.
        // With a built-in microphone, a USB one and a headset, only the USB one is listed. When
        // there is no automatic choice, every device that is not a headset is.
        if (!device.isHeadset && !(automatic && device.uniqueID == automatic->uniqueID)) {
            selectable.push_back(device);
        }
    }
    return selectable;
}

void WakePhraseDetector::configureCapture() {
    if (!m_services.audioSource) {
        throw DetectionError(AppError::microphoneMissing());
    }
    std::vector<MicrophoneDevice> devices;
    try {
        devices = m_services.audioSource->microphones();
    } catch (const PlatformError& error) {
        // Rethrown as DetectionError, the type onMicrophoneAnswer catches and reports.
        throw DetectionError(error);
    }
    const auto microphone = microphoneFor(devices, m_microphone);
    if (!microphone) {
        throw DetectionError(AppError::microphoneMissing());
    }
    auto session = m_services.audioSource->makeSession();
    std::unique_ptr<CaptureInput> input;
    try {
        input = m_services.audioSource->makeInput(*microphone);
    } catch (const PlatformError& error) {
        throw DetectionError(error);
    }
    if (!session->canAddInput(*input)) {
        throw DetectionError(
            AppError::captureSetup("Cannot add " + microphone->localizedName + " as input."));
    }
    session->addInput(std::move(input));
    if (!session->canAddOutput()) {
        throw DetectionError(AppError::captureSetup("Cannot add audio output."));
    }
    std::weak_ptr<WakePhraseDetector> weak = weak_from_this();
    CaptureOutput output;
    output.onBuffer = [weak](const AudioBuffer& buffer) {
        if (auto self = weak.lock()) {
            self->captureOutput(buffer);
        }
    };
    output.onEnd = [weak] {
        if (auto self = weak.lock()) {
            self->captureEnded();
        }
    };
    output.onError = [weak](const PlatformError& error) {
        if (auto self = weak.lock()) {
            self->captureFailed(error);
        }
    };
    // The callbacks are given the capture queue, the one stop() does its teardown on, so a buffer
    // is not appended while the request is being dropped.
    session->setOutput(std::move(output), *m_captureQueue);

    RecognitionSettings settings;
    // Partial results let the gate see a phrase while speech is still going on, without waiting
    // for a final transcript.
    settings.shouldReportPartialResults = true;
    settings.requiresOnDeviceRecognition = true;
    settings.contextualStrings = wakePhraseContextualStrings(m_gate.phrases(), m_localeIdentifier);
    auto request = m_speechRecognizer->makeRequest(std::move(settings));

    // Stored only after the steps above have succeeded: an exception on the way leaves the members
    // untouched, and the local session and input are released.
    m_captureSession = std::move(session);
    m_recognitionRequest = std::move(request);
}

void WakePhraseDetector::startRecognition() {
    if (!m_speechRecognizer || !m_recognitionRequest) {
        return;
    }
    std::weak_ptr<WakePhraseDetector> weak = weak_from_this();
    m_recognitionTask = m_speechRecognizer->recognitionTask(
        *m_recognitionRequest,
        [weak](const std::optional<std::string>& transcript, const std::optional<DetectionError>& error) {
            if (auto self = weak.lock()) {
                // The observer is told first, so it sees each result before the gate can act on
                // it.
                if (self->m_resultObserver) {
                    self->m_resultObserver(transcript, error);
                }
                self->m_gate.handleRecognitionResult(transcript, error);
            }
        });
    // Runs after the set-up task now on the queue has finished, when m_recognitionTask is in
    // place. If a stop() gets in between, m_captureSession is empty and capture is not started.
    m_captureQueue->async([weak] {
        if (auto self = weak.lock(); self && self->m_captureSession) {
            self->m_captureSession->startRunning();
        }
    });
}

void WakePhraseDetector::captureOutput(const AudioBuffer& buffer) {
    if (!m_recognitionRequest) {
        return;  // stopped: the buffer is dropped
    }
    // Counted before the append, so that a result delivered from inside append is timed with this
    // buffer included.
    m_processedSamples += buffer.size();
    m_recognitionRequest->append(buffer);
}

void WakePhraseDetector::captureFailed(const PlatformError& error) {
    // Posted by the capture thread just before stop detached the output: stop has returned by now, and
    // no callback may follow it.
    if (!m_recognitionRequest) {
        return;
    }
    report(error);
}

void WakePhraseDetector::captureEnded() {
    // The audio is ended before the observer is called, so last words that the recogniser delivers
    // synchronously come ahead of that notice. The observer is called even when the request is
    // already gone.
    if (m_recognitionRequest) {
        m_recognitionRequest->endAudio();
    }
    if (m_onCaptureEnded) {
        m_onCaptureEnded();
    }
}

// Errors travel as a result without a transcript, so they pass through the same gate as detections
// and reach the callbacks that start gave it.
void WakePhraseDetector::report(const DetectionError& error) {
    m_gate.handleRecognitionResult(std::nullopt, error);
}

void WakePhraseDetector::stop() {
    // Set before waiting for the queue, so that a set-up task already ahead of this one sees it
    // and returns. sync then waits for whatever is running there, and the null checks let a second
    // stop() pass without effect.
    m_stopRequested = true;
    m_captureQueue->sync([this] {
        if (m_captureSession) {
            m_captureSession->stopRunning();  // also detaches the output: nothing is delivered after it
        }
        // Cancel before ending the audio: this recogniser delivers the last words synchronously, and
        // after stop no result is wanted.
        if (m_recognitionTask) {
            m_recognitionTask->cancel();
        }
        if (m_recognitionRequest) {
            m_recognitionRequest->endAudio();
        }
        m_captureSession.reset();
        m_recognitionTask.reset();
        m_recognitionRequest.reset();
    });
}

// The result handler reads this member without a lock, so it has to be set before start().
void WakePhraseDetector::setResultObserver(RecognitionResultHandler observer) {
    m_resultObserver = std::move(observer);
}

void WakePhraseDetector::setOnCaptureEnded(std::function<void()> onEnded) {
    m_onCaptureEnded = std::move(onEnded);
}

double WakePhraseDetector::processedAudioSeconds() const {
    return static_cast<double>(m_processedSamples.load()) / kCaptureSampleRate;
}

// Time as measured by the sound received: it stands still while no buffers arrive, and neither
// start nor stop resets it. Multiplying before dividing keeps fractions of a second: at 16000
// samples per second, 8000 samples give 500000 microseconds, where dividing first would give 0.
DetectionGate::TimePoint WakePhraseDetector::audioTime() const {
    const auto micros = m_processedSamples.load() * 1'000'000 / kCaptureSampleRate;
    return DetectionGate::TimePoint(std::chrono::microseconds(micros));
}

}  // namespace zelvo
