// SPDX-License-Identifier: Apache-2.0
#include "model/shortcut_recorder.h"

#include <array>
#include <cstdio>

#include <linux/input-event-codes.h>

#include "common/app_error.h"
#include "model/qt_text.h"

namespace zelvo {

namespace {

// Under evdev an X11 key code is the kernel's input code plus 8 (X11 reserves the codes below 8).
constexpr std::uint32_t kEvdevOffset = 8;

// xkeyboard-config's fake key codes for the virtual modifier keys (keycodes/evdev): no kernel code.
constexpr std::uint32_t kXkbLevel3Shift = 92;  // <LVL3>, ISO_Level3_Shift
constexpr std::uint32_t kXkbModeSwitch = 203;  // <MDSW>
constexpr std::uint32_t kXkbAlt = 204;         // <ALT>
constexpr std::uint32_t kXkbMeta = 205;        // <META>
constexpr std::uint32_t kXkbSuper = 206;       // <SUPR>
constexpr std::uint32_t kXkbHyper = 207;       // <HYPR>

constexpr std::array<std::uint32_t, 16> kModifierKeyCodes{
    KEY_LEFTCTRL + kEvdevOffset,
    KEY_RIGHTCTRL + kEvdevOffset,
    KEY_LEFTSHIFT + kEvdevOffset,
    KEY_RIGHTSHIFT + kEvdevOffset,
    KEY_LEFTALT + kEvdevOffset,
    KEY_RIGHTALT + kEvdevOffset,
    KEY_LEFTMETA + kEvdevOffset,
    KEY_RIGHTMETA + kEvdevOffset,
    KEY_CAPSLOCK + kEvdevOffset,
    KEY_NUMLOCK + kEvdevOffset,
    kXkbLevel3Shift,
    kXkbModeSwitch,
    kXkbAlt,
    kXkbMeta,
    kXkbSuper,
    kXkbHyper,
};

}  // namespace

void logShortcutFailure(const HotKeyError& error) {
    std::fprintf(stderr, "zelvo: the shortcut could not be registered (status %d)%s: %s\n",
                 static_cast<int>(error.status()), error.isX11Instead() ? ", the X11 grab took it" : "",
                 error.what());
}

bool ShortcutRecorder::isModifierKey(std::uint32_t keyCode) {
    for (const auto modifier : kModifierKeyCodes) {
        if (modifier == keyCode) {
            return true;
        }
    }
    return false;
}

void ShortcutRecorder::registerAtLaunch(const HotKeySetting& setting) {
    try {
        m_hotKeys.registerHotKey(setting);
    } catch (const HotKeyError& error) {
        // Kept on show and in the store: it may work again at the next launch.
        logShortcutFailure(error);
    }
}

void ShortcutRecorder::releaseForRecording(const std::optional<HotKeySetting>& current) {
    if (current && !m_releasedForRecording) {
        m_hotKeys.unregisterHotKey();
        m_releasedForRecording = true;
    }
}

void ShortcutRecorder::restoreAfterRecording(const std::optional<HotKeySetting>& current) {
    if (!m_releasedForRecording) {
        return;
    }
    m_releasedForRecording = false;
    if (!current) {
        return;
    }
    try {
        m_hotKeys.registerHotKey(*current);
    } catch (const HotKeyError&) {
        // As at launch: the shortcut stays on show and in the store.
    }
}

std::optional<QString> ShortcutRecorder::registerRecorded(const HotKeySetting& recorded,
                                                          const std::optional<HotKeySetting>& current) {
    try {
        m_hotKeys.registerHotKey(recorded);
    } catch (const HotKeyError& error) {
        // Another program holds the combination: the working shortcut is grabbed again and
        // stays on show and in the store.
        logShortcutFailure(error);
        restoreAfterRecording(current);
        return qText(error.errorDescription());
    }
    m_releasedForRecording = false;
    return std::nullopt;
}

void ShortcutRecorder::clear() {
    m_releasedForRecording = false;
    m_hotKeys.unregisterHotKey();
}

}  // namespace zelvo
