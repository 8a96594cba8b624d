// SPDX-License-Identifier: Apache-2.0
// The X11 realisation of HotKeyController. X11/xcb headers stay in this file: they come
// after Qt's, and nothing outside needs them.
#include "shortcut/hot_key_controller.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zelvo {

namespace {

// Which X modifier bits stand for Alt, Super and Num Lock on this server.
struct ModifierMasks {
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;
};

template <typename Reply>
struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

// Reads the server's modifier map; keeps the usual Mod1/Mod4/Mod2 where it says nothing.
ModifierMasks lookUpModifierMasks(xcb_connection_t* connection) {
    ModifierMasks masks;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto modifierCookie = xcb_get_modifier_mapping(connection);
    const auto keyboardCookie =
        xcb_get_keyboard_mapping(connection, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
    const ReplyPtr<xcb_get_modifier_mapping_reply_t> modifierMap(
        xcb_get_modifier_mapping_reply(connection, modifierCookie, nullptr));
    const ReplyPtr<xcb_get_keyboard_mapping_reply_t> keyboardMap(
        xcb_get_keyboard_mapping_reply(connection, keyboardCookie, nullptr));
    if (!modifierMap || !keyboardMap) {
        return masks;
    }
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifierMap.get());
    const int perModifier = modifierMap->keycodes_per_modifier;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboardMap.get());
    const int perKeycode = keyboardMap->keysyms_per_keycode;
    const int keysymCount = xcb_get_keyboard_mapping_keysyms_length(keyboardMap.get());
    std::optional<std::uint16_t> alt, super, numLock;
    for (int modifier = 3; modifier < 8; ++modifier) {  // Mod1 to Mod5
        const auto bit = static_cast<std::uint16_t>(1u << modifier);
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t code = keycodes[modifier * perModifier + k];
            if (code < setup->min_keycode || code > setup->max_keycode) {
                continue;
            }
            for (int column = 0; column < perKeycode; ++column) {
                const int index = (code - setup->min_keycode) * perKeycode + column;
                if (index >= keysymCount) {
                    break;
                }
                const xcb_keysym_t sym = keysyms[index];
                if (sym == XKB_KEY_Num_Lock && !numLock) {
                    numLock = bit;
                } else if ((sym == XKB_KEY_Alt_L || sym == XKB_KEY_Alt_R) && !alt) {
                    alt = bit;
                } else if ((sym == XKB_KEY_Super_L || sym == XKB_KEY_Super_R) && !super) {
                    super = bit;
                }
            }
        }
    }
    masks.alt = alt.value_or(masks.alt);
    masks.super = super.value_or(masks.super);
    masks.numLock = numLock.value_or(masks.numLock);
    return masks;
}

xcb_connection_t* x11Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return nullptr;
    }
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

}  // namespace

class HotKeyController::Impl final : public QAbstractNativeEventFilter {
public:
    explicit Impl(HotKeyController& owner) : m_owner(owner) {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }
    ~Impl() override {
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    void registerHotKey(const HotKeySetting& setting) {
        unregisterHotKey();
        xcb_connection_t* connection = x11Connection();
        if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
            throw HotKeyError::registrationFailed(noDisplayStatus);
        }
        const xcb_setup_t* setup = xcb_get_setup(connection);
        // 0 would grab every key; X refuses codes outside its range with BadValue.
        if (setting.keyCode == 0 || setting.keyCode < setup->min_keycode ||
            setting.keyCode > setup->max_keycode) {
            throw HotKeyError::registrationFailed(badValueStatus);
        }
        const ModifierMasks masks = lookUpModifierMasks(connection);
        Grab grab;
        grab.keycode = static_cast<xcb_keycode_t>(setting.keyCode);
        grab.lockMasks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | masks.numLock);
        if ((setting.modifiers & hotKeyModifier::control) != 0) {
            grab.modifiers |= XCB_MOD_MASK_CONTROL;
        }
        if ((setting.modifiers & hotKeyModifier::option) != 0) {
            grab.modifiers |= masks.alt;
        }
        if ((setting.modifiers & hotKeyModifier::shift) != 0) {
            grab.modifiers |= XCB_MOD_MASK_SHIFT;
        }
        if ((setting.modifiers & hotKeyModifier::command) != 0) {
            grab.modifiers |= masks.super;
        }
        for (auto roots = xcb_setup_roots_iterator(setup); roots.rem > 0; xcb_screen_next(&roots)) {
            grab.roots.push_back(roots.data->root);
        }

        // Send every variant, then check them all: a refusal comes back as an X error.
        std::vector<xcb_void_cookie_t> cookies;
        for (const xcb_window_t root : grab.roots) {
            for (const std::uint16_t variant : grab.variants()) {
                cookies.push_back(xcb_grab_key_checked(connection, 0, root, grab.modifiers | variant,
                                                       grab.keycode, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
            }
        }
        std::optional<std::int32_t> failure;
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                failure = failure.value_or(error->error_code);
                std::free(error);
            }
        }
        if (xcb_connection_has_error(connection) != 0) {
            failure = failure.value_or(noDisplayStatus);
        }
        if (failure) {
            ungrab(connection, grab);  // leave nothing half-grabbed
            throw HotKeyError::registrationFailed(*failure, *failure == badAccessStatus
                                                                ? HotKeyError::Cause::taken
                                                                : HotKeyError::Cause::other);
        }
        m_grab = std::move(grab);
    }

    void unregisterHotKey() {
        m_isDown = false;
        if (!m_grab) {
            return;
        }
        if (xcb_connection_t* connection = x11Connection()) {
            ungrab(connection, *m_grab);
        }
        m_grab.reset();
    }

    bool isRegistered() const { return m_grab.has_value(); }

    // Another client's passive grab takes a combination before the focused window sees it, so a
    // recording would wait for a key that never comes. An active grab of the keyboard suspends
    // every passive grab: the combination reaches the panel, and registering it says it is taken.
    void holdKeyboardForRecording(bool hold) {
        if (!hold) {
            // A popup keeps the keyboard it holds for itself; X releases it when the popup hides.
            if (m_heldWindow && m_heldWindow->type() != Qt::Popup) {
                m_heldWindow->setKeyboardGrabEnabled(false);
            }
            m_heldWindow.clear();
            return;
        }
        QWindow* window = x11Connection() != nullptr ? QGuiApplication::focusWindow() : nullptr;
        if (window == nullptr || m_heldWindow == window) {
            return;
        }
        holdKeyboardForRecording(false);
        if (window->setKeyboardGrabEnabled(true)) {
            m_heldWindow = window;
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (!m_grab || eventType != "xcb_generic_event_t" || message == nullptr) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
            return false;
        }
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        // Only presses through our passive grab arrive on a root window; the same keys sent to
        // one of the app's own windows (a popup holding the keyboard) are ordinary typing.
        if (key->detail != m_grab->keycode ||
            std::find(m_grab->roots.begin(), m_grab->roots.end(), key->event) == m_grab->roots.end()) {
            return false;
        }
        const auto modifiers = static_cast<std::uint16_t>(key->state & 0xff & ~m_grab->lockMasks);
        if (type == XCB_KEY_RELEASE) {
            if (!m_isDown) {
                return false;
            }
            m_isDown = false;
            m_lastRelease = key->time;
            return true;
        }
        if (modifiers != m_grab->modifiers) {
            return false;
        }
        // Auto-repeat arrives as further presses (detectable auto-repeat, as Qt sets it up)
        // or as a release and press with the same time stamp: one press per key stroke.
        const bool isRepeat = m_isDown || (m_lastRelease != 0 && key->time == m_lastRelease);
        m_isDown = true;
        if (!isRepeat) {
            if (const std::function<void()> handler = m_owner.onPressed) {
                handler();
            }
        }
        return true;
    }

private:
    struct Grab {
        xcb_keycode_t keycode = 0;
        std::uint16_t modifiers = 0;
        std::uint16_t lockMasks = XCB_MOD_MASK_LOCK;
        std::vector<xcb_window_t> roots;

        // Caps Lock and Num Lock must not stop the shortcut: grab with each of them.
        std::vector<std::uint16_t> variants() const {
            std::vector<std::uint16_t> result{0};
            for (const std::uint16_t lock : {std::uint16_t{XCB_MOD_MASK_LOCK},
                                             static_cast<std::uint16_t>(lockMasks & ~XCB_MOD_MASK_LOCK)}) {
                if (lock == 0) {
                    continue;
                }
                const std::size_t count = result.size();
                for (std::size_t i = 0; i < count; ++i) {
                    result.push_back(static_cast<std::uint16_t>(result[i] | lock));
                }
            }
            return result;
        }
    };

    static void ungrab(xcb_connection_t* connection, const Grab& grab) {
        for (const xcb_window_t root : grab.roots) {
            for (const std::uint16_t variant : grab.variants()) {
                xcb_ungrab_key(connection, grab.keycode, root, grab.modifiers | variant);
            }
        }
        xcb_flush(connection);
    }

    HotKeyController& m_owner;
    std::optional<Grab> m_grab;
    QPointer<QWindow> m_heldWindow;
    bool m_isDown = false;
    xcb_timestamp_t m_lastRelease = 0;
};

HotKeyController::HotKeyController() : m_impl(std::make_unique<Impl>(*this)) {}

HotKeyController::~HotKeyController() {
    m_impl->holdKeyboardForRecording(false);
    m_impl->unregisterHotKey();
}

void HotKeyController::registerHotKey(const HotKeySetting& setting) {
    m_impl->registerHotKey(setting);
}

void HotKeyController::unregisterHotKey() {
    m_impl->unregisterHotKey();
}

bool HotKeyController::isRegistered() const {
    return m_impl->isRegistered();
}

void HotKeyController::holdKeyboardForRecording(bool hold) {
    m_impl->holdKeyboardForRecording(hold);
}

}  // namespace zelvo
