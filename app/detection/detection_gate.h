// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detection/detection_error.h"
#include "matching/wake_phrase_matching.h"

namespace zelvo {

// Turns a recogniser's stream of whole-transcript results into call events: keeps a short window of
// new text that a pause empties, matches it against the call phrases, consumes it on a match and
// reports at most one call per cooldown. Not thread-safe: results are delivered one at a time.
class DetectionGate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    using DetectedCallback = std::function<void(const std::string& phrase)>;
    using ErrorCallback = std::function<void(const DetectionError& error)>;

    static constexpr std::chrono::milliseconds kDetectionCooldown{8000};
    static constexpr std::chrono::milliseconds kRecentMatchingResetInterval{1200};

    // clock defaults to the steady clock; tests and the diagnostic command line inject their own.
    explicit DetectionGate(std::string localeIdentifier, Clock clock = {});

    // Resets all state, takes normalizedWakePhrases of phrases and replaces both callbacks.
    void arm(const std::vector<std::string>& phrases, DetectedCallback onDetected, ErrorCallback onError);

    // One recogniser report: the whole transcript so far (absent when there is no result) and/or an error.
    // The transcript is handled first; then the error goes to onError.
    void handleRecognitionResult(const std::optional<std::string>& transcript,
                                 const std::optional<DetectionError>& error);

    // Whether a pause since the window last grew empties it at `now`.
    bool shouldResetRecentMatchingText(TimePoint now) const;
    // Whether the cooldown since the last reported call is over; reads the clock.
    bool canEmitDetection() const;

    const std::string& localeIdentifier() const { return m_localeIdentifier; }
    std::chrono::duration<double> detectionCooldown() const { return kDetectionCooldown; }
    std::chrono::duration<double> recentMatchingResetInterval() const { return kRecentMatchingResetInterval; }
    const std::vector<std::string>& phrases() const { return m_matcher.phrases(); }
    const std::optional<TimePoint>& lastDetectionAt() const { return m_lastDetectionAt; }
    const std::string& lastMatchedTranscript() const { return m_lastMatchedTranscript; }
    const std::string& recentMatchingText() const { return m_recentMatchingText; }
    const std::optional<TimePoint>& lastMatchingTextUpdatedAt() const { return m_lastMatchingTextUpdatedAt; }

private:
    std::string m_localeIdentifier;
    Clock m_clock;
    WakePhraseMatcher m_matcher;
    std::optional<TimePoint> m_lastDetectionAt;
    std::string m_lastMatchedTranscript;
    std::string m_recentMatchingText;
    std::optional<TimePoint> m_lastMatchingTextUpdatedAt;
    DetectedCallback m_onDetected;
    ErrorCallback m_onError;
};

}  // namespace zelvo
