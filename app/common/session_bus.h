// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace zelvo {

// Whether a session bus can be reached without starting one: DBUS_SESSION_BUS_ADDRESS names one,
// or the user's bus socket $XDG_RUNTIME_DIR/bus is there (a socket of this user, as libdbus
// requires before it uses it).
bool sessionBusMayExist();

// Without either, the first session-bus connection (Qt's accessibility bridge, the tray icon, the
// portal) makes libdbus start a bus of its own through X11 autolaunch: a dbus-launch and a
// dbus-daemon that outlive the app, one per display. This sets DBUS_SESSION_BUS_ADDRESS to
// "disabled:", an address libdbus refuses at once, so nothing is started and each connection
// simply fails. Call it before anything touches D-Bus; a given address is left as it is.
void disableSessionBusAutolaunch();

}  // namespace zelvo
