#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The tray app where its folders are not what a session gives: no runtime folder, a runtime
folder anyone may write to, a full file system (a small tmpfs, mounted here; that needs root),
and an X display without a session bus. Each run: Zelvo starts, a second start is refused (and
hands over when it can), SIGTERM ends the first. It must not crash, must keep the settings it
found, must say which feature it turned off, and must leave no process of its own behind."""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

BINARY_DIR = os.environ["ZELVO_BINARY_DIR"]
ZELVO = os.path.join(BINARY_DIR, "bin", "zelvo")
SKIPPED = 77
SETTINGS = {"wakePhrases": ["Ann", "민수"], "selectedMode": "normal", "futureKey": {"kept": [1, 2]}}
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation fault")


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def base_environment(home):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), QT_QPA_PLATFORM="offscreen",
               TMPDIR=home, TOLVANE_DEVICES=os.path.join(home, "no-devices.json"))
    return env


def write_settings(home):
    folder = os.path.join(home, "config", "zelvo")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "settings.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(SETTINGS, out, ensure_ascii=False)
    with open(os.path.join(home, "no-devices.json"), "w", encoding="utf-8") as out:
        out.write('{"devices": []}')
    return path


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def processes_with_home(home, names):
    """(pid, name) of the processes called one of names whose environment holds HOME=home."""
    found = []
    mark = b"HOME=" + home.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry, "rb") as f:
                name = f.read().decode(errors="replace").strip()
            if name not in names:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append((int(entry), name))
        except OSError:
            pass  # ended meanwhile, or not ours to read
    return found


def run_zelvo_once(name, home, env, settings_path, expect_lines, expect_unchanged_file,
                   second_code=1, while_running=None):
    """Starts Zelvo, lets the first start's setup run, starts it again, ends it with SIGTERM.
    The second start exits with second_code: 0 when it could hand over to the first, 1 when not."""
    before = open(settings_path, "rb").read()
    log_path = os.path.join(tempfile.gettempdir(), "zelvo-hostile-%s-%d.log" % (name, os.getpid()))
    with open(log_path, "w") as log:
        first = subprocess.Popen([ZELVO], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        # The first start opens the panel at once (no tray here) and runs the setup; Tolvane
        # finds no AirPods, so the setup completes and the flag is saved (or fails to be).
        if not wait_for(lambda: "no system tray is running" in read(log_path), 20):
            fail("%s: Zelvo did not come up:\n%s" % (name, read(log_path)))
        time.sleep(1.5)
        second = subprocess.run([ZELVO], env=env, capture_output=True, text=True, timeout=30)
        if second.returncode != second_code:
            fail("%s: the second start gave %d, not %d:\n%s" % (name, second.returncode, second_code,
                                                              second.stderr))
        if first.poll() is not None:
            fail("%s: Zelvo ended by itself (%s):\n%s" % (name, first.returncode, read(log_path)))
        if while_running:
            while_running()
        first.send_signal(signal.SIGTERM)
        status = first.wait(timeout=30)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    output = read(log_path) + second.stderr
    os.unlink(log_path)
    if status != 0:
        fail("%s: exit status %d after SIGTERM:\n%s" % (name, status, output))
    for mark in SANITIZER_MARKS:
        if mark in output:
            fail("%s: %s:\n%s" % (name, mark, output))
    for line in expect_lines:
        if line not in output:
            fail("%s: expected %r in:\n%s" % (name, line, output))
    # No data lost: what was stored is still there (the setup may have added its flag).
    after = open(settings_path, "rb").read()
    if expect_unchanged_file and after != before:
        fail("%s: settings.json changed on a full disk:\n%r" % (name, after))
    stored = json.loads(after.decode("utf-8"))
    if not expect_unchanged_file and "permissionSetupComplete" not in stored:
        fail("%s: the setup never saved its flag, so nothing was tried on the disk" % name)
    for key, value in SETTINGS.items():
        if stored.get(key) != value:
            fail("%s: %s is %r, was %r" % (name, key, stored.get(key), value))
    leftovers = [n for n in os.listdir(os.path.dirname(settings_path)) if n.startswith(".settings.json.")]
    if leftovers:
        fail("%s: temporary files left: %r" % (name, leftovers))
    print("ok: %s" % name, flush=True)
    return output


def runtime_unset():
    with tempfile.TemporaryDirectory() as home:
        settings = write_settings(home)
        env = base_environment(home)
        run_zelvo_once("runtime folder unset", home, env, settings,
                       ["XDG_RUNTIME_DIR is not set; starting Zelvo again will not open this panel",
                        "could not ask the running Zelvo to open its panel (XDG_RUNTIME_DIR is not set)"],
                       expect_unchanged_file=False)


def runtime_world_writable():
    with tempfile.TemporaryDirectory() as home:
        settings = write_settings(home)
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime)
        os.chmod(runtime, 0o777)  # and no sticky bit: anyone may replace what is in it
        env = base_environment(home)
        env["XDG_RUNTIME_DIR"] = runtime
        problem = "the runtime folder %s (XDG_RUNTIME_DIR) is not private: mode 0777 instead of 0700" % runtime
        run_zelvo_once("runtime folder world-writable", home, env, settings,
                       [problem + "; starting Zelvo again will not open this panel",
                        "could not ask the running Zelvo to open its panel (%s)" % problem],
                       expect_unchanged_file=False)
        # Nothing of Zelvo's was put where others could swap it, and the folder was left as it was.
        # (libpulse keeps its own client folder there once the microphones are listed, as after
        # every completed setup; that one is the sound server library's, not Zelvo's.)
        left = [n for n in os.listdir(runtime) if n != "pulse"]
        if left:
            fail("world-writable runtime folder: Zelvo left %r in it" % left)
        if stat.S_IMODE(os.stat(runtime).st_mode) != 0o777:
            fail("world-writable runtime folder: its mode was changed")


def full_disk():
    if os.geteuid() != 0:
        if os.environ.get("CI"):
            fail("a full file system needs a tmpfs mount, and that needs root")
        print("skipped: a full file system needs a tmpfs mount, and that needs root")
        return SKIPPED
    mount_point = tempfile.mkdtemp(prefix="zelvo-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", mount_point], check=True)
    try:
        settings = write_settings(mount_point)
        runtime = os.path.join(mount_point, "runtime")
        os.mkdir(runtime, 0o700)
        # Everything Zelvo writes lives on this file system: fill it to the last block.
        filler = os.open(os.path.join(mount_point, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(filler, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass  # ENOSPC: full
        finally:
            os.close(filler)
        env = base_environment(mount_point)
        env["XDG_RUNTIME_DIR"] = runtime
        run_zelvo_once("full file system", mount_point, env, settings, [], expect_unchanged_file=True,
                       second_code=0)
    finally:
        subprocess.run(["umount", "-l", mount_point], check=False)
        shutil.rmtree(mount_point, ignore_errors=True)
    return 0


def start_xvfb():
    """A private X server on a display number it picks itself: (process, ":N")."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
                               "1024x768x24"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.endswith(b"\n"):
        server.kill()
        server.wait()
        fail("Xvfb did not report its display")
    return server, ":" + number.decode().strip()


def no_session_bus():
    """On X11 with neither DBUS_SESSION_BUS_ADDRESS nor a user bus socket, libdbus would start a
    bus of its own (X11 autolaunch: dbus-launch and a dbus-daemon, which outlive the app). Zelvo
    starts none: its tray falls back to XEmbed and its shortcut to the X11 grab."""
    if shutil.which("Xvfb") is None:
        fail("Xvfb is missing (Debian package xvfb)")
    server, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory() as home:
            settings = write_settings(home)
            runtime = os.path.join(home, "runtime")
            os.mkdir(runtime, 0o700)  # private, and without a "bus" socket
            env = base_environment(home)
            for key in ("QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"):
                env.pop(key, None)
            env.update(DISPLAY=display, XDG_RUNTIME_DIR=runtime)
            names = ("dbus-launch", "dbus-daemon")

            def end_and_report(what, found):
                for pid, _ in found:
                    os.kill(pid, signal.SIGTERM)  # started in the test's own environment
                if found:
                    fail("no session bus: %s %r" % (what, found))

            def none_started():
                end_and_report("Zelvo started", processes_with_home(home, names))

            run_zelvo_once("no session bus", home, env, settings, [], expect_unchanged_file=False,
                           second_code=0, while_running=none_started)
            time.sleep(0.3)
            end_and_report("left behind", processes_with_home(home, names))
    finally:
        server.terminate()
        server.wait()


def main():
    if not os.access(ZELVO, os.X_OK):
        fail("no %s" % ZELVO)
    runtime_unset()
    runtime_world_writable()
    no_session_bus()
    return full_disk()


if __name__ == "__main__":
    sys.exit(main())
