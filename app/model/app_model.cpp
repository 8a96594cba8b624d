// SPDX-License-Identifier: Apache-2.0
// Kept whole past 400 lines: these are the rules that tie the collaborators together (which
// step clears the banner, switches detection off or holds the single command), and they read
// best side by side.
#include "model/app_model.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "common/app_error.h"
#include "common/serial_queue.h"
#include "matching/wake_phrase_vocabulary.h"
#include "model/gui_thread.h"
#include "model/phrase_editing.h"
#include "model/qt_text.h"

namespace zelvo {

namespace {

QString setupFirstText() {
    return localized(TextId::completeSetupFirst);
}
QString permissionsRequiredText() {
    return localized(TextId::permissionsRequired);
}
QString permissionsReadyText() {
    return localized(TextId::permissionsReady);
}

}  // namespace

AppModel::AppModel(AppModelServices services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_alive(std::make_shared<std::atomic<bool>>(true)),
      m_settings(m_services.settings),
      m_shortcutRecorder(*m_services.hotKeys),
      m_helperRuns(m_services.airPods, this, m_alive),
      m_permissionSetup(m_services.permissions, m_helperRuns, this),
      m_detection(m_services.makeDetector, this) {
    GuiThreadDispatcher::instance();  // created on the GUI thread, before any worker posts
    // A failed write is shown after the current step, whose own banner changes would otherwise
    // hide it at once.
    m_settings.onWriteFailed = [this](const QString& message) {
        postToModel(QPointer<AppModel>(this), [message](AppModel& model) {
            model.m_settings.writeFailureShown();
            model.assignErrorMessage(message);
        });
    };
    // Initial values, assigned without notifying: nobody observes the model yet.
    m_wakePhraseDraft = QString();
    m_permissionStatusText = permissionsRequiredText();
    m_isDetectionEnabled = false;
    m_hotKeySetting.reset();
    m_isRecordingShortcut = false;
    m_isCommandRunning = false;
    m_errorMessage.reset();
    m_microphoneQueue = std::make_unique<SerialQueue>("Zelvo.microphones");
    m_microphoneChoice = m_settings.loadMicrophoneChoice();
    m_microphoneChoiceDescription = m_settings.loadMicrophoneDescription();
    m_isCallNotificationEnabled = m_settings.loadCallNotificationEnabled();
    m_inputRefusalTimer.setSingleShot(true);
    m_inputRefusalTimer.setInterval(inputRefusalDuration);
    connect(&m_inputRefusalTimer, &QTimer::timeout, this, [this] { clearInputRefusal(); });
    m_isLoginStartEnabled = m_services.loginStart && m_services.loginStart->isEnabled();
    m_activeWakePhrases = m_settings.loadWakePhrases();
    m_selectedMode = m_settings.loadSelectedMode();
    m_isPermissionSetupComplete =
        m_settings.loadPermissionSetupComplete() && m_permissionSetup.corePermissionsGranted();
    // What depends on the stored settings goes through the published properties.
    if (m_isPermissionSetupComplete) {
        assignPermissionStatusText(permissionsReadyText());
    }
    if (auto setting = m_settings.loadHotKeySetting()) {
        assignHotKeySetting(setting);
        m_shortcutRecorder.registerAtLaunch(*setting);
    }
    QPointer<AppModel> self(this);
    // A listening process that ended on its own is started again with everything as it was; the
    // user hears of it once, on the banner and in the tray's tooltip.
    m_detection.onRestarted = [this](const QString& why) {
        if (!m_notice || !m_notice->contains(why)) {
            showNotice(why);
        }
    };
    m_services.hotKeys->onPressed = [self] {
        postToModel(self, [](AppModel& model) { model.toggleAirPodsModeFromShortcut(); });
    };
    // A desktop portal answers a registration later, and may refuse it or bind no keys.
    m_services.hotKeys->onRegistrationFailed = [self](const HotKeyError& error) {
        logShortcutFailure(error);
        const QString message = qText(error.errorDescription());
        postToModel(self, [message](AppModel& model) { model.assignErrorMessage(message); });
    };
    // Detection that was on when Zelvo last ended (quit, logout) listens again, once set up.
    if (m_isPermissionSetupComplete && m_settings.loadDetectionEnabled()) {
        startDetection();
    }
    // A chosen microphone may have gone while Zelvo was not running.
    if (!m_microphoneChoice.isEmpty()) {
        refreshMicrophones();
    }
    // Settings that had to be moved aside: tell the user why the phrases are gone.
    if (auto note = m_settings.recoveryNote()) {
        showNotice(*note);
    }
    if (auto note = m_settings.droppedPhrasesNote()) {
        showNotice(*note);
    }
}

AppModel::~AppModel() {
    // No notifications from here on: observers may already be going away.
    m_isRecordingShortcut = false;
    m_alive->store(false);
    // Quitting (SIGTERM, the Quit entry) must not wait up to a minute for a hung helper: its run
    // ends at once, and the mode it was setting is not stored, as for any failed run.
    m_services.airPods->endRunningHelpers();
    m_services.hotKeys->onPressed = nullptr;
    m_services.hotKeys->onRegistrationFailed = nullptr;
    m_detection.stop();
    // Items still queued see m_alive false and do nothing; a run in flight is waited for, here
    // and when m_helperRuns goes.
    m_microphoneQueue.reset();
}

// ---- Published properties --------------------------------------------------------------------

void AppModel::setWakePhraseDraft(const QString& draft) {
    if (draft != m_wakePhraseDraft) {
        clearInputRefusal(InputRefusal::Field::phrase);  // the user is mending it
    }
    m_wakePhraseDraft = draft;
    emit wakePhraseDraftChanged(m_wakePhraseDraft);
}

void AppModel::assignActiveWakePhrases(const QStringList& phrases) {
    m_activeWakePhrases = phrases;
    emit activeWakePhrasesChanged(m_activeWakePhrases);
}

void AppModel::assignIsPermissionSetupComplete(bool value) {
    m_isPermissionSetupComplete = value;
    emit isPermissionSetupCompleteChanged(value);
}

void AppModel::assignPermissionStatusText(const QString& text) {
    m_permissionStatusText = text;
    emit permissionStatusTextChanged(m_permissionStatusText);
}

void AppModel::assignIsDetectionEnabled(bool value) {
    m_isDetectionEnabled = value;
    emit isDetectionEnabledChanged(value);
    m_settings.saveDetectionEnabled(value);  // kept for the next start
}

void AppModel::assignSelectedMode(ListeningMode mode) {
    m_selectedMode = mode;
    emit selectedModeChanged(mode);
    m_settings.saveSelectedMode(mode);
}

void AppModel::assignHotKeySetting(const std::optional<HotKeySetting>& setting) {
    m_hotKeySetting = setting;
    emit hotKeySettingChanged(m_hotKeySetting);
}

void AppModel::assignIsRecordingShortcut(bool value) {
    m_isRecordingShortcut = value;
    emit isRecordingShortcutChanged(value);
}

void AppModel::assignIsCommandRunning(bool value) {
    m_isCommandRunning = value;
    emit isCommandRunningChanged(value);
}

void AppModel::assignErrorMessage(const std::optional<QString>& message,
                                  const std::optional<QString>& details) {
    // Clearing the banner brings back a notice the user has not seen yet.
    m_errorMessage = message ? message : m_notice;
    m_errorDetails = message ? details : std::nullopt;
    emit errorMessageChanged(m_errorMessage);
}

void AppModel::assignAirPodsState(AirPodsState state) {
    m_airPodsState = state;
    emit airPodsStateChanged();
}

void AppModel::assignAirPodsAbsence(const std::optional<AirPodsAbsence>& absence) {
    if (!absence) {
        return;
    }
    switch (*absence) {
        case AirPodsAbsence::notPaired:
            assignAirPodsState(AirPodsState::notPaired);
            return;
        case AirPodsAbsence::notConnected:
            assignAirPodsState(AirPodsState::notConnected);
            return;
        case AirPodsAbsence::bluetoothUnavailable:
            assignAirPodsState(AirPodsState::bluetoothUnavailable);
            return;
    }
}

bool AppModel::errorNeedsAttention() const {
    if (!m_errorMessage || m_errorMessage->isEmpty()) {
        return false;
    }
    // Listening on the automatic microphone goes on by itself: nothing for the user to do.
    return !(m_isDetectionEnabled && m_microphoneBanner && *m_errorMessage == *m_microphoneBanner);
}

void AppModel::showNotice(const QString& notice) {
    m_notice = m_notice ? *m_notice + QLatin1Char('\n') + notice : notice;
    assignErrorMessage(m_notice);
}

void AppModel::noticeSeen() {
    clearInputRefusal();  // said for the panel that has closed
    // Under an error the notice was not on show: it stays for the next time.
    if (!m_notice || m_errorMessage != m_notice) {
        return;
    }
    m_notice.reset();
    assignErrorMessage(std::nullopt);
}

void AppModel::fail(const QString& message, const std::optional<QString>& details) {
    assignErrorMessage(message, details);
    assignIsDetectionEnabled(false);
    m_detection.stop();
}

// ---- Permission setup --------------------------------------------------------------------------

void AppModel::preparePermissions() {
    if (m_isCommandRunning) {
        return;
    }
    assignIsCommandRunning(true);
    assignErrorMessage(std::nullopt);
    m_permissionSetup.run([this](const QString& status) { assignPermissionStatusText(status); },
                          [this](const PermissionSetup::Outcome& outcome) {
                              if (outcome.error) {
                                  finishPermissionSetup(*outcome.error, outcome.details);
                                  return;
                              }
                              if (outcome.mode) {
                                  assignSelectedMode(*outcome.mode);
                                  assignAirPodsState(AirPodsState::ready);
                              }
                              assignAirPodsAbsence(outcome.absence);
                              completePermissionSetup();
                          });
}

void AppModel::completePermissionSetup() {
    assignIsPermissionSetupComplete(true);
    m_settings.savePermissionSetupComplete(true);
    assignPermissionStatusText(permissionsReadyText());
    assignIsCommandRunning(false);
    assignErrorMessage(std::nullopt);
    refreshMicrophones();  // the microphone row shows every source on the first panel already
}

void AppModel::finishPermissionSetup(const QString& error, const std::optional<QString>& details) {
    assignIsPermissionSetupComplete(false);
    m_settings.savePermissionSetupComplete(false);
    assignPermissionStatusText(permissionsRequiredText());
    assignIsCommandRunning(false);
    assignErrorMessage(error, details);
}

// ---- Detection ---------------------------------------------------------------------------------

void AppModel::setDetectionEnabled(bool enabled) {
    if (enabled) {
        startDetection();
    } else {
        stopDetection();
    }
}

void AppModel::startDetection() {
    if (!m_isPermissionSetupComplete) {
        fail(setupFirstText());
        return;
    }
    const std::vector<std::string> phrases = normalizedWakePhrases(toStd(m_activeWakePhrases));
    if (phrases.empty()) {
        fail(localized(TextId::addCallPhraseFirst));
        return;
    }
    if (m_detection.isRunning()) {
        return;
    }
    assignIsDetectionEnabled(true);
    assignErrorMessage(std::nullopt);
    auto unavailable = m_detection.start(
        phrases, microphoneToRecord(), [this](const QString& phrase) { handleDetection(phrase); },
        [this](const QString& message, bool fromPlatform) {
            if (m_isDetectionEnabled) {
                detectionFailed(message, fromPlatform);
            }
        });
    if (unavailable) {
        fail(*unavailable);
        return;
    }
    refreshMicrophones();  // learns which source it records from, and watches the sources
}

void AppModel::stopDetection() {
    assignIsDetectionEnabled(false);
    m_detection.stop();
}

void AppModel::handleDetection(const QString& targetPhrase) {
    if (m_isPermissionSetupComplete && !m_isCommandRunning) {
        recordCall(targetPhrase);
    }
    QPointer<AppModel> self(this);
    setAirPodsMode(ListeningMode::transparency, [self, targetPhrase] {
        if (self && self->onCallDetected) {
            self->onCallDetected(targetPhrase);
        }
    });
}

// ---- AirPods commands --------------------------------------------------------------------------

void AppModel::setAirPodsMode(ListeningMode mode, std::function<void()> onSuccess) {
    if (!m_isPermissionSetupComplete) {
        fail(setupFirstText());
        return;
    }
    if (m_isCommandRunning) {
        return;
    }
    assignIsCommandRunning(true);
    assignErrorMessage(std::nullopt);

    auto done = [this, mode, onSuccess = std::move(onSuccess)](const HelperRuns::Outcome& outcome) {
        if (!outcome.error) {
            assignSelectedMode(mode);
            assignAirPodsState(AirPodsState::ready);
            assignIsCommandRunning(false);
            if (onSuccess) {
                onSuccess();
            }
            return;
        }
        assignIsCommandRunning(false);
        if (outcome.notConnected) {
            assignAirPodsAbsence(outcome.absence);
            assignErrorMessage(*outcome.error);  // detection goes on
        } else {
            fail(*outcome.error, outcome.details);
        }
    };
    m_helperRuns.setMode(mode, std::move(done));
}

void AppModel::refreshAirPodsMode() {
    if (!m_isPermissionSetupComplete || m_isCommandRunning || m_isModeReadRunning) {
        return;
    }
    m_isModeReadRunning = true;
    m_helperRuns.readMode([this](const HelperRuns::Outcome& outcome) {
        m_isModeReadRunning = false;
        // Not connected or unreadable: the picker keeps the last mode Zelvo knows. A command queued
        // behind the read was started on this thread first and reports its own mode.
        if (m_isCommandRunning) {
            return;
        }
        if (outcome.mode) {
            if (*outcome.mode != m_selectedMode) {
                assignSelectedMode(*outcome.mode);
            }
            if (m_airPodsState != AirPodsState::ready) {
                assignAirPodsState(AirPodsState::ready);  // the headset has appeared
            }
        } else if (outcome.absence) {
            assignAirPodsAbsence(outcome.absence);
        }
    });
}

void AppModel::toggleAirPodsModeFromShortcut() {
    if (!m_isPermissionSetupComplete) {
        fail(setupFirstText());
        return;
    }
    if (m_isCommandRunning) {
        return;
    }
    const ListeningMode target =
        m_selectedMode == ListeningMode::anc ? ListeningMode::transparency : ListeningMode::anc;
    QPointer<AppModel> self(this);
    setAirPodsMode(target, [self, target] {
        if (self && self->onShortcutModeChanged) {
            self->onShortcutModeChanged(target);
        }
    });
}

// ---- Phrase editing ----------------------------------------------------------------------------

bool AppModel::canAddWakePhrase() const {
    return phraseEditing::canAdd(m_wakePhraseDraft, m_activeWakePhrases);
}

void AppModel::addWakePhraseFromDraft() {
    const QString trimmed = phraseEditing::trimmed(m_wakePhraseDraft);
    if (trimmed.isEmpty()) {
        fail(localized(TextId::enterCallPhraseFirst));
        return;
    }
    if (phraseEditing::hasControlCharacters(trimmed)) {
        // The draft stays, for the user to mend; detection goes on.
        refuseInput(InputRefusal::Field::phrase,
                    localized(TextId::callPhraseHasControls,
                              {{"phrase", phraseEditing::shownEscaped(trimmed).toStdString()}}));
        return;
    }
    if (!phraseEditing::hasLettersOrDigits(trimmed)) {
        // Only emoji or punctuation: nothing to listen for. The draft stays, as above.
        refuseInput(InputRefusal::Field::phrase,
                    localized(TextId::callPhraseHasNoLetters,
                              {{"phrase", phraseEditing::shownQuoted(trimmed).toStdString()}}));
        return;
    }
    if (phraseEditing::isLongerThanACall(trimmed)) {
        // The draft stays, for the user to shorten; detection goes on.
        refuseInput(InputRefusal::Field::phrase,
                    localized(TextId::callPhraseTooLong, {{"count", std::to_string(kLongestCallPhrase)}}));
        return;
    }
    if (const auto existing = phraseEditing::sameAs(trimmed, m_activeWakePhrases)) {
        // The draft stays so the user sees what matched; detection goes on.
        refuseInput(InputRefusal::Field::phrase,
                    localized(TextId::alreadyACallPhrase, {{"phrase", existing->toStdString()}}));
        return;
    }
    if (!canAddWakePhrase()) {
        setWakePhraseDraft(QString());
        assignErrorMessage(std::nullopt);
        return;
    }
    updateWakePhrases(m_activeWakePhrases + QStringList{trimmed});
    setWakePhraseDraft(QString());
}

void AppModel::removeWakePhrase(const QString& phrase) {
    updateWakePhrases(phraseEditing::without(m_activeWakePhrases, phrase));
}

void AppModel::restoreWakePhrase(const QString& phrase, qsizetype index) {
    if (!phraseEditing::canAdd(phrase, m_activeWakePhrases)) {
        return;
    }
    QStringList phrases = m_activeWakePhrases;
    phrases.insert(std::clamp<qsizetype>(index, 0, phrases.size()), phrase);
    updateWakePhrases(phrases);
}

void AppModel::updateWakePhrases(const QStringList& phrases) {
    const bool wasEnabled = m_isDetectionEnabled;
    m_detection.stop();
    assignIsDetectionEnabled(false);
    assignActiveWakePhrases(phraseEditing::normalized(phrases));
    m_settings.saveWakePhrases(m_activeWakePhrases);
    assignErrorMessage(std::nullopt);
    if (wasEnabled && !m_activeWakePhrases.isEmpty()) {
        startDetection();
    }
}

// ---- Shortcut recording ------------------------------------------------------------------------

void AppModel::startShortcutRecording() {
    stopShortcutRecording();
    clearInputRefusal(InputRefusal::Field::shortcut);
    assignIsRecordingShortcut(true);
    assignErrorMessage(std::nullopt);
    m_shortcutRecorder.releaseForRecording(m_hotKeySetting);
    // A combination every variant of which another program holds would otherwise never arrive.
    m_services.hotKeys->holdKeyboardForRecording(true);
}

void AppModel::cancelShortcutRecording() {
    stopShortcutRecording();
    clearInputRefusal(InputRefusal::Field::shortcut);
    m_shortcutRecorder.restoreAfterRecording(m_hotKeySetting);
    assignErrorMessage(std::nullopt);
}

void AppModel::clearShortcut() {
    stopShortcutRecording();
    m_shortcutRecorder.clear();
    assignHotKeySetting(std::nullopt);
    assignErrorMessage(std::nullopt);
    m_settings.removeHotKeySetting();
}

bool AppModel::handleRecordingKeyEvent(const KeyEvent& event) {
    if (!m_isRecordingShortcut) {
        return false;
    }
    if (!ShortcutRecorder::isModifierKey(event.keyCode)) {
        captureShortcut(event);
    }
    return true;
}

void AppModel::captureShortcut(const KeyEvent& event) {
    if (event.keyCode == keyCode::escape) {
        stopShortcutRecording();
        m_shortcutRecorder.restoreAfterRecording(m_hotKeySetting);
        return;
    }
    const auto setting = HotKeySetting::from(event);
    if (!setting) {
        refuseInput(InputRefusal::Field::shortcut, localized(TextId::shortcutNeedsModifier));
        return;
    }
    stopShortcutRecording();
    if (auto refusal = m_shortcutRecorder.registerRecorded(*setting, m_hotKeySetting)) {
        // The working shortcut is grabbed again: only the new combination was refused.
        refuseInput(InputRefusal::Field::shortcut, *refusal);
        return;
    }
    clearInputRefusal(InputRefusal::Field::shortcut);
    assignHotKeySetting(setting);
    m_settings.saveHotKeySetting(*setting);
    assignErrorMessage(std::nullopt);
}

void AppModel::stopShortcutRecording() {
    clearInputRefusal(InputRefusal::Field::shortcut);
    m_services.hotKeys->holdKeyboardForRecording(false);
    assignIsRecordingShortcut(false);
}

}  // namespace zelvo
