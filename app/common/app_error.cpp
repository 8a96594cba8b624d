// SPDX-License-Identifier: Apache-2.0
#include "app_error.h"

#include "texts.h"

namespace zelvo {

// Builds the application's two error types together with the text shown for them. The static
// functions pick a kind or cause and go through a private constructor, which computes the
// description once and stores it, so what() can return a pointer without building a string.
// errorDescription() reads the other members, so those must stay declared ahead of m_description,
// because members are initialised in declaration order.
AppError::AppError(Kind kind, std::string payload)
    : m_kind(kind), m_payload(std::move(payload)), m_description(errorDescription()) {}

AppError AppError::speechUnavailable(std::string id) {
    return {Kind::speechUnavailable, std::move(id)};
}
AppError AppError::onDeviceSpeechUnavailable(std::string id) {
    return {Kind::onDeviceSpeechUnavailable, std::move(id)};
}
AppError AppError::permissionDenied(std::string name) {
    return {Kind::permissionDenied, std::move(name)};
}
AppError AppError::captureSetup(std::string description) {
    return {Kind::captureSetup, std::move(description)};
}
AppError AppError::helperMissing(std::string path) {
    return {Kind::helperMissing, std::move(path)};
}
AppError AppError::helperFailed(std::string message) {
    return {Kind::helperFailed, std::move(message)};
}
AppError AppError::unknownMode(std::string output) {
    return {Kind::unknownMode, std::move(output)};
}
AppError AppError::microphoneMissing() {
    // An empty payload; the text for this kind does not use one.
    return {Kind::microphoneMissing, {}};
}
AppError AppError::helperTimedOut() {
    return {Kind::helperTimedOut, {}};
}
AppError AppError::airPodsNotConnected() {
    return {Kind::airPodsNotConnected, {}};
}
AppError AppError::airPodsNotPaired() {
    return {Kind::airPodsNotPaired, {}};
}
AppError AppError::bluetoothUnavailable(std::string reason) {
    return {Kind::bluetoothUnavailable, std::move(reason)};
}

// Some kinds take their text from the language tables, others have a fixed English sentence around
// the payload: permissionDenied("Microphone") gives "Microphone permission was denied."
std::string AppError::errorDescription() const {
    switch (m_kind) {
        case Kind::speechUnavailable:
            return "Speech recognizer is unavailable for " + m_payload + ".";
        case Kind::onDeviceSpeechUnavailable:
            return "On-device speech recognition is unavailable for " + m_payload + ".";
        case Kind::permissionDenied:
            return m_payload + " permission was denied.";
        case Kind::captureSetup:
            return "Audio capture setup failed: " + m_payload;
        case Kind::helperMissing:
            return "AirPods helper was not found at " + m_payload + ".";
        case Kind::helperFailed:
            // The helper's message is the whole text, so an empty message gives an empty
            // description.
            return m_payload;
        case Kind::unknownMode:
            return "Could not parse AirPods mode from helper output: " + m_payload;
        case Kind::microphoneMissing:
            return appText(TextId::microphoneMissing);
        case Kind::helperTimedOut:
            return "AirPods helper timed out.";
        case Kind::airPodsNotConnected:
            return appText(TextId::airPodsNotConnected);
        case Kind::airPodsNotPaired:
            return appText(TextId::airPodsNotPaired);
        case Kind::bluetoothUnavailable:
            return appText(TextId::bluetoothUnavailable, {{"reason", m_payload}});
    }
    // Each listed kind returns above; this only serves a value outside the enumeration.
    return m_payload;
}

// As in AppError, the description is computed last, from the cause and the X11 flag already set.
HotKeyError::HotKeyError(std::int32_t status, Cause cause, bool x11Instead)
    : m_status(status), m_cause(cause), m_x11Instead(x11Instead), m_description(errorDescription()) {}

HotKeyError HotKeyError::registrationFailed(std::int32_t status, Cause cause) {
    return HotKeyError(status, cause, false);
}

// Returns a new error with the same status and cause and leaves this one as it was; the text is
// computed again because the flag changes it.
HotKeyError HotKeyError::withX11Instead() const {
    return HotKeyError(m_status, m_cause, true);
}

std::string HotKeyError::errorDescription() const {
    // The general text is the starting value, and Cause::other keeps it.
    TextId id = TextId::shortcutRegistrationFailed;
    switch (m_cause) {
        case Cause::taken:
            id = TextId::shortcutTaken;
            break;
        case Cause::declined:
            id = TextId::shortcutDeclined;
            break;
        case Cause::noAnswer:
            id = TextId::shortcutPortalNoAnswer;
            break;
        case Cause::unreadableAnswer:
            id = TextId::shortcutPortalUnreadableAnswer;
            break;
        case Cause::unbound:
            id = TextId::shortcutUnbound;
            break;
        case Cause::portalError:
            id = TextId::shortcutPortalError;
            break;
        case Cause::other:
            break;
    }
    const std::string reason = appText(id);
    // With the X11 flag set, the cause's own text is not lost: it is filled in as the "reason" of
    // the longer sentence.
    return m_x11Instead ? appText(TextId::shortcutX11Instead, {{"reason", reason}}) : reason;
}

}  // namespace zelvo
