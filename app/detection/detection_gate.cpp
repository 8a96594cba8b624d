// SPDX-License-Identifier: Apache-2.0
#include "detection/detection_gate.h"

#include <utility>

#include "matching/transcript_tracking.h"

namespace zelvo {

// Compares each whole transcript with the one before, applies the difference to a bounded window
// of recent text and matches the call phrases against that window. A match empties the window, and
// the cooldown then decides whether the callback runs. The constructor's matcher has no phrases;
// arm supplies them with the callbacks and clears what earlier results left behind. All times come
// from the injected clock, or from the steady clock if none is given.
DetectionGate::DetectionGate(std::string localeIdentifier, Clock clock)
    : m_localeIdentifier(std::move(localeIdentifier)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_matcher({}, m_localeIdentifier) {}

void DetectionGate::arm(const std::vector<std::string>& phrases, DetectedCallback onDetected,
                        ErrorCallback onError) {
    // Forms and the window limit are worked out once here, not per result.
    m_matcher = WakePhraseMatcher(phrases, m_localeIdentifier);
    m_onDetected = std::move(onDetected);
    m_onError = std::move(onError);
    // Arming again also ends a cooldown that is still running.
    m_lastDetectionAt.reset();
    m_lastMatchedTranscript.clear();
    m_recentMatchingText.clear();
    m_lastMatchingTextUpdatedAt.reset();
}

void DetectionGate::handleRecognitionResult(const std::optional<std::string>& transcript,
                                            const std::optional<DetectionError>& error) {
    if (transcript) {
        const TimePoint now = m_clock();
        // The comparison needs the previous transcript, so it must come before that is overwritten
        // below.
        const IncrementalTranscriptUpdate update =
            incrementalTranscriptUpdate(m_lastMatchedTranscript, *transcript);
        // Tested before the new text is applied, so that words after a pause start a fresh window
        // instead of being lost with the old one.
        if (shouldResetRecentMatchingText(now)) {
            m_recentMatchingText.clear();
        }
        m_recentMatchingText =
            applyingTranscriptUpdate(update, m_recentMatchingText, m_matcher.windowLimit());
        // A repeated result that brings no new text does not postpone the reset.
        if (!update.text().empty()) {
            m_lastMatchingTextUpdatedAt = now;
        }
        const std::optional<WakePhraseMatch> match = m_matcher.match(m_recentMatchingText);
        m_lastMatchedTranscript = *transcript;
        if (match) {
            // The window is consumed whether or not the call is reported.
            m_recentMatchingText.clear();
            m_lastMatchingTextUpdatedAt.reset();
            // A match within the cooldown is dropped and leaves the last detection time alone, so
            // repeated calls do not prolong the cooldown.
            if (canEmitDetection()) {
                m_lastDetectionAt = m_clock();
                if (m_onDetected) {
                    m_onDetected(match->targetPhrase);
                }
            }
        }
    }
    if (error && m_onError) {
        m_onError(*error);
    }
}

// The limit is inclusive: a pause of exactly 1200 ms empties the window, 1199 ms does not.
bool DetectionGate::shouldResetRecentMatchingText(TimePoint now) const {
    return !m_recentMatchingText.empty() && m_lastMatchingTextUpdatedAt &&
           now - *m_lastMatchingTextUpdatedAt >= kRecentMatchingResetInterval;
}

bool DetectionGate::canEmitDetection() const {
    return !m_lastDetectionAt || m_clock() - *m_lastDetectionAt >= kDetectionCooldown;
}

}  // namespace zelvo
