// SPDX-License-Identifier: Apache-2.0
// The microphone row of the model: which capture sources may be chosen, the stored choice, and
// what detection records from while the chosen source is unplugged and after it is back.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>

#include "common/serial_queue.h"
#include "common/texts.h"
#include "detection/wake_phrase_detector.h"
#include "model/app_model.h"
#include "model/gui_thread.h"
#include "model/qt_text.h"

namespace zelvo {
namespace {

const MicrophoneDevice* findSource(const std::vector<MicrophoneDevice>& devices, const std::string& name) {
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const MicrophoneDevice& device) { return device.uniqueID == name; });
    return it == devices.end() ? nullptr : &*it;
}

}  // namespace

void AppModel::refreshMicrophones() {
    // Before the setup the row is not shown, and the sound server is not contacted yet.
    if (!m_isPermissionSetupComplete || !m_services.listMicrophones) {
        return;
    }
    if (m_isMicrophoneListRunning) {
        m_isMicrophoneListPending = true;  // read again when this one is back: it may predate the change
        return;
    }
    m_isMicrophoneListRunning = true;
    m_isMicrophoneListPending = false;
    if (!m_microphoneWatch) {
        m_microphoneWatch = std::make_shared<std::unique_ptr<MicrophoneWatch>>();
    }
    QPointer<AppModel> self(this);
    m_microphoneQueue->async([self, list = m_services.listMicrophones,
                              watchSources = m_services.watchMicrophones, watch = m_microphoneWatch,
                              alive = m_alive] {
        if (!alive->load()) {
            return;
        }
        // Watched from the first listing on; a watch whose server went away is started afresh.
        if (watchSources && (!*watch || !(*watch)->isWatching())) {
            try {
                *watch = watchSources([self, alive] {
                    if (alive->load()) {
                        postToModel(self, [](AppModel& model) { model.refreshMicrophones(); });
                    }
                });
            } catch (...) {
                watch->reset();  // no server: the next listing tries again
            }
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
            } else {
                model.microphonesUnlisted();
            }
            if (model.m_isMicrophoneListPending) {
                model.refreshMicrophones();
            }
        });
    });
}

void AppModel::microphonesUnlisted() {
    // The server is unreachable: a detection error waiting for the listing stands as it is.
    if (auto pending = std::exchange(m_pendingDetectionError, std::nullopt);
        pending && m_isDetectionEnabled) {
        fail(*pending);
    }
}

void AppModel::microphonesListed(const std::vector<MicrophoneDevice>& devices) {
    const auto previous = std::exchange(m_listedMicrophones, devices);
    m_automaticMicrophone = WakePhraseDetector::automaticMicrophone(devices);
    m_microphones = WakePhraseDetector::selectableMicrophones(devices);

    const std::string chosen = m_microphoneChoice.toStdString();
    const MicrophoneDevice* chosenDevice = chosen.empty() ? nullptr : findSource(devices, chosen);
    if (chosenDevice) {
        m_microphoneChoiceDescription = QString::fromStdString(chosenDevice->localizedName);
        m_settings.saveMicrophoneDescription(m_microphoneChoiceDescription);  // named by it once unplugged
    }
    const bool wasMissing = m_isChoiceMissing;
    m_isChoiceMissing = !chosen.empty() && !chosenDevice;
    emit microphonesChanged();
    const std::optional<MicrophoneDevice> target =
        chosenDevice ? std::optional<MicrophoneDevice>(*chosenDevice) : m_automaticMicrophone;

    // The source that went, by the description it was last listed with.
    auto goneName = [&](const std::string& name) {
        if (name == chosen && !m_microphoneChoiceDescription.isEmpty()) {
            return m_microphoneChoiceDescription.toStdString();
        }
        const MicrophoneDevice* last = previous ? findSource(*previous, name) : nullptr;
        return last ? last->localizedName : name;
    };
    auto goneText = [&](const std::string& name) {
        if (!target) {
            return localized(TextId::microphoneGoneNoneLeft, {{"name", goneName(name)}});
        }
        if (target->isBuiltIn || WakePhraseDetector::preferredBuiltInMicrophone(devices)) {
            return localized(TextId::microphoneGone, {{"name", goneName(name)}});
        }
        return localized(TextId::microphoneGoneUsing,
                         {{"name", goneName(name)}, {"source", target->localizedName}});
    };
    auto showBanner = [&](const QString& text) {
        m_microphoneBanner = text;
        assignErrorMessage(text);
    };
    auto clearBanner = [&] {
        if (m_microphoneBanner && m_errorMessage == m_microphoneBanner) {
            assignErrorMessage(std::nullopt);
        }
        m_microphoneBanner.reset();
    };

    const auto pendingError = std::exchange(m_pendingDetectionError, std::nullopt);
    if (!m_isDetectionEnabled) {
        // Nothing records: the banner only says which source the next start will take.
        if (m_isChoiceMissing && !wasMissing) {
            showBanner(goneText(chosen));
        } else if (!m_isChoiceMissing && wasMissing) {
            clearBanner();
        }
        return;
    }
    const bool listeningOnWent = m_listeningOn && !findSource(devices, *m_listeningOn);
    if (pendingError && !listeningOnWent) {
        fail(*pendingError);  // the source is still there: the failure was something else
        return;
    }
    if (listeningOnWent || pendingError) {
        const std::string went = *m_listeningOn;
        if (!target) {
            fail(goneText(went));
            m_microphoneBanner.reset();
            return;
        }
        m_detection.stop();
        startDetection();
        showBanner(goneText(went));
        return;
    }
    if (m_isChoiceMissing && !wasMissing) {
        showBanner(goneText(chosen));  // unplugged before this detector started: it took the automatic one
    }
    if (!target) {
        return;  // the detector finds out itself, and says so
    }
    if (!m_listeningOn) {
        m_listeningOn = target->uniqueID;  // the detector resolved the same list the same way
        return;
    }
    if (*m_listeningOn != target->uniqueID) {
        // The chosen source is back, or the automatic one changed: record from it.
        m_detection.stop();
        startDetection();
        if (!m_isChoiceMissing && wasMissing) {
            clearBanner();
        }
    }
}

QString AppModel::microphoneToRecord() {
    m_listeningOn.reset();
    if (!m_listedMicrophones) {
        return m_microphoneChoice;  // not listed yet: the detector resolves the choice itself
    }
    const std::string chosen = m_microphoneChoice.toStdString();
    if (!chosen.empty() && findSource(*m_listedMicrophones, chosen)) {
        m_listeningOn = chosen;
        return m_microphoneChoice;
    }
    if (m_automaticMicrophone) {
        m_listeningOn = m_automaticMicrophone->uniqueID;
    }
    return QString();
}

void AppModel::detectionFailed(const QString& message, bool fromPlatform) {
    if (!fromPlatform || !m_services.listMicrophones || !m_isPermissionSetupComplete) {
        fail(message);
        return;
    }
    m_detection.stop();  // this detector has ended; the listing decides what comes next
    m_pendingDetectionError = message;
    refreshMicrophones();
}

QString AppModel::automaticMicrophoneText() const {
    if (!m_listedMicrophones ||
        (m_automaticMicrophone && WakePhraseDetector::preferredBuiltInMicrophone(*m_listedMicrophones))) {
        return localized(TextId::builtInMicrophoneAutomatic);
    }
    if (!m_automaticMicrophone) {
        return localized(TextId::automaticMicrophoneNone);
    }
    return localized(TextId::automaticMicrophoneNamed, {{"name", m_automaticMicrophone->localizedName}});
}

void AppModel::chooseMicrophone(const QString& sourceName) {
    m_microphoneChoiceDescription.clear();
    for (const auto& device : m_microphones) {
        if (device.uniqueID == sourceName.toStdString()) {
            m_microphoneChoiceDescription = QString::fromStdString(device.localizedName);
        }
    }
    m_isChoiceMissing = false;
    m_microphoneBanner.reset();
    m_settings.saveMicrophoneDescription(m_microphoneChoiceDescription);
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
