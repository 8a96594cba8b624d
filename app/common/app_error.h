// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace zelvo {

// The application's own error; thrown by value and shown by errorDescription().
class AppError : public std::exception {
public:
    enum class Kind {
        speechUnavailable,
        onDeviceSpeechUnavailable,
        permissionDenied,
        captureSetup,
        helperMissing,
        helperFailed,
        unknownMode,
        microphoneMissing,
        helperTimedOut,
        airPodsNotConnected,
        bluetoothUnavailable,
        airPodsNotPaired,
    };

    static AppError speechUnavailable(std::string localeIdentifier);
    static AppError onDeviceSpeechUnavailable(std::string localeIdentifier);
    static AppError permissionDenied(std::string permissionName);
    static AppError captureSetup(std::string description);
    static AppError helperMissing(std::string path);
    static AppError helperFailed(std::string message);
    static AppError unknownMode(std::string output);
    static AppError microphoneMissing();
    static AppError helperTimedOut();
    static AppError airPodsNotConnected();
    // Bluetooth itself cannot be used (no BlueZ, no system bus, access denied, an unreadable
    // device file): the helper's line says which.
    static AppError bluetoothUnavailable(std::string reason);
    // No AirPods-like device is paired at all (Tolvane's exit 2).
    static AppError airPodsNotPaired();

    Kind kind() const { return m_kind; }
    const std::string& payload() const { return m_payload; }  // empty for the three cases without one
    std::string errorDescription() const;
    const char* what() const noexcept override { return m_description.c_str(); }

    friend bool operator==(const AppError& a, const AppError& b) {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    AppError(Kind kind, std::string payload);

    Kind m_kind;
    std::string m_payload;
    std::string m_description;  // chosen once: the locale is fixed for the process
};

// A refused global-shortcut registration, carrying the system's status. The text says the cause
// in words; the status is for standard error, never the panel.
class HotKeyError : public std::exception {
public:
    enum class Cause {
        other,
        taken,             // another program holds the combination (X11 BadAccess)
        declined,          // the user said no in the desktop's dialog (portal response 1)
        noAnswer,          // the desktop portal did not answer a step in time
        unreadableAnswer,  // the portal answered with something of the wrong shape
        portalError,       // the portal answered a call with a D-Bus error
        unbound,           // the portal kept the shortcut without a key combination
    };

    static HotKeyError registrationFailed(std::int32_t status, Cause cause = Cause::other);
    // The same failure of the desktop portal, after which the X11 grab took the shortcut over: it
    // works (while an X11 window has the focus), and the text says so.
    HotKeyError withX11Instead() const;

    std::int32_t status() const { return m_status; }
    Cause cause() const { return m_cause; }
    bool isX11Instead() const { return m_x11Instead; }
    std::string errorDescription() const;
    const char* what() const noexcept override { return m_description.c_str(); }

    friend bool operator==(const HotKeyError& a, const HotKeyError& b) {
        return a.m_status == b.m_status && a.m_cause == b.m_cause && a.m_x11Instead == b.m_x11Instead;
    }

private:
    HotKeyError(std::int32_t status, Cause cause, bool x11Instead);

    std::int32_t m_status;
    Cause m_cause;
    bool m_x11Instead;
    std::string m_description;
};

}  // namespace zelvo
