// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/audio_source.h"
#include "detection/detection_error.h"

namespace zelvo {

// How a request is to be recognised.
struct RecognitionSettings {
    bool shouldReportPartialResults = false;
    bool requiresOnDeviceRecognition = false;
    // Phrases the recogniser should favour (the call phrases, or their address forms).
    std::vector<std::string> contextualStrings;
};

// Called once per partial or final result and on failure, one call at a time. The transcript is the
// whole text recognised so far, or absent when there is no result.
using RecognitionResultHandler = std::function<void(const std::optional<std::string>& transcript,
                                                    const std::optional<DetectionError>& error)>;

// A stream of sound to be recognised. append and endAudio must be called from one thread at a time;
// the results they produce are handed to the task's handler before they return, on the same thread.
class RecognitionRequest {
public:
    virtual ~RecognitionRequest() = default;
    virtual void append(const AudioBuffer& buffer) = 0;
    // No more sound: the last words are recognised and delivered.
    virtual void endAudio() = 0;
};

// A running recognition of one request. After cancel no result is delivered.
class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    virtual void cancel() = 0;
};

// A speech recogniser for one locale.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual bool isAvailable() = 0;
    virtual bool supportsOnDeviceRecognition() = 0;
    virtual std::unique_ptr<RecognitionRequest> makeRequest(RecognitionSettings settings) = 0;
    // The request must outlive the task.
    virtual std::unique_ptr<RecognitionTask> recognitionTask(RecognitionRequest& request,
                                                             RecognitionResultHandler handler) = 0;
};

// Makes the recogniser for a locale identifier, or nothing when there is none for it.
using RecognizerFactory = std::function<std::unique_ptr<Recognizer>(const std::string& localeIdentifier)>;

}  // namespace zelvo
