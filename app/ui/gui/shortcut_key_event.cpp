// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/shortcut_key_event.h"

#include <QKeyEvent>
#include <QString>

namespace zelvo::ui {

namespace {

// Key presses without a hardware key code (platforms without one, synthetic events) still name
// the keys whose X11 key code is fixed.
std::uint32_t fallbackKeyCode(int key) {
    switch (key) {
        case Qt::Key_Escape:
            return keyCode::escape;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return keyCode::returnKey;
        case Qt::Key_Tab:
            return keyCode::tab;
        case Qt::Key_Space:
            return keyCode::space;
        case Qt::Key_Backspace:
            return keyCode::backSpace;
        case Qt::Key_Left:
            return keyCode::left;
        case Qt::Key_Right:
            return keyCode::right;
        case Qt::Key_Up:
            return keyCode::up;
        case Qt::Key_Down:
            return keyCode::down;
        default:
            return 0;
    }
}

}  // namespace

KeyEvent keyEventFrom(const QKeyEvent& e) {
    KeyEvent k;
    k.keyCode = e.nativeScanCode() != 0 ? e.nativeScanCode() : fallbackKeyCode(e.key());
    k.keysym = e.nativeVirtualKey();  // the X keysym under xcb; 0 for synthetic events
    const Qt::KeyboardModifiers m = e.modifiers();
    if (m.testFlag(Qt::ShiftModifier)) {
        k.modifierFlags |= eventFlag::shift;
    }
    if (m.testFlag(Qt::ControlModifier)) {
        k.modifierFlags |= eventFlag::control;
    }
    if (m.testFlag(Qt::AltModifier)) {
        k.modifierFlags |= eventFlag::option;
    }
    if (m.testFlag(Qt::MetaModifier)) {
        k.modifierFlags |= eventFlag::command;
    }
    // Qt names printable keys by their Unicode value (letters in upper case) whatever the
    // modifiers, which is the key's own character.
    const int key = e.key();
    if (key >= 0x20 && key < 0x01000000 && key != Qt::Key_Space) {
        const char32_t scalar = static_cast<char32_t>(key);
        k.charactersIgnoringModifiers = QString::fromUcs4(&scalar, 1).toLower().toStdString();
    }
    return k;
}

}  // namespace zelvo::ui
