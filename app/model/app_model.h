// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "airpods/airpods_controller.h"
#include "airpods/listening_mode.h"
#include "detection/audio_source.h"
#include "detection/permission_provider.h"
#include "detection/speech_detector.h"
#include "model/detection_control.h"
#include "model/helper_runs.h"
#include "model/login_start.h"
#include "model/model_settings.h"
#include "model/permission_setup.h"
#include "model/settings_store.h"
#include "model/shortcut_recorder.h"
#include "shortcut/hot_key_controller.h"
#include "shortcut/hot_key_setting.h"

namespace zelvo {

class SerialQueue;

// What the panel can say of the headset: its mode is known from a helper's answer (or was
// stored), or the AirPods cannot be reached, and why. Unknown until a helper run answers.
enum class AirPodsState { unknown, ready, notPaired, notConnected, bluetoothUnavailable };

// A call Zelvo heard, with the time it was heard.
struct RecentCall {
    QString phrase;
    QDateTime time;
};

// Input the panel refused, said next to the field it came from.
struct InputRefusal {
    enum class Field { phrase, shortcut };
    Field field;
    QString text;
};

// What the model is built from. Tests pass doubles; makeDefaultAppModel() the real ones.
struct AppModelServices {
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<AirPodsCommands> airPods;  // called on "Zelvo.command" only
    SpeechDetectorFactory makeDetector;        // one new detector per start of detection
    std::unique_ptr<HotKeyRegistrar> hotKeys;  // owned; used on the GUI thread
    std::shared_ptr<PermissionProvider> permissions;
    // The capture sources the sound server lists, in its order (throws PlatformError when it cannot
    // be reached); called on "Zelvo.microphones". Empty: nothing to choose besides the automatic one.
    std::function<std::vector<MicrophoneDevice>()> listMicrophones;
    // Watches the capture sources: onChange whenever one comes or goes (throws PlatformError when the
    // server cannot be reached); called on "Zelvo.microphones". Empty: the list is read only when
    // the panel opens or detection starts.
    std::function<std::unique_ptr<MicrophoneWatch>(std::function<void()> onChange)> watchMicrophones;
    // The autostart entry; none: no start-at-login switch.
    std::shared_ptr<LoginStart> loginStart;
    // The wall clock of the recent calls; empty: the system's.
    std::function<QDateTime()> now;
};

// The observable state behind the panel and the orchestration of permission setup, call
// detection, AirPods commands, phrase editing and shortcut recording. The mechanics of each sit
// in a collaborator of its own (ModelSettings, PermissionSetup, HelperRuns, DetectionControl,
// phraseEditing, ShortcutRecorder); the model keeps the state and the rules between them.
//
// Create, use and destroy it on the GUI thread, with a QCoreApplication running. Each of the ten
// published properties has a NOTIFY signal that is emitted on every assignment, also when the
// value does not change, after the new value is stored. Helper runs happen on the model's serial
// "Zelvo.command" queue; their results come back through the GUI thread's event loop, so operations
// return at once and their outcome arrives later.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QString wakePhraseDraft READ wakePhraseDraft WRITE setWakePhraseDraft NOTIFY wakePhraseDraftChanged)
    Q_PROPERTY(QStringList activeWakePhrases READ activeWakePhrases NOTIFY activeWakePhrasesChanged)
    Q_PROPERTY(
        bool isPermissionSetupComplete READ isPermissionSetupComplete NOTIFY isPermissionSetupCompleteChanged)
    Q_PROPERTY(QString permissionStatusText READ permissionStatusText NOTIFY permissionStatusTextChanged)
    Q_PROPERTY(bool isDetectionEnabled READ isDetectionEnabled NOTIFY isDetectionEnabledChanged)
    Q_PROPERTY(zelvo::ListeningMode selectedMode READ selectedMode NOTIFY selectedModeChanged)
    Q_PROPERTY(
        std::optional<zelvo::HotKeySetting> hotKeySetting READ hotKeySetting NOTIFY hotKeySettingChanged)
    Q_PROPERTY(bool isRecordingShortcut READ isRecordingShortcut NOTIFY isRecordingShortcutChanged)
    Q_PROPERTY(bool isCommandRunning READ isCommandRunning NOTIFY isCommandRunningChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // Computed from wakePhraseDraft and activeWakePhrases; re-read it when either changes.
    Q_PROPERTY(bool canAddWakePhrase READ canAddWakePhrase)

public:
    // Loads the settings, re-checks the speech and microphone permissions, registers the saved
    // shortcut and installs its callback, and starts detection again when it was on at the last
    // end and the setup is complete. Never fails: unreadable settings give defaults.
    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    // Ends a shortcut recording and stops detection. A helper run in flight is ended at once
    // (endRunningHelpers) and waited for.
    ~AppModel() override;
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    QString wakePhraseDraft() const { return m_wakePhraseDraft; }
    void setWakePhraseDraft(const QString& draft);  // the panel's phrase field writes here
    QStringList activeWakePhrases() const { return m_activeWakePhrases; }
    bool isPermissionSetupComplete() const { return m_isPermissionSetupComplete; }
    QString permissionStatusText() const { return m_permissionStatusText; }
    bool isDetectionEnabled() const { return m_isDetectionEnabled; }
    ListeningMode selectedMode() const { return m_selectedMode; }
    std::optional<HotKeySetting> hotKeySetting() const { return m_hotKeySetting; }
    bool isRecordingShortcut() const { return m_isRecordingShortcut; }
    bool isCommandRunning() const { return m_isCommandRunning; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }

    // Called on the GUI thread after a detected call has switched the AirPods to Transparency.
    std::function<void(const QString& phrase)> onCallDetected;
    // Called on the GUI thread after the global shortcut has switched the AirPods to `mode`.
    std::function<void(ListeningMode mode)> onShortcutModeChanged;

    // What the AirPods row says: selectedMode is the AirPods' mode only while the state is not
    // one of the three absences. Set by every helper run that answers.
    AirPodsState airPodsState() const { return m_airPodsState; }
    // The helper's own lines behind errorMessage, when errorMessage says a helper failure in the
    // user's words; absent otherwise. Changes together with errorMessage.
    std::optional<QString> errorDetails() const { return m_errorDetails; }
    // Whether the message on the banner needs the user (the tray's red dot): not a note that
    // detection goes on on the automatic microphone.
    bool errorNeedsAttention() const;

    // Refused input (a phrase already listed, a key alone while recording): said next to its
    // field, never on the banner. It clears itself after inputRefusalDuration, when the field is
    // edited or recorded again, and when the panel closes.
    static constexpr std::chrono::milliseconds inputRefusalDuration{8000};
    std::optional<InputRefusal> inputRefusal() const { return m_inputRefusal; }
    void setInputRefusalDuration(std::chrono::milliseconds duration) {
        m_inputRefusalTimer.setInterval(duration);
    }

    // The calls heard since Zelvo started, the newest first, at most recentCallLimit. A call
    // counts when it reaches the AirPods command (one dropped while a command runs does not).
    static constexpr std::size_t recentCallLimit = 5;
    const std::vector<RecentCall>& recentCalls() const { return m_recentCalls; }
    // "Olivia called at 10:42" (with the date when it was not today).
    static QString recentCallText(const RecentCall& call, const QDateTime& now);
    QDateTime now() const;

    // The switch for a desktop notification of each call (the desktop's history keeps it): off
    // until the user switches it on; stored.
    bool isCallNotificationEnabled() const { return m_isCallNotificationEnabled; }
    void setCallNotificationEnabled(bool enabled);

    // Walks speech recognition, microphone and Bluetooth (a Tolvane run); ignored while a setup or
    // mode command is in flight.
    void preparePermissions();

    // The detection switch.
    void setDetectionEnabled(bool enabled);

    // Runs Tolvane for the mode; onSuccess runs on the GUI thread only after the mode was set.
    // Dropped silently while another setup or command is in flight.
    void setAirPodsMode(ListeningMode mode, std::function<void()> onSuccess = {});

    // Reads the AirPods' mode in the background (the panel calls it when it opens) and shows it
    // when it differs from selectedMode: another device or the AirPods' own controls may have
    // changed it. Quiet: no busy state and no banner, nothing when it matches or cannot be read.
    // Skipped before the setup and while a setup, command or read is in flight; a setup or
    // command started meanwhile decides the mode instead.
    void refreshAirPodsMode();

    // The microphone row. microphones(): the sources a user may choose instead of the automatic
    // one (headsets and monitors left out), as last read by refreshMicrophones(), which reads them
    // in the background once the setup is complete (the panel calls it when it opens, detection
    // when it starts) and from then on again whenever a source comes or goes. The automatic one is
    // the built-in microphone, else the sound server's default capture source. microphoneChoice():
    // the chosen source's name, empty for the automatic choice. The choice stays stored while its
    // source is unplugged: detection listens on the automatic one meanwhile (with a banner) and
    // goes back to the chosen one when it is listed again; with no microphone left it switches off.
    const std::vector<MicrophoneDevice>& microphones() const { return m_microphones; }
    QString microphoneChoice() const { return m_microphoneChoice; }
    // The chosen source's description as last listed (stored with the choice); empty when none
    // was ever listed.
    QString microphoneChoiceDescription() const { return m_microphoneChoiceDescription; }
    // The chosen source was not in the last listing: it is unplugged.
    bool isMicrophoneChoiceMissing() const { return m_isChoiceMissing; }
    // The automatic item's text, naming the source it takes ("Built-in microphone (automatic)",
    // "Yeti Stereo Microphone (automatic)").
    QString automaticMicrophoneText() const;
    void refreshMicrophones();
    // Stores the choice (empty: automatic); a running detection starts again on the new source.
    void chooseMicrophone(const QString& sourceName);

    // Start at login: the autostart entry, read when the model is built and again by
    // refreshLoginStart() (the panel calls it when it opens: the desktop's own settings may have
    // switched it off). Off until the user switches it on; a failed write keeps the switch as the
    // entry is and shows why.
    bool isLoginStartAvailable() const { return m_services.loginStart != nullptr; }
    bool isLoginStartEnabled() const { return m_isLoginStartEnabled; }
    void refreshLoginStart();
    void setLoginStartEnabled(bool enabled);

    // Phrase editing.
    bool canAddWakePhrase() const;
    void addWakePhraseFromDraft();
    void removeWakePhrase(const QString& phrase);
    // Undoes a removal: puts the phrase back at `index` (clamped to the list), unless the same
    // phrase is in the list again.
    void restoreWakePhrase(const QString& phrase, qsizetype index);

    // Shortcut recording. While recording, the app's own hot-key grab is released so the key
    // combination reaches the panel; Escape or cancel brings the previous shortcut back.
    void startShortcutRecording();
    void cancelShortcutRecording();
    void clearShortcut();

    // The panel's key event filter forwards every key press here. Returns true when the event is
    // consumed: while recording every key press is swallowed, whether or not it becomes the
    // shortcut (presses of a modifier key alone are swallowed and otherwise ignored). Returns
    // false when not recording.
    bool handleRecordingKeyEvent(const KeyEvent& event);

    // A notice the user must not miss (settings reset, a feature turned off): it is on the
    // banner whenever no error is, through every success that clears errors, until the panel
    // that showed it is closed (noticeSeen). A second notice is added below the first.
    void showNotice(const QString& notice);
    // The shell's call when the panel closes: a notice that was on show has been seen.
    void noticeSeen();

signals:
    void wakePhraseDraftChanged(const QString& wakePhraseDraft);
    void activeWakePhrasesChanged(const QStringList& activeWakePhrases);
    void isPermissionSetupCompleteChanged(bool isPermissionSetupComplete);
    void permissionStatusTextChanged(const QString& permissionStatusText);
    void isDetectionEnabledChanged(bool isDetectionEnabled);
    void selectedModeChanged(zelvo::ListeningMode selectedMode);
    void hotKeySettingChanged(const std::optional<zelvo::HotKeySetting>& hotKeySetting);
    void isRecordingShortcutChanged(bool isRecordingShortcut);
    void isCommandRunningChanged(bool isCommandRunning);
    void errorMessageChanged(const std::optional<QString>& errorMessage);
    void microphonesChanged();
    void microphoneChoiceChanged(const QString& sourceName);
    void isLoginStartEnabledChanged(bool isLoginStartEnabled);
    void airPodsStateChanged();
    void inputRefusalChanged();
    void recentCallsChanged();
    // A call was just added to recentCalls.
    void callRecorded(const QString& phrase, const QDateTime& time);
    void isCallNotificationEnabledChanged(bool isCallNotificationEnabled);

private:
    // Published property assignment: store, then notify (always).
    void assignActiveWakePhrases(const QStringList& phrases);
    void assignIsPermissionSetupComplete(bool value);
    void assignPermissionStatusText(const QString& text);
    void assignIsDetectionEnabled(bool value);
    void assignSelectedMode(ListeningMode mode);  // also persists it
    void assignHotKeySetting(const std::optional<HotKeySetting>& setting);
    void assignIsRecordingShortcut(bool value);
    void assignIsCommandRunning(bool value);
    void assignErrorMessage(const std::optional<QString>& message,
                            const std::optional<QString>& details = std::nullopt);
    void assignAirPodsState(AirPodsState state);
    void assignAirPodsAbsence(const std::optional<AirPodsAbsence>& absence);
    void refuseInput(InputRefusal::Field field, const QString& text);
    void clearInputRefusal(std::optional<InputRefusal::Field> field = std::nullopt);
    void recordCall(const QString& phrase);

    void fail(const QString& message, const std::optional<QString>& details = std::nullopt);

    // Permission setup.
    void completePermissionSetup();
    void finishPermissionSetup(const QString& error, const std::optional<QString>& details);

    // Detection.
    void startDetection();
    void stopDetection();
    void handleDetection(const QString& targetPhrase);

    // Commands.
    void toggleAirPodsModeFromShortcut();

    // Editing and recording.
    void updateWakePhrases(const QStringList& phrases);
    void captureShortcut(const KeyEvent& event);
    void stopShortcutRecording();

    AppModelServices m_services;
    // Cleared when the model goes; work items on its queues test it before running.
    std::shared_ptr<std::atomic<bool>> m_alive;
    // The collaborators call back on the GUI thread and only while the model lives (they hold it
    // weakly), so their callbacks may use `this`.
    ModelSettings m_settings;
    ShortcutRecorder m_shortcutRecorder;
    HelperRuns m_helperRuns;  // "Zelvo.command"
    PermissionSetup m_permissionSetup;
    DetectionControl m_detection;  // the detector while detection runs

    QString m_wakePhraseDraft;
    QStringList m_activeWakePhrases;
    bool m_isPermissionSetupComplete = false;
    QString m_permissionStatusText;
    bool m_isDetectionEnabled = false;
    ListeningMode m_selectedMode = ListeningMode::anc;
    std::optional<HotKeySetting> m_hotKeySetting;
    bool m_isRecordingShortcut = false;
    bool m_isCommandRunning = false;
    std::optional<QString> m_errorMessage;

    // The microphone row (app_model_microphones.cpp).
    void assignMicrophoneChoice(const QString& sourceName);  // also persists it
    void microphonesListed(const std::vector<MicrophoneDevice>& devices);
    void microphonesUnlisted();
    // A platform error from the running detector: when its source has gone, detection moves to
    // what is left instead of failing. Decided by the next listing.
    void detectionFailed(const QString& message, bool fromPlatform);
    // The source to hand the next detector (empty: automatic); remembers what it resolves to.
    QString microphoneToRecord();
    std::vector<MicrophoneDevice> m_microphones;
    std::optional<std::vector<MicrophoneDevice>> m_listedMicrophones;  // all of the last listing
    std::optional<MicrophoneDevice> m_automaticMicrophone;
    bool m_isChoiceMissing = false;  // the chosen source was not in the last listing
    // The source the running detection was started on, when a listing told.
    std::optional<std::string> m_listeningOn;
    std::optional<QString> m_pendingDetectionError;  // waiting for a listing
    std::optional<QString> m_microphoneBanner;       // the gone text on show
    bool m_isMicrophoneListPending = false;          // a change came while a listing ran
    // Touched on "Zelvo.microphones" only; shared with its work items.
    std::shared_ptr<std::unique_ptr<MicrophoneWatch>> m_microphoneWatch;
    QString m_microphoneChoice;
    QString m_microphoneChoiceDescription;  // as last listed, for the banner when it goes
    bool m_isMicrophoneListRunning = false;
    std::unique_ptr<SerialQueue> m_microphoneQueue;  // "Zelvo.microphones"

    bool m_isLoginStartEnabled = false;

    // A background read of the AirPods' mode is on the command queue.
    bool m_isModeReadRunning = false;
    // Waiting to be seen; shown whenever the banner has no error.
    std::optional<QString> m_notice;

    std::optional<QString> m_errorDetails;
    AirPodsState m_airPodsState = AirPodsState::unknown;
    std::optional<InputRefusal> m_inputRefusal;
    QTimer m_inputRefusalTimer;
    std::vector<RecentCall> m_recentCalls;
    bool m_isCallNotificationEnabled = false;
};

}  // namespace zelvo

Q_DECLARE_METATYPE(zelvo::ListeningMode)
Q_DECLARE_METATYPE(std::optional<zelvo::HotKeySetting>)
Q_DECLARE_METATYPE(std::optional<QString>)
