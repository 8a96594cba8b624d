// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detection/detection_error.h"

namespace zelvo {

// What the application model uses of a call detector: start once, stop, drop.
// Callbacks may arrive on any thread, until stop() returns; onError may also be called before start returns.
class SpeechDetector {
public:
    using DetectedCallback = std::function<void(const std::string& phrase)>;
    using ErrorCallback = std::function<void(const DetectionError& error)>;

    virtual ~SpeechDetector() = default;
    // The capture source to record from, by its name; empty (the default): the built-in microphone
    // by the automatic rule, which is also used when the named source is not there. Before start.
    virtual void setMicrophone(const std::string& sourceName) { static_cast<void>(sourceName); }
    // Told, with a sentence for the user, when listening ended on its own and is being started
    // again (a detector in a process of its own; the others never end so). Before start.
    using RestartCallback = std::function<void(const std::string& why)>;
    virtual void setOnRestart(RestartCallback onRestart) { static_cast<void>(onRestart); }
    virtual void start(const std::vector<std::string>& phrases, DetectedCallback onDetected,
                       ErrorCallback onError) = 0;
    // Synchronous; safe before start and when called twice.
    virtual void stop() = 0;
};

// Creates a detector for a locale identifier ("ko-KR" or "en-US").
using SpeechDetectorFactory =
    std::function<std::shared_ptr<SpeechDetector>(const std::string& localeIdentifier)>;

}  // namespace zelvo
