// SPDX-License-Identifier: Apache-2.0
#include "model/shortcut_recorder.h"

#include <cstdint>
#include <set>

#include <gtest/gtest.h>

using zelvo::ShortcutRecorder;

namespace {

// The X11 key codes (evdev keymap) of the keys a press of which only builds the combination.
const std::set<std::uint32_t> kModifiers{
    37,  105,            // Control_L, Control_R
    50,  62,             // Shift_L, Shift_R
    64,  108,            // Alt_L, Alt_R (ISO_Level3_Shift on many layouts)
    133, 134,            // Super_L, Super_R
    66,  77,             // Caps_Lock, Num_Lock
    92,                  // ISO_Level3_Shift
    203,                 // Mode_switch
    204, 205, 206, 207,  // the virtual Alt, Meta, Super, Hyper
};

// Every key code X11 can send: exactly the modifier keys are recognised, none of the others
// (letters, digits, function keys, Escape, the keypad) is swallowed as one.
TEST(ShortcutRecorder, RecognisesExactlyTheModifierKeys) {
    for (std::uint32_t code = 0; code < 256; ++code) {
        EXPECT_EQ(ShortcutRecorder::isModifierKey(code), kModifiers.count(code) == 1) << "key code " << code;
    }
    EXPECT_FALSE(ShortcutRecorder::isModifierKey(37 + 256));
}

}  // namespace
