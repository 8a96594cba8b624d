#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Start-to-exit time of `tolvane current-mode`, and of a real switch (`tolvane transparency` and
`tolvane anc` in turn), median of many runs, on both backends.

  bench/tolvane/tolvane_bench.py [BUILD_DIR] [--runs N] [--switch-runs N]

Simulated backend: a device file (TOLVANE_DEVICES). BlueZ backend: a private dbus-daemon,
python-dbusmock's bluez5 template and the simulated AirPods of tests/helper (which confirm every
change over AAP), all started here and stopped by PID. Prints one line per measure and backend with
the median, the quartiles and the target.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ADDRESS = "AA:BB:CC:DD:EE:01"
DEVICES = """{"devices": [{"name": "AirPods Pro", "address": "%s", "connected": true,
  "members": {"isANCSupported": true, "isTransparencySupported": true, "listeningMode": 2,
    "peer": {"class": "SimulatedPeer", "members": {"listeningMode": 2, "setListeningMode:": "ok"}}}}]}
""" % ADDRESS


def measure(tolvane, env, runs, expect):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run([tolvane, "current-mode"], env=env, capture_output=True, text=True)
        times.append((time.perf_counter() - start) * 1000)
        if result.returncode != 0 or result.stdout != expect:
            sys.exit("unexpected run: %d %r %r" % (result.returncode, result.stdout, result.stderr))
    quartiles = statistics.quantiles(times, n=4)
    return statistics.median(times), quartiles[0], quartiles[2]


def measure_switch(tolvane, env, runs):
    """A real switch each run: transparency and anc in turn."""
    times = []
    for i in range(runs):
        mode = "transparency" if i % 2 == 0 else "anc"
        start = time.perf_counter()
        result = subprocess.run([tolvane, mode], env=env, capture_output=True, text=True)
        times.append((time.perf_counter() - start) * 1000)
        if result.returncode != 0 or "After:  " not in result.stdout or "Already in" in result.stdout:
            sys.exit("unexpected switch: %d %r %r" % (result.returncode, result.stdout, result.stderr))
    quartiles = statistics.quantiles(times, n=4)
    return statistics.median(times), quartiles[0], quartiles[2]


def report_switch(tolvane, env, runs, backend):
    if runs > 1:
        median, q1, q3 = measure_switch(tolvane, env, runs)
        print("%s, switch: median %.1f ms (quartiles %.1f-%.1f), %d runs" % (backend, median, q1, q3, runs))


def wait_for(predicate, what, seconds=15):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.02)


def bluez_env(work, base_env):
    bus = os.path.join(work, "bus.sock")
    with open(os.path.join(work, "bus.conf"), "w") as f:
        f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
                '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                '<busconfig><type>system</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>'
                '<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/>'
                '<allow own="*"/></policy></busconfig>\n' % bus)
    env = dict(base_env, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + bus, TOLVANE_AAP_SOCKET_DIR=work)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("TOLVANE_DEVICES", None)
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--switch-runs", type=int, default=20)
    args = parser.parse_args()
    tolvane = os.path.join(os.path.abspath(args.build), "libexec", "zelvo", "tolvane")
    if not os.access(tolvane, os.X_OK):
        sys.exit("no tolvane at " + tolvane + "; build it first")

    work = tempfile.mkdtemp(prefix="tolvane-bench-")
    children = []
    log = open(os.path.join(work, "servers.log"), "w")
    try:
        devices = os.path.join(work, "devices.json")
        with open(devices, "w") as f:
            f.write(DEVICES)
        env = dict(os.environ, TOLVANE_DEVICES=devices)
        median, q1, q3 = measure(tolvane, env, args.runs, "anc\n")
        print("simulated backend: median %.2f ms (quartiles %.2f-%.2f), %d runs, target <= 15 ms"
              % (median, q1, q3, args.runs))
        report_switch(tolvane, env, args.switch_runs, "simulated backend")
        with open(devices, "w") as f:
            f.write(DEVICES)

        env = bluez_env(work, os.environ)
        bus_address = env["DBUS_SYSTEM_BUS_ADDRESS"]
        children.append(subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(work, "bus.conf"),
                                          "--nofork"], stdout=log, stderr=log))
        wait_for(lambda: os.path.exists(os.path.join(work, "bus.sock")), "dbus-daemon")
        children.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"],
                                         env=env, stdout=log, stderr=log))
        send = ["dbus-send", "--bus=" + bus_address, "--print-reply", "--reply-timeout=5000", "--dest=org.bluez", "/"]
        wait_for(lambda: subprocess.run(send + ["org.freedesktop.DBus.Peer.Ping"], capture_output=True).returncode == 0,
                 "the BlueZ mock")
        for call in (["AddAdapter", "string:hci0", "string:host"],
                     ["AddDevice", "string:hci0", "string:" + ADDRESS, "string:AirPods Pro"],
                     ["PairDevice", "string:hci0", "string:" + ADDRESS, "int32:2360344"],
                     ["ConnectDevice", "string:hci0", "string:" + ADDRESS]):
            subprocess.run(send + ["org.bluez.Mock." + call[0]] + call[1:], check=True, capture_output=True)
        ready = os.path.join(work, "aap.ready")
        children.append(subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests", "helper", "fake_airpods.py"),
                                          "--socket", os.path.join(work, ADDRESS), "--ready", ready],
                                         stdout=log, stderr=log))
        wait_for(lambda: os.path.exists(ready), "the simulated AirPods")
        median, q1, q3 = measure(tolvane, env, args.runs, "anc\n")
        print("BlueZ mock + simulated AirPods: median %.2f ms (quartiles %.2f-%.2f), %d runs, target <= 60 ms"
              % (median, q1, q3, args.runs))
        report_switch(tolvane, env, args.switch_runs, "BlueZ mock + simulated AirPods")
    finally:
        for child in reversed(children):
            child.terminate()
            child.wait()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
