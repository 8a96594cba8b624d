// SPDX-License-Identifier: Apache-2.0
#include "model/model_settings.h"

#include <string>
#include <utility>
#include <vector>

#include "common/utf8_text.h"
#include "matching/wake_phrase_vocabulary.h"
#include "model/phrase_editing.h"
#include "model/qt_text.h"

namespace zelvo {

namespace {

// The stored phrases without those that hold control characters inside (line breaks and tabs
// around a phrase are trimmed anyway), which go to `dropped`, and without those that hold no
// letter or digit (only emoji, punctuation or white space), which go to `withoutLetters`.
std::vector<std::string> withoutDamaged(const std::vector<std::string>& stored, QStringList& dropped,
                                        QStringList& withoutLetters) {
    // Stored order is kept, and each phrase goes to exactly one of the three lists, since the
    // branches below exclude each other.
    std::vector<std::string> kept;
    for (const std::string& phrase : stored) {
        // This test comes first, so a phrase that also lacks letters is named once, among those
        // with control characters. Only the trimmed copy is tested: a tab before "hello" passes, a
        // tab inside "hel lo" does not.
        if (utf8::hasControls(utf8::trimmed(phrase))) {
            dropped.push_back(phraseEditing::shownEscaped(qText(phrase)));
        } else if (!phraseEditing::hasLettersOrDigits(qText(phrase))) {
            withoutLetters.push_back(phraseEditing::shownQuoted(qText(phrase)));
        } else {
            // Kept as stored, not as the trimmed copy; the callers pass the result through
            // normalizedWakePhrases, which trims it.
            kept.push_back(phrase);
        }
    }
    return kept;
}

}  // namespace

QStringList ModelSettings::loadWakePhrases() {
    // Emptied at each load, so droppedPhrasesNote speaks of the latest load only and a second load
    // does not name the same phrase twice.
    m_droppedPhrases.clear();
    m_droppedPhrasesWithoutLetters.clear();
    if (auto list = m_store->stringArray(settingsKey::wakePhrases)) {
        // Nothing is written back: the file keeps them until the list is next saved.
        return toQt(
            normalizedWakePhrases(withoutDamaged(*list, m_droppedPhrases, m_droppedPhrasesWithoutLetters)));
    }
    auto single = m_store->string(settingsKey::wakePhrase);
    if (!single) {
        return {};
    }
    // The single phrase becomes a list of one and passes the same filter, so it can end up in the
    // note as well, leaving nothing to return.
    const QStringList phrases = toQt(
        normalizedWakePhrases(withoutDamaged({*single}, m_droppedPhrases, m_droppedPhrasesWithoutLetters)));
    // Moves the phrase to the list key. What is saved is the filtered list, so the single-phrase
    // key is rewritten too, or removed when the filter left nothing.
    saveWakePhrases(phrases);
    return phrases;
}

// Builds its text from what loadWakePhrases collected, so it is absent before the first load. With
// one phrase of each kind the result is both texts, separated by a space.
std::optional<QString> ModelSettings::droppedPhrasesNote() const {
    QStringList notes;
    if (!m_droppedPhrases.isEmpty()) {
        notes.push_back(localized(TextId::storedCallPhrasesDropped,
                                  {{"phrases", m_droppedPhrases.join(QStringLiteral(", ")).toStdString()}}));
    }
    if (!m_droppedPhrasesWithoutLetters.isEmpty()) {
        notes.push_back(localized(
            TextId::storedCallPhrasesWithoutLetters,
            {{"phrases", m_droppedPhrasesWithoutLetters.join(QStringLiteral(", ")).toStdString()}}));
    }
    if (notes.isEmpty()) {
        return std::nullopt;
    }
    return notes.join(QLatin1Char(' '));  // one line: the notice holds no control character
}

void ModelSettings::saveWakePhrases(const QStringList& phrases) {
    const std::vector<std::string> list = toStd(phrases);
    // Capturing the local list by reference is fine here because persist runs the function before
    // it returns and does not keep it.
    persist([&list](SettingsStore& store) {
        store.set(settingsKey::wakePhrases, list);
        if (!list.empty()) {
            store.set(settingsKey::wakePhrase, list.front());
        } else {
            store.remove(settingsKey::wakePhrase);
        }
    });
}

// The first missing part ends the load, so a setting stored only in part reads as no hot key
// rather than as one with guessed values.
std::optional<HotKeySetting> ModelSettings::loadHotKeySetting() const {
    const auto keyCode = m_store->number(settingsKey::hotKeyKeyCode);
    if (!keyCode) {
        return std::nullopt;
    }
    const auto modifiers = m_store->number(settingsKey::hotKeyModifiers);
    if (!modifiers) {
        return std::nullopt;
    }
    auto key = m_store->string(settingsKey::hotKeyDisplayKey);
    if (!key) {
        return std::nullopt;
    }
    return HotKeySetting{*keyCode, *modifiers, std::move(*key)};
}

void ModelSettings::saveHotKeySetting(const HotKeySetting& setting) {
    // The three keys belong together: loadHotKeySetting returns nothing when one of them is
    // missing.
    persist([&setting](SettingsStore& store) {
        store.set(settingsKey::hotKeyKeyCode, setting.keyCode);
        store.set(settingsKey::hotKeyModifiers, setting.modifiers);
        store.set(settingsKey::hotKeyDisplayKey, setting.key);
    });
}

void ModelSettings::removeHotKeySetting() {
    persist([](SettingsStore& store) {
        store.remove(settingsKey::hotKeyKeyCode);
        store.remove(settingsKey::hotKeyModifiers);
        store.remove(settingsKey::hotKeyDisplayKey);
    });
}

ListeningMode ModelSettings::loadSelectedMode() const {
    if (auto stored = m_store->string(settingsKey::selectedMode)) {
        // Text that names no mode falls through to the default below, just as a missing key does.
        if (auto mode = listeningModeFromRawValue(*stored)) {
            return *mode;
        }
    }
    return ListeningMode::anc;
}

void ModelSettings::saveSelectedMode(ListeningMode mode) {
    persist(
        [mode](SettingsStore& store) { store.set(settingsKey::selectedMode, std::string(rawValue(mode))); });
}

bool ModelSettings::loadPermissionSetupComplete() const {
    return m_store->boolean(settingsKey::permissionSetupComplete).value_or(false);
}

void ModelSettings::savePermissionSetupComplete(bool complete) {
    persist([complete](SettingsStore& store) { store.set(settingsKey::permissionSetupComplete, complete); });
}

bool ModelSettings::loadDetectionEnabled() const {
    return m_store->boolean(settingsKey::detectionEnabled).value_or(false);
}

void ModelSettings::saveDetectionEnabled(bool enabled) {
    // Compares with the stored value, absent counting as false: saving false to a store without
    // the key leaves it without the key. saveCallNotificationEnabled has no such test and writes
    // each time.
    if (loadDetectionEnabled() != enabled) {
        persist([enabled](SettingsStore& store) { store.set(settingsKey::detectionEnabled, enabled); });
    }
}

QString ModelSettings::loadMicrophoneChoice() const {
    return qText(m_store->string(settingsKey::microphoneSource).value_or(""));
}

void ModelSettings::saveMicrophoneChoice(const QString& sourceName) {
    const std::string name = sourceName.toStdString();
    persist([&name](SettingsStore& store) {
        // The automatic choice is an empty name, and removing the key makes the next load return
        // an empty name again.
        if (name.empty()) {
            store.remove(settingsKey::microphoneSource);
        } else {
            store.set(settingsKey::microphoneSource, name);
        }
    });
}

QString ModelSettings::loadMicrophoneDescription() const {
    return qText(m_store->string(settingsKey::microphoneDescription).value_or(""));
}

void ModelSettings::saveMicrophoneDescription(const QString& description) {
    const std::string text = description.toStdString();
    // A missing key counts as empty text, so an empty description with nothing stored writes
    // nothing. The removal below is reached only when there is a description to remove.
    if (m_store->string(settingsKey::microphoneDescription).value_or("") == text) {
        return;  // the listing repeats it every time
    }
    persist([&text](SettingsStore& store) {
        if (text.empty()) {
            store.remove(settingsKey::microphoneDescription);
        } else {
            store.set(settingsKey::microphoneDescription, text);
        }
    });
}

bool ModelSettings::loadCallNotificationEnabled() const {
    return m_store->boolean(settingsKey::callNotifications).value_or(false);
}

void ModelSettings::saveCallNotificationEnabled(bool enabled) {
    persist([enabled](SettingsStore& store) { store.set(settingsKey::callNotifications, enabled); });
}

std::optional<QString> ModelSettings::recoveryNote() const {
    if (auto note = m_store->recoveryNote()) {
        return qText(*note);
    }
    return std::nullopt;
}

// All of this class's writes go through here. The function runs at once on this thread; a
// SettingsError ends it at the failing call and stops here, while other exceptions reach the
// caller.
void ModelSettings::persist(const std::function<void(SettingsStore&)>& write) {
    try {
        write(*m_store);
    } catch (const SettingsError& error) {
        // The store keeps the value for this run; one report for a burst of failed writes.
        if (m_writeFailurePending) {
            return;
        }
        // Set before the callback runs, so a save made inside onWriteFailed that fails too is not
        // reported again. Three failures in a row give one report; a later successful write does
        // not clear the flag, only writeFailureShown() does.
        m_writeFailurePending = true;
        if (onWriteFailed) {
            onWriteFailed(qText(std::string(error.what())));
        }
    }
}

}  // namespace zelvo
