// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <linux/input-event-codes.h>

namespace zelvo {

// Device-independent modifier flags of a key event (bits 17 to 20).
namespace eventFlag {
inline constexpr std::uint32_t shift = 1u << 17;
inline constexpr std::uint32_t control = 1u << 18;
inline constexpr std::uint32_t option = 1u << 19;   // Alt
inline constexpr std::uint32_t command = 1u << 20;  // Super
}  // namespace eventFlag

// Modifier bits of a stored hot key.
namespace hotKeyModifier {
inline constexpr std::uint32_t command = 0x100;  // Super
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;  // Alt
inline constexpr std::uint32_t control = 0x1000;
}  // namespace hotKeyModifier

// X11 key codes (layout-independent) of the keys with a fixed name: X numbers a key by its
// kernel (evdev) code plus 8.
namespace keyCode {
inline constexpr std::uint32_t evdevOffset = 8;
inline constexpr std::uint32_t escape = KEY_ESC + evdevOffset;
inline constexpr std::uint32_t backSpace = KEY_BACKSPACE + evdevOffset;  // shown "Delete"
inline constexpr std::uint32_t tab = KEY_TAB + evdevOffset;
inline constexpr std::uint32_t returnKey = KEY_ENTER + evdevOffset;
inline constexpr std::uint32_t space = KEY_SPACE + evdevOffset;
inline constexpr std::uint32_t up = KEY_UP + evdevOffset;
inline constexpr std::uint32_t left = KEY_LEFT + evdevOffset;
inline constexpr std::uint32_t right = KEY_RIGHT + evdevOffset;
inline constexpr std::uint32_t down = KEY_DOWN + evdevOffset;
}  // namespace keyCode

// What a shortcut is built from: one key press.
struct KeyEvent {
    std::uint32_t keyCode = 0;                // X11 key code
    std::uint32_t modifierFlags = 0;          // eventFlag bits (other bits are ignored)
    std::string charactersIgnoringModifiers;  // UTF-8; empty when the key has none
    std::uint32_t keysym = 0;                 // the X keysym; 0 when the platform gives none
};

// The user's global shortcut.
struct HotKeySetting {
    std::uint32_t keyCode = 0;    // X11 key code
    std::uint32_t modifiers = 0;  // hotKeyModifier bits
    // The stored key text: the key's character in upper case, "Space", "Return", "Tab", "Esc",
    // "Delete" (BackSpace), "←" "→" "↑" "↓" (the arrows), or the name of a key without a character
    // ("F5", "Home", "Page Up", "Insert", "KP Add"). Older settings files hold the same texts.
    std::string key;

    // As GNOME and KDE show shortcuts: "Shift+Ctrl+Alt+Super+K", modifiers in that order and
    // joined by "+", the key by its Linux name ("Left", "Backspace", "Escape").
    std::string displayName() const;

    // Absent when no Super/Alt/Ctrl/Shift is held or the key has no text.
    static std::optional<HotKeySetting> from(const KeyEvent& event);

    static std::string modifierNames(std::uint32_t modifiers);  // "Shift+Ctrl+"; ignores other bits
    static std::string keyLabel(std::uint32_t keyCode, const std::string& key);  // "Left" for "←"
    static std::uint32_t carbonFlags(std::uint32_t eventFlags);  // eventFlag bits -> hotKeyModifier bits
    static std::string display(const KeyEvent& event);           // the stored key text, possibly empty

    friend bool operator==(const HotKeySetting&, const HotKeySetting&) = default;
};

// Four-character code: each of the first four Unicode scalars of the UTF-8 text, shifted in
// from the right (the first ends in the most significant byte). Meant for texts of scalars
// 0-255; larger scalars wrap rather than fail.
std::uint32_t fourCharCode(std::string_view text);

}  // namespace zelvo
