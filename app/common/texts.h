// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_locale.h"

namespace zelvo {

// Every Korean/English interface text, by name. The texts themselves are in texts_ko.cpp and
// texts_en.cpp, one table per language in this order; a table that misses an id or holds one out of
// order does not compile. The call notice and most AppError messages are English in both builds and
// are written where they are used.
enum class TextId : std::size_t {
    // Panel and tray menu
    quit,
    setupHeading,
    setupBody,
    checkSetup,
    callDetection,
    microphone,
    builtInMicrophoneAutomatic,
    automaticMicrophoneNamed,  // {name}
    automaticMicrophoneNone,
    startAtLogin,
    callPhrases,
    callPhrasePlaceholder,
    addCallPhrase,
    removeCallPhrase,
    callPhraseRemoved,  // {phrase}
    undoRemoval,
    addCallPhraseHint,
    activeCallPhraseCount,  // {count}
    airPodsMode,
    modeAnc,
    modeTransparency,
    modeOff,
    shortcut,
    shortcutRecording,
    shortcutNone,
    recordShortcut,
    cancelRecording,
    clearShortcut,
    openZelvo,
    trayListening,
    trayOff,
    trayAttention,

    // Permission setup and the model's messages
    permissionsRequired,
    permissionsReady,
    completeSetupFirst,
    checkingSpeechModel,
    checkingMicrophone,
    checkingBluetoothAndHelper,
    speechPermissionRequired,
    microphonePermissionRequired,
    addCallPhraseFirst,
    enterCallPhraseFirst,
    alreadyACallPhrase,  // {phrase}
    shortcutNeedsModifier,
    microphoneGone,          // {name}
    microphoneGoneUsing,     // {name} {source}
    microphoneGoneNoneLeft,  // {name}
    loginStartFailed,        // {reason}
    unknownError,

    // Settings and the single-instance lock
    settingsSaveFailed,        // {reason}
    settingsUnreadable,        // {reason}
    settingsNotRegularFile,    // {reason}
    settingsDamaged,           // {reason}
    settingsDamagedKeptAside,  // {file} {problem}
    lockFileFailed,            // {path} {reason}
    alreadyRunning,

    // Call phrase advice
    adviceShortPhrase,
    adviceCommonWord,

    // The global shortcut as the desktop portal lists it
    shortcutDescription,

    // Errors
    microphoneMissing,
    airPodsNotConnected,
    bluetoothUnavailable,  // {reason}
    shortcutRegistrationFailed,
    shortcutTaken,
    shortcutDeclined,
    shortcutPortalNoAnswer,
    shortcutPortalUnreadableAnswer,
    shortcutUnbound,
    shortcutPortalError,
    shortcutX11Instead,               // {reason}
    callPhraseHasControls,            // {phrase}
    callPhraseTooLong,                // {count}
    storedCallPhrasesDropped,         // {phrases}
    callPhraseHasNoLetters,           // {phrase}
    storedCallPhrasesWithoutLetters,  // {phrases}

    // Korean call detection by the phrase spotter
    spotterExperimental,
    spotterPreparing,       // {percent}: the bank of talk, made once
    spotterLearning,        // {phrase} {percent}
    spotterLearningFailed,  // {phrase} {reason}
    spotterUnavailable,     // {reason}
    spotterLearningOf,      // {position} {total} {phrase} {percent}

    // The listening process and what it can hear
    listenerRestarted,  // {cause}
    listenerCrashed,
    listenerOutOfMemory,
    listenerEnded,
    listenerCannotStart,  // {reason}
    cannotHearHangul,     // {romanized}
    cannotHearNoWord,
    cannotHearUnlearned,  // {reason}

    // The panel's headset line, detection state, recent calls, refused input and the tray's About
    airPodsNotPairedState,
    airPodsNotConnectedState,
    bluetoothUnavailableState,
    airPodsNotPaired,
    detectionOffHint,
    detectionOnHint,
    recentCalls,
    recentCallsNone,
    recentCall,  // {phrase} {time}
    callNotifications,
    errorDetails,
    helperFailedSummary,
    helperTimedOutSummary,
    helperMissingSummary,
    helperUnknownModeSummary,
    helperNotStartedSummary,
    shortcutModeTitle,     // {mode}
    shortcutModeSubtitle,  // {shortcut}
    aboutZelvo,
    help,
    versionLine,          // {version}
    aboutText,            // {version} {readme}
    helpText,             // {readme}
    microphoneUnplugged,  // {name}
    // What a screen reader says of the panel's controls besides their names
    quitDescription,
    detectionSwitchDescription,
    microphonePickerDescription,
    phraseFieldDescription,
    removePhraseDescription,
    undoRemovalDescription,  // {phrase}
    modePickerDescription,
    modeAncDescription,
    modeTransparencyDescription,
    modeOffDescription,
    shortcutDisplayName,  // {shortcut}
    shortcutDisplayDescription,
    recordShortcutDescription,
    clearShortcutDescription,

    count  // not a text: the number of ids (new ids go above it)
};

// The length of each language's table.
inline constexpr std::size_t kTextCount = static_cast<std::size_t>(TextId::count);

// A value for the placeholder {name} of a text.
struct TextArg {
    std::string_view name;
    std::string_view value;
};

// The text of id in the build's language, each {name} replaced by the value given for it, verbatim
// (a value is never searched for placeholders). A placeholder without a value stays as written.
std::string appText(TextId id, std::initializer_list<TextArg> args = {});

// One language's text of id as the table holds it, placeholders unfilled.
std::string_view textTemplate(AppLocale locale, TextId id);

// The placeholder names of a text, in order of appearance ("Active: {count}" → {"count"}).
std::vector<std::string_view> textPlaceholders(std::string_view text);

}  // namespace zelvo
