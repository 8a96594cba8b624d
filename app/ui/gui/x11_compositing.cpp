// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/x11_compositing.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include <xcb/xcb.h>

namespace zelvo::ui {

// Asks the X server whether the screen's compositing selection has an owner. Without an
// application or an X11 connection the answer is true; a failed request counts as no compositor.
bool isCompositingActive() {
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return true;
    }
    // The default screen's number is part of the selection name.
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string d(display);
        const auto dot = d.rfind('.');
        // Only a dot after the colon starts a screen number: ":0.1" gives 1, while "host.name:0"
        // keeps 0.
        if (dot != std::string::npos && d.find(':') < dot) {
            screen = std::atoi(d.c_str() + dot + 1);
        }
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // The argument 1 asks for an existing atom only, so the query does not create the name.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr);
    if (!atom) {
        return false;
    }
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) {
        return false;  // nobody ever named it, so nobody owns it
    }
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // A missing reply is false here, and free() accepts the null pointer.
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

}  // namespace zelvo::ui
