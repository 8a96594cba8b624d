#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A desktop's session-bus services, small enough to read, for tests on a private bus.

- org.kde.StatusNotifierWatcher with a host: Qt then shows its tray icon as a StatusNotifierItem,
  as under KDE Plasma, GNOME's AppIndicator extension or waybar. The host calls the item's
  Activate and ContextMenu, and clicks entries of the menu the item exports
  (com.canonical.dbusmenu), when the test asks it to.
- org.freedesktop.portal.Desktop with org.freedesktop.portal.GlobalShortcuts (version 1): sessions,
  BindShortcuts through Request objects and their Response signal, and Activated on request.

Every call the app makes is appended as one JSON line to the log file. The test drives the mock
through org.zelvo.TestControl at /control. Options:
  --log FILE             where the calls go (required)
  --bind ok|refuse|unbound|error|silent|string-shortcuts|flat-shortcuts
                         how BindShortcuts answers: bound with the preferred trigger, response 1
                         (the user said no), bound without a trigger, a D-Bus error, a request
                         path and then no Response at all, or results whose "shortcuts" is a
                         string or an a(ss) instead of an a(sa{sv})
  --create ok|silent|bad-response|bad-reply
                         how CreateSession answers: a session, a request path and then no Response,
                         a Response of signature s instead of ua{sv}, or a reply of type s
  --no-portal / --no-watcher   leave that service out
"""

import argparse
import json
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPS = "org.freedesktop.DBus.Properties"
CONTROL = "org.zelvo.TestControl"


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    if isinstance(value, (dbus.Array, list, tuple, dbus.Struct)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (int, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(value)
    return repr(value)


class Log:
    def __init__(self, path):
        self.path = path

    def __call__(self, **entry):
        with open(self.path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def sender_element(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.open = True

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def end(self):
        if self.open:
            self.open = False
            self.remove_from_connection()

    @dbus.service.method(REQUEST)
    def Close(self):
        """The app gave the request up: no Response follows."""
        self.end()


class Session(dbus.service.Object):
    def __init__(self, bus, path, log, sessions):
        super().__init__(bus, path)
        self.path = path
        self.log = log
        self.sessions = sessions
        self.shortcuts = []

    @dbus.service.method(SESSION)
    def Close(self):
        self.log(call="Session.Close", session=self.path)
        self.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, log, bind, create):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.log = log
        self.bind = bind
        self.create = create
        self.sessions = {}
        self.serial = 0

    def _request(self, sender, options):
        self.serial += 1
        token = str(options.get("handle_token", f"t{self.serial}"))
        path = f"{PORTAL_PATH}/request/{sender_element(sender)}/{token}"
        return Request(self.bus, path)

    def _answer(self, request, response, results):
        def emit():
            if request.open:
                request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
                request.end()
            return False
        # After the method's reply, as a real portal does.
        GLib.timeout_add(20, emit)

    def _answer_malformed(self, request):
        """A Response whose body is one string, not (u, a{sv})."""
        def emit():
            if request.open:
                message = dbus.lowlevel.SignalMessage(request.__dbus_object_path__, REQUEST, "Response")
                message.append("not a response", signature="s")
                self.bus.send_message(message)
                request.end()
            return False
        GLib.timeout_add(20, emit)

    # No fixed out_signature: the reply's type follows the returned value, so that it can be made
    # the wrong one (--create bad-reply).
    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        request = self._request(sender, options)
        token = str(options.get("session_handle_token", f"s{self.serial}"))
        path = f"{PORTAL_PATH}/session/{sender_element(sender)}/{token}"
        self.sessions[path] = Session(self.bus, path, self.log, self.sessions)
        self.log(call="CreateSession", options=plain(options), session=path)
        if self.create == "bad-reply":
            return dbus.String(request.__dbus_object_path__)
        if self.create == "bad-response":
            self._answer_malformed(request)
        elif self.create != "silent":
            self._answer(request, 0, {"session_handle": dbus.String(path)})
        return dbus.ObjectPath(request.__dbus_object_path__)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.log(call="BindShortcuts", session=str(session), shortcuts=plain(shortcuts),
                 parent_window=str(parent_window), options=plain(options))
        if self.bind == "error":
            raise dbus.exceptions.DBusException("org.freedesktop.DBus.Error.AccessDenied",
                                                "shortcuts are not allowed here")
        request = self._request(sender, options)
        if self.bind == "silent":
            pass
        elif str(session) not in self.sessions:
            self._answer(request, 2, {})
        elif self.bind == "refuse":
            self._answer(request, 1, {})
        elif self.bind == "string-shortcuts":
            self._answer(request, 0, {"shortcuts": dbus.String("Ctrl+Alt+K")})
        elif self.bind == "flat-shortcuts":
            flat = [dbus.Struct((str(s[0]), "Ctrl+Alt+K"), signature="ss") for s in shortcuts]
            self._answer(request, 0, {"shortcuts": dbus.Array(flat, signature="(ss)")})
        else:
            bound = []
            for shortcut_id, props in shortcuts:
                trigger = "" if self.bind == "unbound" else str(props.get("preferred_trigger", ""))
                bound.append(dbus.Struct((shortcut_id, dbus.Dictionary(
                    {"description": props.get("description", ""),
                     "trigger_description": dbus.String(trigger)}, signature="sv")), signature="sa{sv}"))
            self.sessions[str(session)].shortcuts = [str(s[0]) for s in shortcuts]
            self._answer(request, 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})
        return dbus.ObjectPath(request.__dbus_object_path__)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("org.freedesktop.DBus.Error.UnknownProperty", name)

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1)} if interface == SHORTCUTS else {}


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.log = log
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item may give its bus name or only its object path.
        name = str(service) if not str(service).startswith("/") else str(sender)
        path = str(service) if str(service).startswith("/") else "/StatusNotifierItem"
        self.items.append((name, path))
        self.log(call="RegisterStatusNotifierItem", service=str(service), sender=str(sender))
        self.StatusNotifierItemRegistered(f"{name}{path}")

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    # Qt reads IsStatusNotifierHostRegistered through an introspecting proxy: the properties
    # must be declared, which dbus-python does not do for hand-made Get/GetAll.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return f"""<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface><interface name="{PROPS}">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
</interface></node>"""

    def _props(self):
        return {"RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()


class Control(dbus.service.Object):
    def __init__(self, bus, portal, watcher):
        super().__init__(bus, "/control")
        self.bus = bus
        self.portal = portal
        self.watcher = watcher

    def _item(self):
        if not self.watcher or not self.watcher.items:
            raise dbus.exceptions.DBusException("org.zelvo.Error.NoItem", "no item registered")
        name, path = self.watcher.items[-1]
        return dbus.Interface(self.bus.get_object(name, path, introspect=False), ITEM)

    @dbus.service.method(CONTROL, in_signature="ii")
    def ActivateItem(self, x, y):
        # No waiting for the item's reply: the app may call back into this process meanwhile.
        self._item().Activate(dbus.Int32(x), dbus.Int32(y), ignore_reply=True)

    @dbus.service.method(CONTROL, in_signature="ii")
    def ContextMenuItem(self, x, y):
        self._item().ContextMenu(dbus.Int32(x), dbus.Int32(y), ignore_reply=True)

    # The methods that ask the item something answer asynchronously: a blocking call here would stop
    # this process serving the app, and an app that makes a synchronous call to the watcher or the
    # portal meanwhile (Qt asks the watcher whether a host is there) would wait on us as we wait on it.
    @dbus.service.method(CONTROL, in_signature="s", out_signature="b", async_callbacks=("reply", "error"))
    def ClickMenuItem(self, label, reply, error):
        """Clicks the item's menu entry with this label the way a host that draws the menu itself
        does: through the com.canonical.dbusmenu object named by the item's Menu property."""
        def find(node):
            node_id, props, children = node
            if str(props.get("label", "")).replace("_", "") == label:
                return int(node_id)
            for child in children:
                found = find(child)
                if found is not None:
                    return found
            return None

        def with_menu(menu_path):
            item_name, _ = self.watcher.items[-1]
            menu = dbus.Interface(self.bus.get_object(item_name, menu_path, introspect=False),
                                  "com.canonical.dbusmenu")

            def with_layout(_, layout):
                item = find(layout)
                if item is not None:
                    menu.Event(dbus.Int32(item), "clicked", dbus.Int32(0, variant_level=1),
                               dbus.UInt32(0), ignore_reply=True)
                reply(item is not None)
            menu.GetLayout(0, -1, dbus.Array([], signature="s"), reply_handler=with_layout,
                           error_handler=error)
        self.ItemProperty("Menu", with_menu, error)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="v", async_callbacks=("reply", "error"))
    def ItemProperty(self, name, reply, error):
        if not self.watcher or not self.watcher.items:
            error(dbus.exceptions.DBusException("org.zelvo.Error.NoItem", "no item registered"))
            return
        item_name, path = self.watcher.items[-1]
        props = dbus.Interface(self.bus.get_object(item_name, path, introspect=False), PROPS)
        props.Get(ITEM, name, reply_handler=reply, error_handler=error)

    @dbus.service.method(CONTROL, in_signature="s")
    def SetBind(self, bind):
        """How the next BindShortcuts answers (see --bind)."""
        self.portal.bind = str(bind)

    @dbus.service.method(CONTROL, in_signature="s")
    def SetCreate(self, create):
        """How the next CreateSession answers (see --create)."""
        self.portal.create = str(create)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="b")
    def EmitActivated(self, shortcut_id):
        """Presses the shortcut: Activated for the newest session that bound it."""
        for path, session in reversed(list(self.portal.sessions.items())):
            if shortcut_id in session.shortcuts:
                stamp = dbus.UInt64(GLib.get_monotonic_time() // 1000)
                self.portal.Activated(dbus.ObjectPath(path), shortcut_id, stamp, {})
                self.portal.Deactivated(dbus.ObjectPath(path), shortcut_id, stamp, {})
                return True
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--bind", default="ok", choices=["ok", "refuse", "unbound", "error", "silent",
                                                        "string-shortcuts", "flat-shortcuts"])
    parser.add_argument("--create", default="ok", choices=["ok", "silent", "bad-response", "bad-reply"])
    parser.add_argument("--no-portal", action="store_true")
    parser.add_argument("--no-watcher", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = Log(args.log)
    portal = watcher = None
    names = []
    if not args.no_portal:
        portal = Portal(bus, log, args.bind, args.create)
        names.append(dbus.service.BusName(PORTAL, bus))
    if not args.no_watcher:
        watcher = Watcher(bus, log)
        names.append(dbus.service.BusName(WATCHER, bus))
    Control(bus, portal, watcher)
    names.append(dbus.service.BusName("org.zelvo.TestControl", bus))
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
