#pragma once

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
// while `receiver` lives.
class DetectionControl {
public:
    DetectionControl(SpeechDetectorFactory makeDetector, QObject* receiver)
        : m_makeDetector(std::move(makeDetector)), m_receiver(receiver) {}
    ~DetectionControl() { stop(); }
    DetectionControl(const DetectionControl&) = delete;
    DetectionControl& operator=(const DetectionControl&) = delete;

    bool isRunning() const { return m_detector != nullptr; }

    // Starts a detector for `phrases` on `microphone` (empty: the built-in one). Absent when it
    // runs; its start-up errors come through onError like later ones. Otherwise the text of why
    // there is none for the build's language.
    std::optional<QString> start(const std::vector<std::string>& phrases, const QString& microphone,
                                 std::function<void(const QString& phrase)> onDetected,
                                 std::function<void(const QString& message)> onError);
    // Synchronous. Reports already on their way to the GUI thread still arrive.
    void stop();

private:
    SpeechDetectorFactory m_makeDetector;
    QPointer<QObject> m_receiver;
    std::shared_ptr<SpeechDetector> m_detector;
};

}  // namespace zelvo
