// SPDX-License-Identifier: Apache-2.0
// English interface texts.
//
// For translators: each line pairs a text's id (declared, in this order, in texts.h) with the text
// shown in the English build; texts_ko.cpp holds the same ids for the Korean build. A word in braces,
// such as {count}, is a placeholder that the program fills in (a number, a name, a path, a message):
// keep it, with the same name, wherever it belongs in the sentence. Every id needs a non-empty text;
// a missing or reordered entry stops the build.

#include "common/texts_table.h"

namespace zelvo::texts {
namespace {

// Holds the English text for each id as a constant table. textTemplate() takes the id's numeric
// value as the index and returns the text of that row without looking at the id stored beside it,
// so the position of a row is what counts. appText() then fills the words in braces: "Active:
// {count}" with the value 3 for count becomes "Active: 3", while a name the caller does not pass
// is shown with its braces. Long texts are split into adjacent literals that the compiler joins,
// so the space between two words has to stand inside one of them.
constexpr Table kEnglish = {{
    // Panel and tray menu
    {TextId::quit, "Quit"},
    {TextId::setupHeading, "Check the setup once."},
    {TextId::setupBody,
     "Zelvo checks Bluetooth (BlueZ) and its AirPods helper once; the microphone and the speech model are "
     "checked each time detection starts."},
    {TextId::checkSetup, "Check Setup"},
    {TextId::callDetection, "Call Detection"},
    {TextId::microphone, "Microphone"},
    {TextId::builtInMicrophoneAutomatic, "Built-in microphone (automatic)"},
    {TextId::automaticMicrophoneNamed, "{name} (automatic)"},
    {TextId::automaticMicrophoneNone, "Automatic (no microphone found)"},
    {TextId::startAtLogin, "Start at login"},
    {TextId::callPhrases, "Call Phrases"},
    {TextId::callPhrasePlaceholder, "Ann, James, Mr Smith"},
    {TextId::addCallPhrase, "Add call phrase"},
    {TextId::removeCallPhrase, "Remove call phrase"},
    {TextId::callPhraseRemoved, "Removed “{phrase}”"},
    {TextId::undoRemoval, "Undo"},
    {TextId::addCallPhraseHint, "Add a call phrase to start detection."},
    {TextId::activeCallPhraseCount, "Active: {count}"},
    {TextId::airPodsMode, "AirPods Mode"},
    {TextId::modeAnc, "ANC"},
    {TextId::modeTransparency, "Transparency"},
    {TextId::modeOff, "Off"},
    {TextId::shortcut, "Shortcut"},
    {TextId::shortcutRecording, "Recording"},
    {TextId::shortcutNone, "None"},
    {TextId::recordShortcut, "Record"},
    {TextId::cancelRecording, "Cancel"},
    {TextId::clearShortcut, "Clear"},
    {TextId::openZelvo, "Open Zelvo"},
    {TextId::trayListening, "Zelvo: listening for your call phrases"},
    {TextId::trayOff,
     "Zelvo: call detection is off. Switch it on with Call Detection in the panel or in this icon's menu."},
    {TextId::trayAttention, "Zelvo needs your attention"},

    // Permission setup and the model's messages
    {TextId::permissionsRequired, "Permissions required"},
    {TextId::permissionsReady, "Permissions ready"},
    {TextId::completeSetupFirst, "Complete permission setup first."},
    {TextId::checkingSpeechModel, "Checking the speech model"},
    {TextId::checkingMicrophone, "Checking the microphone"},
    {TextId::checkingBluetoothAndHelper, "Checking Bluetooth and the AirPods helper"},
    {TextId::speechPermissionRequired, "Speech Recognition permission is required."},
    {TextId::microphonePermissionRequired, "Microphone permission is required."},
    {TextId::addCallPhraseFirst, "Add a call phrase first."},
    {TextId::enterCallPhraseFirst, "Enter a call phrase first."},
    {TextId::alreadyACallPhrase, "Already a call phrase: {phrase}"},
    {TextId::shortcutNeedsModifier, "Press a key together with Shift, Ctrl, Alt or Super."},
    {TextId::microphoneGone, "The microphone {name} is gone; using the built-in microphone (automatic)."},
    {TextId::microphoneGoneUsing, "The microphone {name} is gone; using {source} (automatic)."},
    {TextId::microphoneGoneNoneLeft,
     "The microphone {name} is gone and no other microphone was found; call detection is off."},
    {TextId::loginStartFailed, "Could not change starting at login: {reason}"},
    {TextId::unknownError, "Unknown error"},

    // Settings and the single-instance lock
    {TextId::settingsSaveFailed, "Could not save settings: {reason}"},
    {TextId::settingsUnreadable, "The settings file cannot be read; starting with defaults: {reason}"},
    {TextId::settingsNotRegularFile,
     "The settings file is not a regular file; Zelvo starts with defaults and leaves it as it is: {reason}"},
    {TextId::settingsDamaged, "The settings file is damaged; starting with defaults: {reason}"},
    {TextId::settingsDamagedKeptAside,
     "The settings file was damaged and Zelvo started with defaults. It was kept as {file} ({problem})"},
    {TextId::lockFileFailed, "Cannot create the lock file {path} ({reason})"},
    {TextId::alreadyRunning, "Zelvo is already running."},

    // Call phrase advice
    {TextId::adviceShortPhrase, "Short phrases are easily misheard — a full name works better."},
    {TextId::adviceCommonWord,
     "Common words are heard when nobody is calling you — a full name works better."},

    // The global shortcut as the desktop portal lists it
    {TextId::shortcutDescription, "Switch the AirPods between ANC and Transparency"},

    // Errors
    {TextId::microphoneMissing, "Built-in microphone was not found."},
    {TextId::airPodsNotConnected, "AirPods are not connected. Connect them and try again."},
    {TextId::bluetoothUnavailable, "Bluetooth is unavailable: {reason}"},
    {TextId::shortcutRegistrationFailed, "Could not register the shortcut."},
    {TextId::shortcutTaken, "Another app already uses this shortcut. Choose another combination."},
    {TextId::shortcutDeclined, "The shortcut was declined in the desktop's dialog."},
    {TextId::shortcutPortalNoAnswer, "The desktop's shortcut service did not answer."},
    {TextId::shortcutPortalUnreadableAnswer,
     "The desktop's shortcut service gave an answer Zelvo cannot read."},
    {TextId::shortcutUnbound,
     "The desktop kept the shortcut without a key. Set one in the desktop's settings."},
    {TextId::shortcutPortalError, "The desktop's shortcut service refused the request."},
    {TextId::shortcutX11Instead,
     "{reason} Zelvo uses its own shortcut instead; it works while an X11 app has the focus."},
    {TextId::callPhraseHasControls, "A call phrase cannot hold control characters: {phrase}"},
    {TextId::callPhraseTooLong, "A call phrase can have at most {count} characters."},
    {TextId::storedCallPhrasesDropped,
     "Call phrases with control characters were left out of the stored settings: {phrases}"},
    {TextId::callPhraseHasNoLetters, "A call phrase needs a letter or a digit that can be said: {phrase}"},
    {TextId::storedCallPhrasesWithoutLetters,
     "Call phrases without a letter or a digit were left out of the stored settings: {phrases}"},
    // Korean call detection by the phrase spotter
    {TextId::spotterExperimental,
     "Korean call detection is experimental: each call phrase is learned on this computer from synthesized "
     "speech, and real voices may be missed."},
    {TextId::spotterPreparing, "Preparing ordinary talk to learn against… {percent} %"},
    {TextId::spotterLearning, "Learning «{phrase}»… {percent} %"},
    {TextId::spotterLearningFailed, "Could not learn «{phrase}»: {reason}"},
    {TextId::spotterUnavailable, "Korean call detection cannot start: {reason}"},
    {TextId::spotterLearningOf, "Learning {position} of {total}: «{phrase}»… {percent} %"},
    // The listening process and what it can hear
    {TextId::listenerRestarted,
     "Listening stopped ({cause}). Zelvo is starting it again; your phrases and settings are kept."},
    {TextId::listenerCrashed, "it crashed"},
    {TextId::listenerOutOfMemory, "it needed more memory than it is allowed"},
    {TextId::listenerEnded, "it ended unexpectedly"},
    {TextId::listenerCannotStart, "Could not start listening: {reason}"},
    {TextId::cannotHearHangul,
     "The English recogniser cannot hear Korean letters: write the name as it sounds, such as "
     "«{romanized}»."},
    {TextId::cannotHearNoWord, "The English recogniser cannot hear this phrase: it has no word it can say."},
    {TextId::cannotHearUnlearned, "This phrase cannot be heard: {reason}"},
    // The panel's headset line, detection state, recent calls, refused input and the tray's About
    {TextId::airPodsNotPairedState, "No AirPods paired"},
    {TextId::airPodsNotConnectedState, "AirPods not connected"},
    {TextId::bluetoothUnavailableState, "Bluetooth is unavailable"},
    {TextId::airPodsNotPaired,
     "No AirPods are paired with this computer. Pair them in the Bluetooth settings and try again."},
    {TextId::detectionOffHint, "Not listening. Switch Call Detection on to hear your call phrases."},
    {TextId::detectionOnHint, "Listening for your call phrases."},
    {TextId::recentCalls, "Recent Calls"},
    {TextId::recentCallsNone, "No calls since Zelvo started."},
    {TextId::recentCall, "{phrase} called at {time}"},
    {TextId::callNotifications, "Desktop notification for calls"},
    {TextId::errorDetails, "Details"},
    {TextId::helperFailedSummary,
     "Zelvo could not read or change your AirPods' listening mode. Put the AirPods back in their case and "
     "out again, or switch Bluetooth off and on, then try again."},
    {TextId::helperTimedOutSummary,
     "Your AirPods did not answer in time. Check that they are connected and in range, then try again."},
    {TextId::helperMissingSummary,
     "Zelvo's AirPods helper is missing from this installation. Reinstall Zelvo to change the AirPods "
     "mode."},
    {TextId::helperUnknownModeSummary,
     "Zelvo could not tell which mode your AirPods are in. Reconnect them and try again."},
    {TextId::helperNotStartedSummary, "Zelvo could not start its AirPods helper. Try again in a moment."},
    {TextId::shortcutModeTitle, "AirPods: {mode}"},
    {TextId::shortcutModeSubtitle, "Switched with {shortcut}"},
    {TextId::aboutZelvo, "About Zelvo"},
    {TextId::help, "Help"},
    {TextId::versionLine, "Zelvo {version}"},
    {TextId::aboutText,
     "Zelvo {version}\nSwitches your AirPods to Transparency when someone calls your name.\n\nLicence: "
     "Apache-2.0\nREADME: {readme}\nManual: man zelvo"},
    {TextId::helpText,
     "Left-click the tray icon for the panel: add your call phrases, then switch on Call Detection. "
     "Right-click it for this menu.\n\nREADME: {readme}\nManual: man zelvo"},
    {TextId::microphoneUnplugged, "{name} (unplugged)"},
    // What a screen reader says of the panel's controls besides their names
    {TextId::quitDescription, "Ends Zelvo; call detection stops until you start it again."},
    {TextId::detectionSwitchDescription,
     "Listens for your call phrases through the microphone and switches the AirPods to Transparency when "
     "someone calls you."},
    {TextId::microphonePickerDescription, "The microphone Zelvo listens with."},
    {TextId::phraseFieldDescription, "A name or title colleagues call you by; press Enter to add it."},
    {TextId::removePhraseDescription,
     "Delete or BackSpace removes it too; Undo brings it back for a few seconds."},
    {TextId::undoRemovalDescription, "Brings back “{phrase}”; Ctrl+Z does the same."},
    {TextId::modePickerDescription,
     "The AirPods' listening mode; Zelvo switches to Transparency when someone calls you."},
    {TextId::modeAncDescription, "Active Noise Cancellation"},
    {TextId::modeTransparencyDescription, "Lets the sound around you through"},
    {TextId::modeOffDescription, "Neither noise cancellation nor Transparency"},
    {TextId::shortcutDisplayName, "Shortcut: {shortcut}"},
    {TextId::shortcutDisplayDescription, "Switches the AirPods between ANC and Transparency from any app."},
    {TextId::recordShortcutDescription, "Press Record, then the key combination; Escape cancels."},
    {TextId::clearShortcutDescription, "Removes the shortcut."},
}};
// Guards the lookup by position. callPhraseRemoved is number 14 and undoRemoval number 15; with
// those two rows swapped, a request for the removal message would return "Undo", and nothing at
// run time would notice. The table is constexpr so that it can be examined here while compiling.
// The result of the search is passed as a template argument, which makes it part of the
// instantiation the compiler can name when the assertion fails. When adding an id, put its row at
// the same place here as in the enum.
static_assert(completeTable<firstFaultyEntry(kEnglish)>());

}  // namespace

// The way in for other source files, since the table itself sits in an unnamed namespace.
// textTemplate() calls it when the locale is English and takes the Korean table for any other
// value.
const Table& englishTexts() {
    // Returned by reference, so no lookup copies the table. It has static storage, as do the
    // literals its texts come from, so a view of a text stays usable after the call that fetched
    // it.
    return kEnglish;
}

}  // namespace zelvo::texts
