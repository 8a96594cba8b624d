// The microphone row of the model: which capture sources may be chosen, the stored choice, and
// the fall-back to the automatic built-in microphone when the chosen one has gone.
#include <optional>
#include <string>
#include <utility>

#include <QPointer>

#include "common/serial_queue.h"
#include "common/texts.h"
#include "detection/wake_phrase_detector.h"
#include "model/app_model.h"
#include "model/gui_thread.h"

namespace zelvo {

void AppModel::refreshMicrophones() {
    // Before the setup the row is not shown, and the sound server is not contacted yet.
    if (!m_isPermissionSetupComplete || !m_services.listMicrophones || m_isMicrophoneListRunning) {
        return;
    }
    m_isMicrophoneListRunning = true;
    QPointer<AppModel> self(this);
    m_microphoneQueue->async([self, list = m_services.listMicrophones, alive = m_alive] {
        if (!alive->load()) {
            return;
        }
        std::optional<std::vector<MicrophoneDevice>> devices;
        try {
            devices = list();
        } catch (...) {
            // No sound server: nothing is known, so the row and the choice stay as they are.
        }
        postToModel(self, [devices = std::move(devices)](AppModel& model) {
            model.m_isMicrophoneListRunning = false;
            if (devices) {
                model.microphonesListed(*devices);
            }
        });
    });
}

void AppModel::microphonesListed(const std::vector<MicrophoneDevice>& devices) {
    m_microphones = WakePhraseDetector::selectableMicrophones(devices);
    emit microphonesChanged();
    if (m_microphoneChoice.isEmpty()) {
        return;
    }
    const std::string chosen = m_microphoneChoice.toStdString();
    for (const auto& device : m_microphones) {
        if (device.uniqueID == chosen) {
            m_microphoneChoiceDescription = QString::fromStdString(device.localizedName);
            return;
        }
    }
    // Unplugged or renamed: the automatic choice again, said once. Detection is not touched; when it
    // was recording from that source, the source's end has already reported.
    const std::string shown =
        (m_microphoneChoiceDescription.isEmpty() ? m_microphoneChoice : m_microphoneChoiceDescription)
            .toStdString();
    assignMicrophoneChoice(QString());
    assignErrorMessage(QString::fromStdString(appText(TextId::microphoneGone, {{"name", shown}})));
}

void AppModel::chooseMicrophone(const QString& sourceName) {
    m_microphoneChoiceDescription.clear();
    for (const auto& device : m_microphones) {
        if (device.uniqueID == sourceName.toStdString()) {
            m_microphoneChoiceDescription = QString::fromStdString(device.localizedName);
        }
    }
    assignMicrophoneChoice(sourceName);
    assignErrorMessage(std::nullopt);
    if (m_isDetectionEnabled) {
        stopDetection();
        startDetection();
    }
}

void AppModel::assignMicrophoneChoice(const QString& sourceName) {
    m_microphoneChoice = sourceName;
    emit microphoneChoiceChanged(m_microphoneChoice);
    m_settings.saveMicrophoneChoice(sourceName);
}

}  // namespace zelvo
