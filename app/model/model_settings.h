// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "airpods/listening_mode.h"
#include "model/settings_store.h"
#include "shortcut/hot_key_setting.h"

namespace zelvo {

// The model's keys in the settings store, read and written as the model's own values. Used on
// the GUI thread. A write that cannot be made durable keeps its value for this run and is
// reported through onWriteFailed, once for a burst of failures: the next report comes only after
// writeFailureShown().
class ModelSettings {
public:
    explicit ModelSettings(std::shared_ptr<SettingsStore> store) : m_store(std::move(store)) {}

    std::function<void(const QString& message)> onWriteFailed;  // called inside the failed write
    void writeFailureShown() { m_writeFailurePending = false; }

    // The list key; without it the older single-phrase key, which is then moved to the list key.
    // Phrases with control characters are left out (droppedPhrasesNote says which).
    QStringList loadWakePhrases();
    // The stored phrases the last load left out, to tell the user once.
    std::optional<QString> droppedPhrasesNote() const;
    // The whole list, and its first phrase under the single-phrase key (removed for an empty list).
    void saveWakePhrases(const QStringList& phrases);

    // Absent unless key code, modifiers and display key are all stored.
    std::optional<HotKeySetting> loadHotKeySetting() const;
    void saveHotKeySetting(const HotKeySetting& setting);
    void removeHotKeySetting();

    // Noise Cancellation when nothing or no raw value of a mode is stored.
    ListeningMode loadSelectedMode() const;
    void saveSelectedMode(ListeningMode mode);

    bool loadPermissionSetupComplete() const;
    void savePermissionSetupComplete(bool complete);

    bool loadDetectionEnabled() const;
    // A file without the key means off, so only a change is written.
    void saveDetectionEnabled(bool enabled);

    // The chosen capture source's name; empty for the automatic choice, which stores nothing.
    QString loadMicrophoneChoice() const;
    void saveMicrophoneChoice(const QString& sourceName);
    // Its description as last listed, to name it while it is unplugged; empty: none stored.
    QString loadMicrophoneDescription() const;
    void saveMicrophoneDescription(const QString& description);

    // A file without the key means off.
    bool loadCallNotificationEnabled() const;
    void saveCallNotificationEnabled(bool enabled);

    // Why the stored settings were moved aside at load, to tell the user once.
    std::optional<QString> recoveryNote() const;

private:
    void persist(const std::function<void(SettingsStore&)>& write);

    std::shared_ptr<SettingsStore> m_store;
    bool m_writeFailurePending = false;
    QStringList m_droppedPhrases;                // with control characters
    QStringList m_droppedPhrasesWithoutLetters;  // only emoji, punctuation or white space
};

}  // namespace zelvo
