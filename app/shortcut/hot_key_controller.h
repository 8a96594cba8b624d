// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/app_error.h"
#include "shortcut/hot_key_setting.h"

namespace zelvo {

// Registers one system-wide shortcut at a time; a test double implements this.
class HotKeyRegistrar {
public:
    virtual ~HotKeyRegistrar() = default;
    // Replaces the registered shortcut (the old one is removed first, and stays removed when
    // this fails). Throws HotKeyError::registrationFailed.
    virtual void registerHotKey(const HotKeySetting& setting) = 0;
    // Removes the registered shortcut, if any. Never fails.
    virtual void unregisterHotKey() = 0;
    // While a new shortcut is recorded: keeps the keyboard to the app, so that a combination
    // another program has grabbed still reaches the panel (and its registration can say it is
    // taken) instead of vanishing. Does nothing where no such hold exists.
    virtual void holdKeyboardForRecording(bool /*hold*/) {}
    // Called on the GUI thread on every press of the registered shortcut (not on auto-repeat).
    std::function<void()> onPressed;
    // Called on the GUI thread when a registration that registerHotKey() accepted fails later:
    // a desktop portal answers asynchronously, and may first ask the user. Nothing is
    // registered afterwards, unless the error isX11Instead(): the X11 grab took over.
    std::function<void(const HotKeyError&)> onRegistrationFailed;
};

// The X11 global shortcut: grabs the key on the root window through Qt's xcb connection for
// every Caps Lock / Num Lock variant, and reports presses through a Qt native event filter.
// Construct and use it on the GUI thread, after the QGuiApplication exists.
class HotKeyController final : public HotKeyRegistrar {
public:
    // Statuses of registrationFailed besides the X error codes (BadAccess = 10 when another
    // client holds the combination, BadValue = 2 for a key code X cannot grab).
    static constexpr std::int32_t noDisplayStatus = -1;  // not running on an X11 (xcb) display
    static constexpr std::int32_t badAccessStatus = 10;
    static constexpr std::int32_t badValueStatus = 2;

    HotKeyController();
    ~HotKeyController() override;
    HotKeyController(const HotKeyController&) = delete;
    HotKeyController& operator=(const HotKeyController&) = delete;

    void registerHotKey(const HotKeySetting& setting) override;
    void unregisterHotKey() override;
    bool isRegistered() const;
    // Grabs the keyboard for the window that has the focus; released when the recording ends
    // (a popup keeps it until it hides, as it would hold it anyway) or when that window goes.
    void holdKeyboardForRecording(bool hold) override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// The desktop portal's global shortcut (org.freedesktop.portal.GlobalShortcuts), for Wayland
// sessions, where an X11 grab fires only while an X11 window has the focus. registerHotKey()
// opens a portal session and binds the shortcut with its combination as the preferred trigger;
// it throws only for what fails at once (no session bus, a key without a name). The portal's
// answer comes later: a refusal, a binding without a trigger, a failed call, an answer of the
// wrong shape or none within the step's time limit reaches onRegistrationFailed; the bound
// shortcut's Activated signals call onPressed. GUI thread only, with a QCoreApplication running.
class PortalHotKeyController final : public HotKeyRegistrar {
public:
    // Statuses of registrationFailed besides the portal's own responses, which are passed on
    // as they come (1: the user declined, 2: the request ended otherwise).
    static constexpr std::int32_t noPortalStatus = -2;    // no session bus, or a call to the portal failed
    static constexpr std::int32_t unboundStatus = -3;     // the portal kept the shortcut without a trigger
    static constexpr std::int32_t noAnswerStatus = -4;    // a step got no answer within its time limit
    static constexpr std::int32_t unreadableStatus = -5;  // a reply or Response of the wrong shape
    static constexpr std::int32_t badKeyStatus = 2;       // a key code that names no key
    static constexpr char shortcutId[] = "toggle-airpods-mode";

    // How long each step may take. Binding may wait for the user in a dialog of the desktop.
    struct Timeouts {
        std::chrono::milliseconds call{10'000};     // a method call's reply
        std::chrono::milliseconds session{10'000};  // CreateSession's Response
        std::chrono::milliseconds binding{60'000};  // BindShortcuts' Response
    };

    // Whether the session bus offers the portal's GlobalShortcuts interface (a blocking call
    // of at most `timeoutMs`).
    static bool isAvailable(int timeoutMs = 1000);
    // The combination in the format of the XDG shortcuts specification, modifiers first
    // ("CTRL+ALT+k", "SHIFT+LOGO+F5"); absent for a key code that names no key.
    static std::optional<std::string> preferredTrigger(const HotKeySetting& setting);

    PortalHotKeyController();
    explicit PortalHotKeyController(Timeouts timeouts);
    ~PortalHotKeyController() override;
    PortalHotKeyController(const PortalHotKeyController&) = delete;
    PortalHotKeyController& operator=(const PortalHotKeyController&) = delete;

    void registerHotKey(const HotKeySetting& setting) override;
    void unregisterHotKey() override;
    bool isRegistered() const;  // the portal has bound the shortcut with a trigger
    bool isPending() const;     // asked, no answer yet

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// The portal's shortcut, and the fallback (the X11 grab) when the portal cannot be used: no
// session bus, a failed call, no answer in time, or an answer of the wrong shape. The fallback
// then takes the shortcut, onRegistrationFailed says so (isX11Instead), and it keeps every later
// registration. A refusal by the user, or a binding without a key, stays a refusal.
class PortalHotKeysWithFallback final : public HotKeyRegistrar {
public:
    PortalHotKeysWithFallback(std::unique_ptr<HotKeyRegistrar> portal,
                              std::unique_ptr<HotKeyRegistrar> fallback);
    ~PortalHotKeysWithFallback() override;
    PortalHotKeysWithFallback(const PortalHotKeysWithFallback&) = delete;
    PortalHotKeysWithFallback& operator=(const PortalHotKeysWithFallback&) = delete;

    void registerHotKey(const HotKeySetting& setting) override;
    void unregisterHotKey() override;
    void holdKeyboardForRecording(bool hold) override;
    bool usesFallback() const { return m_usesFallback; }

private:
    bool takeOver(const HotKeyError& error);

    std::unique_ptr<HotKeyRegistrar> m_portal;
    std::unique_ptr<HotKeyRegistrar> m_fallback;
    std::optional<HotKeySetting> m_setting;
    bool m_usesFallback = false;
};

// The portal's global shortcut, falling back to the X11 grab, where the session bus offers it;
// otherwise the X11 grab.
std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar();

}  // namespace zelvo
