#pragma once

#include <cstdint>
#include <functional>
#include <memory>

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
    // Called on the GUI thread on every press of the registered shortcut (not on auto-repeat).
    std::function<void()> onPressed;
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

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zelvo
