#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The tray app end to end on real parts.

A private X server (Xvfb) with openbox, xcompmgr and trayer; a PulseAudio daemon with a virtual
built-in microphone; Tolvane's simulated AirPods. Walks one scenario with xdotool: first run with
an empty config, the setup failing and then finished from the panel, «James» added, detection on,
"hey James, can you come here" played into the microphone; then checks the AirPods are in
Transparency, the call notice appears, lets a click through to the window below and is gone about
2.7 s later; the shortcut recorded in the panel switches the AirPods back; the tray icon's right-click
menu switches detection off and on and sets a mode. A second English run tells a new user the truth:
no AirPods paired said in the AirPods row until they appear, every microphone on the first panel
and an unplugged choice by its description, a refused phrase beside its field without the tray's
red dot, the icon blue on the automatic microphone, and a call in a mock notification server
(python-dbusmock's notification_daemon on a private session bus) and in the recent calls of the
panel and the tray menu. A run of the Korean build shows the main controls. A third, English, run has a private session bus with a StatusNotifierItem host and a
GlobalShortcuts portal (tests/support/session_bus_mock.py): the notice preview ends by itself, the
shortcut is bound through the portal and its Activated switches the AirPods, the item reads Title
"Zelvo", IconName "zelvo" with pixmaps and Status Active (NeedsAttention with an error), the host's Activate
opens the panel at the pointer and its ContextMenu the menu there; on the session's accessibility bus
(at-spi-bus-launcher) the open panel reads over AT-SPI as a screen reader finds it (every control named,
the modes radio buttons, the shortcut focusable), and a phrase removed by a click comes back with Ctrl+Z
from the phrase field, Delete removes the focused one and keypad Enter on Undo restores it; the exported
D-Bus menu switches
detection on, and a devices file that cannot be
read makes the banner and the tooltip name Bluetooth as the cause. Screenshots go to
<build>/test-artifacts/, those of the menus to tests/artifacts/, the panel and the notice alone
(the AppStream metainfo's) to tests/artifacts/metainfo/. Every process is started here and
stopped here, by its PID.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BINARY_DIR = os.environ["ZELVO_BINARY_DIR"]
ARTIFACTS = os.path.join(BINARY_DIR, "test-artifacts")
# Screenshots a reviewer looks at (gitignored).
SOURCE_ARTIFACTS = os.path.join(os.environ.get("ZELVO_SOURCE_DIR", "."), "tests", "artifacts")
# The screenshots the AppStream metainfo names, published with each release.
METAINFO_SHOTS = os.path.join(SOURCE_ARTIFACTS, "metainfo")
BUS_MOCK = os.path.join(os.environ.get("ZELVO_SOURCE_DIR", "."), "tests", "support", "session_bus_mock.py")
ATSPI_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
ATSPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
TOLVANE = os.path.join(BINARY_DIR, "libexec", "zelvo", "tolvane")
PHRASE = "James"
SPEECH = "hey James, can you come here"

# Connected AirPods in ANC whose peer accepts a new mode; tolvane writes the new mode back.
GOOD_DEVICES = {"devices": [{
    "name": "AirPods Pro", "address": "AA:BB:CC:DD:EE:01", "connected": True,
    "members": {"isANCSupported": True, "isTransparencySupported": True, "listeningMode": 2,
                "peer": {"class": "SimulatedPeer",
                         "members": {"listeningMode": 2, "setListeningMode:": "ok"}}}}]}
# The same AirPods without a peer: the Bluetooth stage of the setup fails (exit 3).
NO_PEER_DEVICES = {"devices": [{
    "name": "AirPods Pro", "address": "AA:BB:CC:DD:EE:01", "connected": True,
    "members": {"isANCSupported": True, "isTransparencySupported": True, "listeningMode": 2}}]}


class Failure(Exception):
    pass


def log(message):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {message}", flush=True)


# Every wait ends as soon as its condition holds, so a generous bound costs a passing run nothing;
# on a loaded two-core machine the app's steps took up to three times the bounds written below.
WAIT_SLACK = 3


def wait_for(what, predicate, timeout, interval=0.05):
    """Polls predicate until it returns a true value; raises after WAIT_SLACK x timeout seconds."""
    timeout *= WAIT_SLACK
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class Desktop:
    def __init__(self, work):
        self.work = work
        self.procs = []  # (name, Popen), stopped in reverse order
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "QT_QPA_PLATFORM", "PULSE_SERVER", "XAUTHORITY",
                                 "TOLVANE_DEVICES", "ZELVO_PREVIEW_CALL_HUD")}
        self.runtime = os.path.join(work, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.env.update(XDG_RUNTIME_DIR=self.runtime, HOME=os.path.join(work, "home"),
                        XDG_CONFIG_HOME=os.path.join(work, "config"), LANG="C.UTF-8")
        os.makedirs(self.env["HOME"])

    # -- processes --
    def start(self, name, args, **kw):
        out = open(os.path.join(self.work, f"{name}.log"), "wb")
        proc = subprocess.Popen(args, env=kw.pop("env", self.env), stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, **kw)
        self.procs.append((name, proc))
        return proc

    def stop(self, proc, grace=3.0):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for _, proc in reversed(self.procs):
            self.stop(proc)

    def run(self, args, check=True, timeout=20, env=None):
        began = time.monotonic()
        r = subprocess.run(args, env=env or self.env, capture_output=True, text=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        if time.monotonic() - began > 1.0:
            log(f"slow: {' '.join(args)} took {time.monotonic() - began:.1f} s")
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(args)} failed ({r.returncode}): {r.stderr.strip()}")
        return r

    # -- X --
    def start_x(self):
        read_fd, write_fd = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise Failure("Xvfb did not report its display")
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise Failure("Xvfb ended before reporting its display")
            number += chunk
        os.close(read_fd)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        log(f"X server on {self.env['DISPLAY']}")
        self.start("openbox", ["openbox", "--sm-disable"])
        wait_for("openbox", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout, 15)
        self.start("xcompmgr", ["xcompmgr"])
        self.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                              "--width", "200", "--height", "28", "--SetDockType", "true",
                              "--SetPartialStrut", "true", "--transparent", "false"])
        wait_for("trayer", lambda: self.find_window("^panel$", cls="trayer"), 15)

    def find_window(self, name, cls=None, only_visible=False):
        args = ["xdotool", "search"]
        if only_visible:
            args.append("--onlyvisible")
        args += ["--name", name] if cls is None else ["--class", cls]
        r = self.run(args, check=False)
        ids = [int(line) for line in r.stdout.split()]
        if cls is not None and name:
            ids = [i for i in ids if re.search(name, self.run(["xdotool", "getwindowname", str(i)],
                                                               check=False).stdout.strip())]
        return ids

    def window_info(self, wid):
        r = self.run(["xwininfo", "-id", str(wid)], check=False)
        info = {}
        for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"),
                             ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                             ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")):
            m = re.search(pattern, r.stdout)
            info[key] = int(m.group(1)) if m else None
        m = re.search(r"Map State:\s+(\w+)", r.stdout)
        info["mapped"] = bool(m and m.group(1) == "IsViewable")
        m = re.search(r"Override Redirect State:\s+(\w+)", r.stdout)
        info["override_redirect"] = bool(m and m.group(1) == "yes")
        return info

    def click(self, x, y, button=1):
        x, y = int(x), int(y)
        where = self.run(["xdotool", "getmouselocation"]).stdout
        # `mousemove --sync` waits for motion, and there is none when the pointer is already there.
        if f"x:{x} y:{y} " not in where:
            self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        self.run(["xdotool", "click", str(button)])

    def screenshot(self, name, folder=ARTIFACTS):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        self.run(["import", "-display", self.env["DISPLAY"], "-window", "root", path])
        log(f"screenshot {path}")

    def window_screenshot(self, window, name):
        """The screen under one window alone, as a software centre shows it."""
        os.makedirs(METAINFO_SHOTS, exist_ok=True)
        path = os.path.join(METAINFO_SHOTS, name)
        crop = f"{window['width']}x{window['height']}+{window['x']}+{window['y']}"
        self.run(["import", "-display", self.env["DISPLAY"], "-window", "root", "-crop", crop, "+repage", path])
        log(f"screenshot {path}")

    # -- audio --
    def start_pulse(self):
        self.start("pulseaudio", ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                  "--disallow-exit", "--load=module-native-protocol-unix",
                                  "--load=module-null-sink sink_name=dummy"])
        wait_for("PulseAudio", lambda: self.run(["pactl", "info"], check=False).returncode == 0, 20)
        self.run(["pactl", "load-module", "module-null-sink", "sink_name=feed_builtin", "rate=16000",
                  "channels=1", "format=s16le"])
        self.run(["pactl", "load-module", "module-remap-source", "master=feed_builtin.monitor",
                  "source_name=alsa_input.pci-0000_00_1f.3.analog-stereo", "channels=1",
                  "source_properties=\"device.description='Built-in Audio Analog Stereo' "
                  "device.bus=pci device.form_factor=internal\""])

    def make_speech(self):
        raw = os.path.join(self.work, "speech-raw.wav")
        wav = os.path.join(self.work, "speech.wav")
        self.run(["flite", "-voice", "slt", "-t", SPEECH, "-o", raw])
        self.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0.3", "0.8"])
        return wav


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(value, f)
    os.replace(tmp, path)


def probe_layout(desk, lang):
    r = desk.run([os.path.join(BINARY_DIR, "tests", f"panel_layout_probe_{lang}")],
                 env=dict(desk.env, QT_QPA_PLATFORM="xcb"))
    return json.loads(r.stdout.strip().splitlines()[-1])


def centre(panel, rect, dx=None):
    x, y, w, h = rect
    return panel["x"] + x + (dx if dx is not None else w / 2), panel["y"] + y + h / 2


def tray_icon(desk):
    """The Zelvo icon embedded in trayer, as window info."""
    def find():
        for wid in desk.find_window("Zelvo", cls="zelvo"):
            info = desk.window_info(wid)
            if info["mapped"] and info["width"] and info["width"] <= 64 and info["y"] is not None \
                    and info["y"] < 40 and info["x"] > 1600:
                return info
        return None
    return wait_for("the tray icon", find, 20)


def panel_window(desk):
    for wid in desk.find_window("^Zelvo$", cls="zelvo"):
        info = desk.window_info(wid)
        if info["width"] and info["width"] > 300:
            info["id"] = wid
            return info
    return None


def panel_shown(desk):
    info = panel_window(desk)
    return info if info and info["mapped"] else None


def notice_window(desk):
    ids = desk.find_window("Zelvo call notice", cls="zelvo")
    if not ids:
        return None
    info = desk.window_info(ids[0])
    info["id"] = ids[0]
    return info


def menu_window(desk):
    """The tray menu: a small override-redirect window of Zelvo's (a tooltip is much lower)."""
    for wid in desk.find_window("", cls="zelvo", only_visible=True):
        info = desk.window_info(wid)
        if info["mapped"] and info["override_redirect"] and info["width"] and info["width"] < 400 \
                and 100 < (info["height"] or 0) < 400:
            info["id"] = wid
            return info
    return None


def capture_streams(desk):
    """Recording streams of clients on the PulseAudio server: one while detection listens (the
    virtual microphone's own stream belongs to a module, not a client)."""
    r = desk.run(["pactl", "list", "short", "source-outputs"], check=False)
    return len([line for line in r.stdout.splitlines() if len(line.split()) > 2 and line.split()[2] != "-"])


def current_mode(desk, devices):
    r = desk.run([TOLVANE, "current-mode"], check=False, env=dict(desk.env, TOLVANE_DEVICES=devices))
    return r.stdout.strip().splitlines()[-1] if r.returncode == 0 and r.stdout.strip() else None


def english_walk(desk):
    devices = os.path.join(desk.work, "devices.json")
    write_json(devices, NO_PEER_DEVICES)
    speech = desk.make_speech()
    layout = probe_layout(desk, "en")
    log(f"layout {layout}")

    # A window where the notice will appear, to check that clicks pass through it; xev reports
    # every button press it receives.
    xev = desk.start("xev", ["stdbuf", "-o0", "xev", "-geometry", "600x240+660+100", "-event", "button"])
    xev_window = wait_for("the xev window", lambda: desk.find_window("Event Tester", only_visible=True), 15)[0]

    app = desk.start("zelvo-en", [os.path.join(BINARY_DIR, "bin", "zelvo-e2e-en")],
                     env=dict(desk.env, TOLVANE_DEVICES=devices))
    icon = tray_icon(desk)
    log(f"tray icon at {icon}")

    # First run: the panel opens under the icon by itself and the setup runs; without a peer its
    # Bluetooth stage fails and the setup screen stays, with the message.
    panel = wait_for("the panel to open on first run", lambda: panel_shown(desk), 20)
    icon_centre = icon["x"] + icon["width"] / 2
    if abs(panel["x"] + panel["width"] / 2 - icon_centre) > 2 and panel["x"] + panel["width"] < 1920:
        raise Failure(f"panel {panel} is not centred under the icon {icon}")
    if not (icon["y"] + icon["height"] <= panel["y"] <= icon["y"] + icon["height"] + 12):
        raise Failure(f"panel {panel} is not just below the icon {icon}")
    time.sleep(1.5)  # the helper run
    desk.screenshot("e2e-setup-en.png")
    # The failure is said in a sentence; the helper's own lines open under "Details".
    desk.click(*centre(panel, layout["setupFailed"]["errorDetailsToggle"]))
    time.sleep(0.3)
    desk.screenshot("e2e-setup-failed-details-en.png", folder=SOURCE_ARTIFACTS)

    # A left click on the icon closes the panel, the next opens it again.
    log("toggling the panel from the tray icon")
    desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2)
    wait_for("the panel to close", lambda: not panel_shown(desk), 10)
    time.sleep(0.4)
    desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2)
    panel = wait_for("the panel to reopen", lambda: panel_shown(desk), 10)

    # Finish the setup with working AirPods.
    log("finishing the setup")
    write_json(devices, GOOD_DEVICES)
    desk.click(*centre(panel, layout["setup"]["setupButton"], dx=24))
    settings = os.path.join(desk.env["XDG_CONFIG_HOME"], "zelvo", "settings.json")

    def setup_stored():
        try:
            with open(settings) as f:
                return json.load(f).get("permissionSetupComplete") is True
        except (OSError, ValueError):
            return False
    wait_for("the setup to complete", setup_stored, 20)
    time.sleep(0.3)

    # Add the phrase with Return, then switch detection on.
    log("adding the phrase")
    desk.click(*centre(panel, layout["main"]["phraseField"]))
    desk.run(["xdotool", "type", "--delay", "40", PHRASE])
    desk.run(["xdotool", "key", "Return"])

    def phrase_stored():
        try:
            with open(settings) as f:
                return json.load(f).get("wakePhrases") == [PHRASE]
        except (OSError, ValueError):
            return False
    wait_for("the phrase to be stored", phrase_stored, 10)
    log("switching detection on")
    desk.click(*centre(panel, layout["main"]["detectionSwitch"]))
    time.sleep(2.0)  # the recogniser loads
    desk.screenshot("e2e-main-en.png")
    desk.window_screenshot(panel_shown(desk), "zelvo-panel.png")
    # A click elsewhere on the desktop closes the panel.
    desk.click(300, 900)
    wait_for("the panel to close on a click outside it", lambda: not panel_shown(desk), 10)
    if current_mode(desk, devices) != "anc":
        raise Failure("the AirPods should still be in ANC before the call")

    # The call, while another application is in front.
    desk.run(["xdotool", "windowactivate", "--sync", str(xev_window)])
    log("playing the call into the virtual microphone")
    player = desk.start("paplay", ["paplay", "--device=feed_builtin", speech])
    notice = wait_for("the call notice", lambda: (lambda n: n if n and n["mapped"] else None)(notice_window(desk)),
                      20, interval=0.02)
    seen = time.monotonic()
    log(f"notice {notice}")
    if not notice["override_redirect"]:
        raise Failure("the notice is not override-redirect")
    if (notice["width"], notice["height"]) != (340, 72):
        raise Failure(f"the notice is {notice['width']}x{notice['height']}")
    if notice["x"] != 1920 // 2 - 170:
        raise Failure(f"the notice is not centred: x = {notice['x']}")
    wait_for("the AirPods in transparency", lambda: current_mode(desk, devices) == "transparency", 10)
    time.sleep(0.35)  # after the fade-in
    desk.screenshot("e2e-notice-en.png")
    desk.window_screenshot(notice, "zelvo-notice.png")
    focused = desk.run(["xdotool", "getwindowfocus"]).stdout.strip()
    if focused != str(xev_window):
        raise Failure(f"the notice moved the focus to {focused}")

    # A click on the notice reaches the window below it.
    before = open(os.path.join(desk.work, "xev.log"), errors="replace").read().count("ButtonPress")
    desk.click(notice["x"] + 250, notice["y"] + notice["height"] / 2)

    def xev_pressed():
        return open(os.path.join(desk.work, "xev.log"), errors="replace").read().count("ButtonPress") > before
    wait_for("the click to reach the window below the notice", xev_pressed, 5)

    wait_for("the notice to go", lambda: not notice_window(desk)["mapped"], 10, interval=0.02)
    shown_for = time.monotonic() - seen
    log(f"notice was on screen for {shown_for:.2f} s")
    if not 2.2 <= shown_for <= 3.6:
        raise Failure(f"the notice stayed {shown_for:.2f} s, expected about 2.7 s")
    desk.stop(player)
    desk.stop(xev)

    # Record Control+Option+K as the shortcut from the panel, then press it elsewhere: the AirPods
    # go from Transparency back to ANC.
    log("recording the shortcut")
    desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2)
    panel = wait_for("the panel", lambda: panel_shown(desk), 10)
    desk.click(*centre(panel, layout["main"]["recordShortcutButton"]))
    time.sleep(0.3)
    desk.run(["xdotool", "key", "ctrl+alt+k"])

    def shortcut_stored():
        try:
            with open(settings) as f:
                stored = json.load(f)
            return stored.get("hotKeyKeyCode") and stored.get("hotKeyDisplayKey") == "K"
        except (OSError, ValueError):
            return False
    wait_for("the recorded shortcut to be stored", shortcut_stored, 10)
    desk.screenshot("e2e-shortcut-en.png")
    desk.click(300, 900)
    wait_for("the panel to close", lambda: not panel_shown(desk), 10)
    desk.run(["xdotool", "key", "ctrl+alt+k"])
    wait_for("the shortcut to switch the AirPods to ANC", lambda: current_mode(desk, devices) == "anc", 10)

    # The tray menu on a right click: Call Detection switches listening off and on (the capture
    # stream goes and comes back), a mode item switches the AirPods. Keys walk the menu: Down
    # goes to the first enabled item and skips the separators and the "AirPods Mode" heading.
    def menu_pick(downs, what):
        desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2, button=3)
        menu = wait_for("the tray menu", lambda: menu_window(desk), 10)
        if panel_shown(desk):
            raise Failure("a right click opened the panel, not the menu")
        time.sleep(0.2)
        log(f"tray menu at {menu}: {what}")
        if what == "detection off":
            desk.screenshot("e2e-tray-menu-en.png", folder=SOURCE_ARTIFACTS)
        desk.run(["xdotool", "key"] + ["Down"] * downs + ["Return"])
        wait_for("the tray menu to close", lambda: not menu_window(desk), 10)
    def stored_mode():
        try:
            with open(settings) as f:
                return json.load(f).get("selectedMode")
        except (OSError, ValueError):
            return None
    # The model stores the mode when the helper's run has ended; until then the menu's switches
    # are disabled (the helper writes the simulated AirPods' new mode a little earlier).
    wait_for("the shortcut's command to end", lambda: stored_mode() == "anc", 10)
    wait_for("detection to listen", lambda: capture_streams(desk) >= 1, 10)
    menu_pick(1, "detection off")
    wait_for("Call Detection to stop listening", lambda: capture_streams(desk) == 0, 10)
    menu_pick(3, "Transparency")
    wait_for("the menu to switch the AirPods to Transparency",
             lambda: current_mode(desk, devices) == "transparency" and stored_mode() == "transparency", 10)
    menu_pick(1, "detection on")
    wait_for("Call Detection to listen again", lambda: capture_streams(desk) >= 1, 10)

    # SIGTERM (as at logout) ends the app cleanly, detection running.
    app.send_signal(signal.SIGTERM)
    try:
        code = app.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("SIGTERM did not end the app")
    if code != 0:
        raise Failure(f"the app ended with {code} on SIGTERM")


# A second built-in-like source the user may choose: a USB microphone.
USB_SOURCE = "alsa_input.usb-Blue_Yeti-00.analog-stereo"
USB_DESCRIPTION = "Yeti Stereo Microphone"
# The AirPods, paired and connected meanwhile, in Transparency.
TRANSPARENCY_DEVICES = json.loads(json.dumps(GOOD_DEVICES))
TRANSPARENCY_DEVICES["devices"][0]["members"]["listeningMode"] = 3
TRANSPARENCY_DEVICES["devices"][0]["members"]["peer"]["members"]["listeningMode"] = 3


def icon_colours(desk, icon):
    """How many of the tray icon's pixels are Zelvo's blue and how many the attention dot's red."""
    path = os.path.join(desk.work, "tray-icon.png")
    desk.run(["import", "-display", desk.env["DISPLAY"], "-window", "root", "-crop",
              f"{icon['width']}x{icon['height']}+{icon['x']}+{icon['y']}", path])
    text = desk.run(["convert", path, "-depth", "8", "txt:-"]).stdout
    blue = red = 0
    for m in re.finditer(r"\((\d+),(\d+),(\d+)", text):
        r, g, b = (int(v) for v in m.groups())
        if b > r + 60 and b > 150:
            blue += 1
        if r > 180 and g < 90 and b < 90:
            red += 1
    return blue, red


def recording_sources(desk):
    """The names of the sources that clients record from."""
    names = {}
    for line in desk.run(["pactl", "list", "short", "sources"], check=False).stdout.splitlines():
        fields = line.split()
        if len(fields) > 1:
            names[fields[0]] = fields[1]
    recorded = set()
    for line in desk.run(["pactl", "list", "short", "source-outputs"], check=False).stdout.splitlines():
        fields = line.split()
        if len(fields) > 2 and fields[2] != "-":
            recorded.add(names.get(fields[1], fields[1]))
    return recorded


def truth_walk(desk):
    """What a new user meets, said truthfully (English build, its own session bus with a mock
    notification server): a first run without paired AirPods completes without a word and the
    AirPods row says so, with no mode selected, until the headset appears while the panel is open;
    the first panel lists every microphone at once; a refused repeat is said by the field and never
    turns the tray icon's red dot on; listening on the automatic microphone while the chosen one is
    unplugged keeps the icon blue, and the row names the unplugged one by its description; a call
    lands in the notification server and in the recent calls of the panel and the tray menu."""
    socket = os.path.join(desk.work, "truth-bus.sock")
    config_file = os.path.join(desk.work, "truth-bus.conf")
    with open(config_file, "w") as f:
        f.write(SESSION_BUS_CONFIG.format(socket=socket))
    desk.start("truth-bus", ["dbus-daemon", "--config-file=" + config_file, "--nofork"])
    wait_for("the session bus", lambda: os.path.exists(socket), 10)
    address = "unix:path=" + socket
    bus_env = dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address)
    desk.start("notifications", ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
               env=bus_env)
    wait_for("the mock notification server", lambda: "org.freedesktop.Notifications" in desk.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.ListNames"], env=bus_env, check=False).stdout, 15)

    # A USB microphone beside the built-in one, plugged in before Zelvo starts.
    desk.run(["pactl", "load-module", "module-null-sink", "sink_name=feed_usb", "rate=16000", "channels=1",
              "format=s16le"])
    usb_module = desk.run(["pactl", "load-module", "module-remap-source", "master=feed_usb.monitor",
                           f"source_name={USB_SOURCE}", "channels=1",
                           f"source_properties=\"device.description='{USB_DESCRIPTION}' device.bus=usb\""]
                          ).stdout.strip()

    config = os.path.join(desk.work, "config-truth")
    os.makedirs(os.path.join(config, "zelvo"))
    settings = os.path.join(config, "zelvo", "settings.json")
    # A first run with the phrase already there and the notification switch on.
    write_json(settings, {"wakePhrases": [PHRASE], "callNotifications": True})
    devices = os.path.join(desk.work, "devices-truth.json")
    write_json(devices, {"devices": []})  # nothing paired: tolvane's exit 2
    layout = probe_layout(desk, "en")
    speech = desk.make_speech()

    def stored():
        try:
            with open(settings) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    app = desk.start("zelvo-truth", [os.path.join(BINARY_DIR, "bin", "zelvo-e2e-en")],
                     env=dict(bus_env, XDG_CONFIG_HOME=config, TOLVANE_DEVICES=devices))
    icon = tray_icon(desk)
    panel = wait_for("the panel to open on first run", lambda: panel_shown(desk), 20)
    # 1: no AirPods paired: the setup completes silently, and the row says so with no mode selected.
    wait_for("the setup to complete without AirPods", lambda: stored().get("permissionSetupComplete") is True, 20)
    time.sleep(0.5)
    desk.screenshot("e2e-no-airpods-paired-en.png", folder=SOURCE_ARTIFACTS)

    # 6: the first panel after the setup lists the USB microphone at once; it is chosen from the list.
    desk.click(*centre(panel, layout["main"]["microphonePicker"]))
    time.sleep(0.4)
    desk.screenshot("e2e-microphones-first-panel-en.png", folder=SOURCE_ARTIFACTS)
    desk.run(["xdotool", "key", "Down", "Return"])
    wait_for("the USB microphone to be chosen from the first panel",
             lambda: stored().get("microphoneSource") == USB_SOURCE, 10)
    if stored().get("microphoneDescription") != USB_DESCRIPTION:
        raise Failure(f"the choice's description was not kept: {stored()}")

    # 3: a repeated phrase is refused next to the field; the icon shows no red dot, then or after
    # the panel closes.
    desk.click(*centre(panel, layout["main"]["phraseField"]))
    desk.run(["xdotool", "type", "--delay", "40", PHRASE.lower()])
    desk.run(["xdotool", "key", "Return"])
    time.sleep(0.4)
    desk.screenshot("e2e-refused-phrase-en.png", folder=SOURCE_ARTIFACTS)
    blue, red = icon_colours(desk, icon)
    if red:
        raise Failure(f"a refused phrase put the attention dot on the tray icon ({red} red pixels)")
    desk.click(300, 900)
    wait_for("the panel to close", lambda: not panel_shown(desk), 10)
    time.sleep(0.3)
    if icon_colours(desk, icon)[1]:
        raise Failure("the attention dot came after the panel closed")

    # 2: detection off, said by the tooltip (the text itself is read in the StatusNotifierItem walk).
    desk.run(["xdotool", "mousemove", "--sync", str(icon["x"] + icon["width"] // 2),
              str(icon["y"] + icon["height"] // 2)])
    time.sleep(1.5)
    desk.screenshot("e2e-tooltip-detection-off-en.png", folder=SOURCE_ARTIFACTS)

    # 1: the AirPods appear while the panel is open: its re-read selects their mode.
    desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2)
    panel = wait_for("the panel", lambda: panel_shown(desk), 10)
    time.sleep(1.0)  # the read on opening still finds nothing
    write_json(devices, TRANSPARENCY_DEVICES)
    wait_for("the open panel to pick up the AirPods", lambda: stored().get("selectedMode") == "transparency", 8)
    time.sleep(0.3)
    desk.screenshot("e2e-airpods-appeared-en.png", folder=SOURCE_ARTIFACTS)
    # 3: a key pressed alone while recording is refused beside the shortcut, without the red dot.
    desk.click(*centre(panel, layout["main"]["recordShortcutButton"]))
    time.sleep(0.3)
    desk.run(["xdotool", "key", "k"])
    time.sleep(0.4)
    desk.screenshot("e2e-refused-key-en.png", folder=SOURCE_ARTIFACTS)
    if icon_colours(desk, icon)[1]:
        raise Failure("a key pressed alone put the attention dot on the tray icon")
    desk.run(["xdotool", "key", "Escape"])
    time.sleep(0.3)
    if not panel_shown(desk):
        raise Failure("Escape while recording closed the panel")

    # 3: listening, the icon is blue; with the chosen microphone unplugged it listens on the
    # automatic one, still blue and without the dot, and the row names the choice as unplugged.
    desk.click(*centre(panel, layout["main"]["detectionSwitch"]))
    wait_for("detection to listen on the chosen microphone", lambda: recording_sources(desk) == {USB_SOURCE}, 10)
    time.sleep(0.3)
    blue, red = icon_colours(desk, icon)
    if blue < 20 or red:
        raise Failure(f"listening, the icon has {blue} blue and {red} red pixels")
    desk.run(["pactl", "unload-module", usb_module])
    wait_for("detection to move to the built-in microphone",
             lambda: recording_sources(desk) == {"alsa_input.pci-0000_00_1f.3.analog-stereo"}, 10)
    time.sleep(0.8)
    desk.screenshot("e2e-microphone-unplugged-en.png", folder=SOURCE_ARTIFACTS)
    blue, red = icon_colours(desk, icon)
    if blue < 20 or red:
        raise Failure(f"listening on the automatic microphone, the icon has {blue} blue and {red} red pixels")
    if stored().get("microphoneSource") != USB_SOURCE:
        raise Failure("the unplugged choice was not kept")
    desk.click(300, 900)
    wait_for("the panel to close", lambda: not panel_shown(desk), 10)

    # 8: a call: the notice, a desktop notification, and a line in the recent calls.
    player = desk.start("paplay-truth", ["paplay", "--device=feed_builtin", speech])

    def notified():
        calls = desk.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                          "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetCalls"],
                         env=bus_env, check=False).stdout
        return calls if "Someone called you, James!" in calls else None
    calls = wait_for("the call in the notification server", notified, 20)
    if '"Zelvo"' not in calls or "James called at " not in calls:
        raise Failure(f"the notification reads {calls}")
    desk.stop(player)
    wait_for("the notice to go", lambda: not notice_window(desk)["mapped"], 10)
    desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2, button=3)
    wait_for("the tray menu", lambda: menu_window(desk), 10)
    time.sleep(0.3)
    desk.screenshot("e2e-tray-recent-calls-en.png", folder=SOURCE_ARTIFACTS)
    desk.run(["xdotool", "key", "Escape"])
    wait_for("the tray menu to close", lambda: not menu_window(desk), 10)
    desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2)
    wait_for("the panel", lambda: panel_shown(desk), 10)
    desk.run(["xdotool", "key", "ctrl+End"])  # the recent calls sit low in the panel
    time.sleep(0.4)
    desk.screenshot("e2e-recent-calls-en.png", folder=SOURCE_ARTIFACTS)

    app.send_signal(signal.SIGTERM)
    try:
        code = app.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("SIGTERM did not end the app")
    if code != 0:
        raise Failure(f"the app ended with {code} on SIGTERM")


def korean_walk(desk):
    """The Korean build with the finished setup: nothing opens by itself; the icon opens the
    main controls, Escape closes them; Quit ends the app."""
    devices = os.path.join(desk.work, "devices.json")
    layout = probe_layout(desk, "ko")
    app = desk.start("zelvo-ko", [os.path.join(BINARY_DIR, "bin", "zelvo-e2e-ko")],
                     env=dict(desk.env, TOLVANE_DEVICES=devices))
    icon = tray_icon(desk)
    time.sleep(0.8)
    if panel_shown(desk):
        raise Failure("the panel opened by itself although the setup is complete")
    desk.click(icon["x"] + icon["width"] / 2, icon["y"] + icon["height"] / 2)
    panel = wait_for("the panel", lambda: panel_shown(desk), 10)
    time.sleep(0.3)
    desk.screenshot("e2e-main-ko.png")
    # Escape closes it: the panel has the keyboard focus without holding the keyboard.
    desk.run(["xdotool", "key", "Escape"])
    wait_for("the panel to close on Escape", lambda: not panel_shown(desk), 10)
    # A second Zelvo for the same user says the first is running, has it open its panel, and
    # exits 0: the start was handed over.
    second = desk.run([os.path.join(BINARY_DIR, "bin", "zelvo-e2e-ko")], check=False,
                      env=dict(desk.env, TOLVANE_DEVICES=devices))
    if second.returncode != 0 or "이미 실행 중" not in second.stderr:  # "is already running"
        raise Failure(f"a second instance gave {second.returncode}: {second.stderr.strip()}")
    panel = wait_for("the panel to open for the second start", lambda: panel_shown(desk), 10)
    # Left of the button's centre: inside it also when the Korean texts make the panel scroll and
    # its scroll bar takes the right edge (about 15 px).
    desk.click(*centre(panel, layout["main"]["quitButton"], dx=layout["main"]["quitButton"][2] / 2 - 8))
    try:
        code = app.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("Quit did not end the app")
    if code != 0:
        raise Failure(f"the app ended with {code} after Quit")


SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={socket}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


def start_session_bus(desk):
    """A private session bus with the mock StatusNotifierWatcher host and GlobalShortcuts portal;
    returns its address and the file where the mock logs the calls it gets."""
    socket = os.path.join(desk.work, "session-bus.sock")
    config = os.path.join(desk.work, "session-bus.conf")
    calls = os.path.join(desk.work, "bus-calls.log")
    with open(config, "w") as f:
        f.write(SESSION_BUS_CONFIG.format(socket=socket))
    desk.start("session-bus", ["dbus-daemon", "--config-file=" + config, "--nofork"])
    wait_for("the session bus", lambda: os.path.exists(socket), 10)
    address = "unix:path=" + socket
    desk.start("bus-mock", ["/usr/bin/python3", BUS_MOCK, "--log", calls],
               env=dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address))
    wait_for("the mock tray host and portal",
             lambda: "ready" in open(os.path.join(desk.work, "bus-mock.log"), errors="replace").read(), 15)
    return address, calls


def start_accessibility_bus(desk, address):
    """The accessibility bus of the private session (at-spi-bus-launcher starts its own bus daemon,
    and the registry on it), as a desktop session starts it for a screen reader."""
    env = dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address)
    desk.start("at-spi-bus", [ATSPI_BUS_LAUNCHER, "--launch-immediately"], env=env)

    def bus_address():
        r = desk.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                      "org.a11y.Bus.GetAddress"], check=False, env=env)
        m = re.search(r'string "([^"]+)"', r.stdout)
        return m.group(1) if r.returncode == 0 and m else None
    return wait_for("the accessibility bus", bus_address, 15)


def accessibility_tree(desk, address):
    """The running Zelvo as a screen reader sees it over AT-SPI (tests/e2e/atspi_tree.py)."""
    r = desk.run(["/usr/bin/python3", ATSPI_TREE], check=False, timeout=30,
                 env=dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address))
    if r.returncode != 0:
        raise Failure(f"reading the accessibility tree failed: {r.stderr.strip()[-800:]}")
    return json.loads(r.stdout)


def elements(node):
    yield node
    for child in node["children"]:
        yield from elements(child)


def check_panel_tree(desk, address):
    """The open panel over AT-SPI: a showing window with every control named (and the ones whose
    name says too little described), the modes a radio group with one checked, the microphone list
    named by its label and the shortcut a focusable element that reads its keys. Returns the
    panel's elements by name."""
    def panel():
        for app in accessibility_tree(desk, address):
            for node in app["children"]:
                if node["name"] == "Zelvo" and "showing" in node["states"] and \
                        any(e["role"] == "radio button" for e in elements(node)):
                    return node
        return None
    window = wait_for("the panel in the accessibility tree", panel, 15, interval=0.5)
    shown = [e for e in elements(window) if "showing" in e["states"]]
    log("accessibility tree: " + "; ".join(f"{e['role']} \"{e['name']}\"" for e in shown))
    controls = ("push button", "check box", "radio button", "combo box", "text")
    found = {}
    for name, role in {"Quit": "push button", "Call Detection": "check box", "Microphone": "combo box",
                       "Call Phrases": "text", "Remove call phrase: James": "push button",
                       "ANC": "radio button", "Transparency": "radio button", "Off": "radio button",
                       "Shortcut: Ctrl+Alt+K": "label", "Record": "push button", "Clear": "push button"}.items():
        match = [e for e in shown if e["name"] == name and e["role"] == role]
        if not match:
            raise Failure(f"the panel shows no {role} named {name!r} over AT-SPI")
        found[name] = match[0]
    for name in ("Quit", "Call Detection", "Microphone", "Call Phrases", "ANC", "Shortcut: Ctrl+Alt+K",
                 "Record", "Clear"):
        if not found[name]["description"]:
            raise Failure(f"{name!r} has no description over AT-SPI")
    checked = [n for n in ("ANC", "Transparency", "Off") if "checked" in found[n]["states"]]
    if len(checked) != 1:
        raise Failure(f"the modes checked over AT-SPI: {checked}")
    if "focusable" not in found["Shortcut: Ctrl+Alt+K"]["states"]:
        raise Failure("the shortcut cannot take the keyboard focus")
    unnamed = [e["role"] for e in shown if e["role"] in controls and not e["name"]]
    if unnamed:
        raise Failure(f"controls without a name over AT-SPI: {unnamed}")
    return found


def bus_calls(path, name):
    try:
        with open(path) as f:
            return [c for c in (json.loads(line) for line in f if line.strip()) if c.get("call") == name]
    except (OSError, ValueError):
        return []


def tray_metadata(desk, address, picture):
    """What a StatusNotifierItem host reads of the item (Title, IconName, Status, ToolTip, the sizes of
    IconPixmap and AttentionIconPixmap), read over the private session bus; the largest pixmap and
    the texts go into a picture in tests/artifacts for a person to look at."""
    import dbus  # the system python's, as the bus mock uses
    bus = dbus.bus.BusConnection(address)
    watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", introspect=False)
    items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                        dbus_interface="org.freedesktop.DBus.Properties")
    name, _, path = str(items[-1]).partition("/")
    item = bus.get_object(name, "/" + path, introspect=False)
    props = item.GetAll("org.kde.StatusNotifierItem", dbus_interface="org.freedesktop.DBus.Properties")
    tip = props.get("ToolTip", ("", [], "", ""))
    meta = {"Title": str(props.get("Title", "")), "IconName": str(props.get("IconName", "")),
            "Status": str(props.get("Status", "")), "Menu": str(props.get("Menu", "")),
            "ToolTipTitle": str(tip[2]), "ToolTipText": str(tip[3]),
            "IconPixmap": [(int(w), int(h)) for w, h, _ in props.get("IconPixmap", [])],
            "AttentionIconPixmap": [(int(w), int(h)) for w, h, _ in props.get("AttentionIconPixmap", [])]}
    bus.close()
    pixmaps = sorted(props.get("IconPixmap", []), key=lambda p: int(p[0]))
    if pixmaps:
        width, height, argb = pixmaps[-1]
        raw = os.path.join(desk.work, "icon.rgba")
        argb = bytes(argb)
        with open(raw, "wb") as f:  # network-order ARGB, as ImageMagick reads RGBA
            f.write(bytes(v for i in range(0, len(argb), 4) for v in (argb[i + 1], argb[i + 2], argb[i + 3], argb[i])))
        os.makedirs(SOURCE_ARTIFACTS, exist_ok=True)
        text = "\n".join(f"{k}: {meta[k]}" for k in ("Title", "IconName", "Status", "ToolTipTitle", "ToolTipText"))
        icon_png = os.path.join(desk.work, "icon.png")
        desk.run(["convert", "-size", f"{int(width)}x{int(height)}", "-depth", "8", f"RGBA:{raw}", icon_png])
        desk.run(["convert", "-background", "white", "(", icon_png, "-scale", "200%", ")",
                  "(", "-pointsize", "14", "label:" + text, ")", "-gravity", "center", "+append",
                  os.path.join(SOURCE_ARTIFACTS, picture)])
    log(f"tray metadata {meta}")
    return meta


def status_notifier_walk(desk):
    """The English build under a StatusNotifierItem host (as KDE Plasma, GNOME's AppIndicator
    extension and waybar have) with the desktop portal's global shortcuts: the host's Activate
    opens the panel at the pointer, its ContextMenu the menu there; the shortcut is bound through
    the portal and its Activated switches the AirPods."""
    address, calls = start_session_bus(desk)
    start_accessibility_bus(desk, address)
    config = os.path.join(desk.work, "config-sni")
    os.makedirs(os.path.join(config, "zelvo"))
    write_json(os.path.join(config, "zelvo", "settings.json"), {
        "permissionSetupComplete": True, "wakePhrases": [PHRASE], "selectedMode": "anc",
        "hotKeyKeyCode": 45, "hotKeyModifiers": 0x1000 | 0x800, "hotKeyDisplayKey": "K"})
    devices = os.path.join(desk.work, "devices-sni.json")
    write_json(devices, GOOD_DEVICES)
    env = dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address, XDG_CONFIG_HOME=config, TOLVANE_DEVICES=devices,
               XKB_DEFAULT_LAYOUT="us", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    binary = os.path.join(BINARY_DIR, "bin", "zelvo-e2e-en")

    # The notice preview shows the notice once and ends when it has faded.
    began = time.monotonic()
    preview = desk.run([binary], check=False, timeout=15, env=dict(env, ZELVO_PREVIEW_CALL_HUD="1"))
    took = time.monotonic() - began
    log(f"the preview ended after {took:.1f} s with {preview.returncode}")
    if preview.returncode != 0 or not 2.9 <= took <= 8:
        raise Failure(f"the preview ended after {took:.1f} s with {preview.returncode}: {preview.stderr.strip()}")

    def control(method, *args):
        r = desk.run(["dbus-send", "--session", "--print-reply", "--dest=org.zelvo.TestControl", "/control",
                      f"org.zelvo.TestControl.{method}", *args], env=env)
        return r.stdout

    def stored_mode():
        try:
            with open(os.path.join(config, "zelvo", "settings.json")) as f:
                return json.load(f).get("selectedMode")
        except (OSError, ValueError):
            return None

    def move(x, y):
        if f"x:{x} y:{y} " not in desk.run(["xdotool", "getmouselocation"]).stdout:
            desk.run(["xdotool", "mousemove", "--sync", str(x), str(y)])

    app = desk.start("zelvo-sni", [binary], env=env)
    wait_for("the tray icon to register with the host", lambda: bus_calls(calls, "RegisterStatusNotifierItem"), 15)
    binds = wait_for("the shortcut to be bound through the portal", lambda: bus_calls(calls, "BindShortcuts"), 15)
    shortcut_id, props = binds[-1]["shortcuts"][0]
    log(f"portal binding {shortcut_id} {props}")
    if props.get("preferred_trigger") != "CTRL+ALT+k" or not props.get("description"):
        raise Failure(f"the portal was asked for {props}")
    tip = control("ItemProperty", "string:ToolTip")
    if "call detection is off" not in tip or "Switch it on" not in tip:
        raise Failure(f"the tray tooltip reads {tip}")
    # The item names itself and its theme icon, draws its state in pixmaps, and is Active.
    meta = wait_for("the item's own metadata",
                    lambda: (lambda m: m if m["Title"] == "Zelvo" else None)(
                        tray_metadata(desk, address, "tray-metadata-sni-en.png")), 10)
    if meta["IconName"] != "zelvo" or meta["Status"] != "Active" or meta["ToolTipTitle"] != "Zelvo" or \
            (64, 64) not in meta["IconPixmap"] or (64, 64) not in meta["AttentionIconPixmap"] or \
            meta["Menu"] != "/MenuBar" or "call detection is off" not in meta["ToolTipText"]:
        raise Failure(f"the item reads {meta}")

    # The portal reports the shortcut: the AirPods go to Transparency, and back on the next one.
    # (Before the panel opens: opening it reads the AirPods' mode, and a press while a helper
    # runs is dropped.)
    for expected in ("transparency", "anc"):
        if "boolean true" not in control("EmitActivated", f"string:{shortcut_id}"):
            raise Failure("the portal has no session with the shortcut")
        wait_for(f"the portal's Activated to switch the AirPods to {expected}",
                 lambda: current_mode(desk, devices) == expected and stored_mode() == expected, 10)

    # Activate: the panel opens at the pointer (no icon geometry to go by), on the screen.
    move(1200, 500)
    control("ActivateItem", "int32:1200", "int32:500")
    panel = wait_for("the panel to open at the pointer", lambda: panel_shown(desk), 10)
    log(f"panel at {panel}")
    if abs(panel["x"] + panel["width"] / 2 - 1200) > 2 or not 500 <= panel["y"] <= 512:
        raise Failure(f"the panel {panel} did not open at the pointer (1200, 500)")

    # A screen reader explores the open panel over AT-SPI.
    found = check_panel_tree(desk, address)
    desk.screenshot("e2e-panel-accessible-en.png", folder=SOURCE_ARTIFACTS)

    # From the keyboard: a phrase removed with the mouse comes back with Ctrl+Z although the focus is
    # in the phrase field; Delete on the focused remove button removes it, keypad Enter on the focused
    # Undo brings it back.
    def stored_phrases():
        try:
            with open(os.path.join(config, "zelvo", "settings.json")) as f:
                return json.load(f).get("wakePhrases")
        except (OSError, ValueError):
            return None
    x, y, w, h = found["Call Phrases"]["box"]
    desk.click(x + w / 2, y + h / 2)  # the field has the focus, as on opening
    x, y, w, h = found["Remove call phrase: James"]["box"]
    desk.click(x + w / 2, y + h / 2)
    wait_for("the phrase removed by a click", lambda: stored_phrases() == [], 10)
    desk.run(["xdotool", "key", "ctrl+z"])
    wait_for("Ctrl+Z in the phrase field to bring the phrase back", lambda: stored_phrases() == [PHRASE], 10)
    # Undo gave the focus to the phrase's remove button.
    desk.run(["xdotool", "key", "Delete"])
    wait_for("Delete on the focused phrase to remove it", lambda: stored_phrases() == [], 10)
    desk.run(["xdotool", "key", "KP_Enter"])
    wait_for("keypad Enter on the focused Undo to bring it back", lambda: stored_phrases() == [PHRASE], 10)
    if not panel_shown(desk):
        raise Failure("the panel closed during the keyboard steps")
    control("ActivateItem", "int32:1200", "int32:500")
    wait_for("the panel to close on the next Activate", lambda: not panel_shown(desk), 10)

    # ContextMenu in the bottom-right corner: the menu opens by the pointer, kept on the screen.
    move(1910, 1075)
    control("ContextMenuItem", "int32:1910", "int32:1075")
    menu = wait_for("the menu from ContextMenu", lambda: menu_window(desk), 10)
    log(f"menu at {menu}")
    if menu["x"] + menu["width"] > 1920 or menu["y"] + menu["height"] > 1080 or \
            abs(menu["x"] + menu["width"] - 1910) > 12 or abs(menu["y"] + menu["height"] - 1075) > 12:
        raise Failure(f"the menu {menu} is not by the pointer (1910, 1075) on the screen")
    time.sleep(0.2)
    desk.screenshot("e2e-tray-menu-sni-en.png", folder=SOURCE_ARTIFACTS)
    desk.run(["xdotool", "key", "Escape"])
    wait_for("the menu to close", lambda: not menu_window(desk), 10)

    # A host that draws the menu itself reads it over com.canonical.dbusmenu: its Call Detection
    # entry switches detection on, as the tooltip then says.
    if "boolean true" not in control("ClickMenuItem", "string:Call Detection"):
        raise Failure("the exported menu has no Call Detection entry")
    wait_for("the exported menu to switch detection on",
             lambda: "listening for your call phrases" in control("ItemProperty", "string:ToolTip"), 10)

    # A devices file that cannot be read (a folder in its place): the helper reports Bluetooth as
    # unavailable, and the banner and the tray tooltip say so instead of "not connected".
    os.remove(devices)
    os.mkdir(devices)
    if "boolean true" not in control("EmitActivated", f"string:{shortcut_id}"):
        raise Failure("the portal has no session with the shortcut")
    banner = "Bluetooth is unavailable: Could not load simulated devices from"

    def tooltip_names_bluetooth():
        tip = control("ItemProperty", "string:ToolTip")
        return tip if banner in tip and "needs your attention" in tip else None
    tip = wait_for("the tooltip to name the Bluetooth cause", tooltip_names_bluetooth, 10)
    if "not connected" in tip:
        raise Failure(f"the tooltip blames the connection: {tip}")
    # The red dot is on: the item asks for attention.
    meta = tray_metadata(desk, address, "tray-metadata-attention-sni-en.png")
    if meta["Status"] != "NeedsAttention" or meta["Title"] != "Zelvo":
        raise Failure(f"with an error the item reads {meta}")
    move(1200, 300)
    control("ActivateItem", "int32:1200", "int32:300")
    wait_for("the panel with the banner", lambda: panel_shown(desk), 10)
    time.sleep(0.3)
    desk.screenshot("e2e-bluetooth-unavailable-en.png")

    app.send_signal(signal.SIGTERM)
    try:
        code = app.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("SIGTERM did not end the app")
    if code != 0:
        raise Failure(f"the app ended with {code} on SIGTERM")


def main():
    for tool in ("Xvfb", "openbox", "xcompmgr", "trayer", "xdotool", "xwininfo", "xprop", "xev", "import",
                 "pulseaudio", "pactl", "paplay", "flite", "sox", "dbus-daemon", "dbus-send"):
        if not shutil.which(tool):
            print(f"missing {tool}: run scripts/install-deps.sh --test", file=sys.stderr)
            return 1
    if not os.path.exists(ATSPI_BUS_LAUNCHER) or \
            subprocess.run(["/usr/bin/python3", "-c", "import pyatspi"], capture_output=True).returncode != 0:
        print("missing at-spi2-core or python3-pyatspi: run scripts/install-deps.sh --test", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="zelvo-e2e-")
    desk = Desktop(work)
    ok = False
    try:
        desk.start_x()
        desk.start_pulse()
        english_walk(desk)
        truth_walk(desk)
        korean_walk(desk)
        status_notifier_walk(desk)
        ok = True
        log("passed")
    except Failure as e:
        log(f"FAILED: {e}")
        try:
            desk.screenshot("e2e-failure.png")
        except Exception:  # the screenshot is a courtesy; the failure is what matters
            pass
    finally:
        desk.stop_all()
        if not ok:
            for name in ("zelvo-en", "zelvo-truth", "notifications", "zelvo-ko", "zelvo-sni", "bus-mock",
                         "pulseaudio", "trayer"):
                path = os.path.join(work, f"{name}.log")
                if os.path.exists(path):
                    print(f"---- {name}.log", file=sys.stderr)
                    print(open(path, errors="replace").read()[-4000:], file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
