// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "detection/speech_detector.h"

namespace zelvo {

// The detector while call detection runs: a new one for each start, for the build's language and
// the chosen microphone, stopped and dropped when detection ends. Used on the GUI thread; what the
// detector reports from its own threads is handed to the callbacks on the GUI thread, and only
// while `receiver` lives; errors only while that detector is still the running one, so that a
// stopped detector's last report cannot end the one started after it.
class DetectionControl {
public:
    DetectionControl(SpeechDetectorFactory makeDetector, QObject* receiver)
        : m_makeDetector(std::move(makeDetector)), m_receiver(receiver) {}
    ~DetectionControl() { stop(); }
    DetectionControl(const DetectionControl&) = delete;
    DetectionControl& operator=(const DetectionControl&) = delete;

    bool isRunning() const { return m_detector != nullptr; }

    // Told on the GUI thread, with the sentence to show, when the running detector's listening
    // ended on its own and is being started again (the detection stays on).
    std::function<void(const QString& why)> onRestarted;

    // onError's fromPlatform: the capture or the recogniser failed (the microphone may have gone),
    // not one of Zelvo's own checks.
    using ErrorHandler = std::function<void(const QString& message, bool fromPlatform)>;

    // Starts a detector for `phrases` on `microphone` (empty: the automatic one). Absent when it
    // runs; its start-up errors come through onError like later ones. Otherwise the text of why
    // there is none for the build's language.
    std::optional<QString> start(const std::vector<std::string>& phrases, const QString& microphone,
                                 std::function<void(const QString& phrase)> onDetected, ErrorHandler onError);
    // Synchronous. Reports already on their way to the GUI thread still arrive.
    void stop();

private:
    SpeechDetectorFactory m_makeDetector;
    QPointer<QObject> m_receiver;
    std::shared_ptr<SpeechDetector> m_detector;
    std::uint64_t m_generation = 0;  // counts starts: which detector a report came from
};

}  // namespace zelvo
