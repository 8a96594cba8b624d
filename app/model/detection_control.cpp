// SPDX-License-Identifier: Apache-2.0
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
                                               ErrorHandler onError) {
    stop();
    const std::uint64_t generation = m_generation;
    const std::string localeIdentifier(rawValue(currentAppLocale()));
    m_detector = m_makeDetector ? m_makeDetector(localeIdentifier) : nullptr;
    if (!m_detector) {
        return qText(AppError::speechUnavailable(localeIdentifier).errorDescription());
    }
    m_detector->setMicrophone(microphone.toStdString());
    // Our own reference for the call: nothing may drop the last one while start runs.
    const std::shared_ptr<SpeechDetector> detector = m_detector;
    detector->setOnRestart([this, generation, receiver = m_receiver](const std::string& why) {
        postToModel(receiver, [this, generation, why = qText(why)](QObject&) {
            if (generation == m_generation && onRestarted) {
                onRestarted(why);
            }
        });
    });
    // The receiver owns this control: while it lives, `this` does. Only the running detector's
    // errors count; a stopped one's last report (its stream torn down) is dropped.
    detector->start(
        phrases,
        [receiver = m_receiver, onDetected = std::move(onDetected)](const std::string& phrase) {
            // A call heard just before a restart was still said: it is not dropped.
            postToModel(receiver, [onDetected, phrase = qText(phrase)](QObject&) { onDetected(phrase); });
        },
        [this, generation, receiver = m_receiver, onError = std::move(onError)](const DetectionError& error) {
            postToModel(receiver, [this, generation, onError, message = qText(error.localizedDescription()),
                                   fromPlatform = error.platformError() != nullptr](QObject&) {
                if (generation == m_generation) {
                    onError(message, fromPlatform);
                }
            });
        });
    return std::nullopt;
}

void DetectionControl::stop() {
    ++m_generation;
    if (m_detector) {
        m_detector->stop();
        m_detector.reset();
    }
}

}  // namespace zelvo
