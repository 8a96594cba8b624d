#include "app_error.h"

#include "app_locale.h"

namespace zelvo {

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
    return {Kind::microphoneMissing, {}};
}
AppError AppError::helperTimedOut() {
    return {Kind::helperTimedOut, {}};
}
AppError AppError::airPodsNotConnected() {
    return {Kind::airPodsNotConnected, {}};
}
AppError AppError::bluetoothUnavailable(std::string reason) {
    return {Kind::bluetoothUnavailable, std::move(reason)};
}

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
            return m_payload;
        case Kind::unknownMode:
            return "Could not parse AirPods mode from helper output: " + m_payload;
        case Kind::microphoneMissing:
            return appText("내장 마이크를 찾을 수 없습니다.", "Built-in microphone was not found.");
        case Kind::helperTimedOut:
            return "AirPods helper timed out.";
        case Kind::airPodsNotConnected:
            return appText("AirPods가 연결되어 있지 않습니다. 연결한 뒤 다시 시도해 주세요.",
                           "AirPods are not connected. Connect them and try again.");
        case Kind::bluetoothUnavailable:
            return appText("Bluetooth를 사용할 수 없습니다: ", "Bluetooth is unavailable: ") + m_payload;
    }
    return m_payload;
}

HotKeyError::HotKeyError(std::int32_t status) : m_status(status), m_description(errorDescription()) {}

HotKeyError HotKeyError::registrationFailed(std::int32_t status) {
    return HotKeyError(status);
}

std::string HotKeyError::errorDescription() const {
    const std::string status = std::to_string(m_status);
    return appText("단축키를 등록할 수 없습니다. 다른 앱에서 쓰는 조합일 수 있습니다. (" + status + ")",
                   "Could not register the shortcut. Another app may already use it. (" + status + ")");
}

}  // namespace zelvo
