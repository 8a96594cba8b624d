#include "model/detection_control.h"

#include <utility>

#include "common/app_error.h"
#include "common/app_locale.h"
#include "model/gui_thread.h"
#include "model/qt_text.h"

namespace zelvo {

std::optional<QString> DetectionControl::start(const std::vector<std::string>& phrases,
                                               const QString& microphone,
                                               std::function<void(const QString& phrase)> onDetected,
                                               std::function<void(const QString& message)> onError) {
    stop();
    const std::string localeIdentifier(rawValue(currentAppLocale()));
    m_detector = m_makeDetector ? m_makeDetector(localeIdentifier) : nullptr;
    if (!m_detector) {
        return qText(AppError::speechUnavailable(localeIdentifier).errorDescription());
    }
    m_detector->setMicrophone(microphone.toStdString());
    // Our own reference for the call: nothing may drop the last one while start runs.
    const std::shared_ptr<SpeechDetector> detector = m_detector;
    detector->start(
        phrases,
        [receiver = m_receiver, onDetected = std::move(onDetected)](const std::string& phrase) {
            postToModel(receiver, [onDetected, phrase = qText(phrase)](QObject&) { onDetected(phrase); });
        },
        [receiver = m_receiver, onError = std::move(onError)](const DetectionError& error) {
            postToModel(receiver, [onError, message = qText(error.localizedDescription())](QObject&) {
                onError(message);
            });
        });
    return std::nullopt;
}

void DetectionControl::stop() {
    if (m_detector) {
        m_detector->stop();
        m_detector.reset();
    }
}

}  // namespace zelvo
