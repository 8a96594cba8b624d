// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "shortcut/hot_key_setting.h"

class QKeyEvent;

namespace zelvo::ui {

// A Qt key press as the shortcut recorder takes it: the X11 key code (a fixed one for the keys
// that have it when the event carries none), the keysym, the modifiers and the key's character.
KeyEvent keyEventFrom(const QKeyEvent& event);

}  // namespace zelvo::ui
