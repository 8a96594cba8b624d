#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Desktop figures on a private X server (Xvfb + openbox + xcompmgr + trayer).

1. call_notice_bench: from the model's success to the call notice exposed on screen.
2. The tray app's idle CPU with detection off: utime + stime of a running `zelvo` (setup done,
   one phrase, panel closed) over a window of seconds, as a share of one core.

usage: bench/ui/desktop_bench.py BUILD_DIR [--idle-seconds N] [--runs N]
Every process is started here and stopped here, by its PID.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def start(procs, args, env, log, **kw):
    proc = subprocess.Popen(args, env=env, stdout=open(log, "wb"), stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, **kw)
    procs.append(proc)
    return proc


def start_x(procs, env, work):
    read_fd, write_fd = os.pipe()
    start(procs, ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
          env, os.path.join(work, "xvfb.log"), pass_fds=(write_fd,))
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            sys.exit("Xvfb ended before reporting its display")
        number += chunk
    os.close(read_fd)
    env["DISPLAY"] = ":" + number.decode().strip()
    start(procs, ["openbox", "--sm-disable"], env, os.path.join(work, "openbox.log"))
    start(procs, ["xcompmgr"], env, os.path.join(work, "xcompmgr.log"))
    start(procs, ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                  "--height", "28", "--SetDockType", "true", "--SetPartialStrut", "true"],
          env, os.path.join(work, "trayer.log"))
    time.sleep(1.0)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--idle-seconds", type=float, default=30.0)
    parser.add_argument("--runs", type=int, default=5, help="repetitions of the latency benchmark")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="zelvo-desktop-bench-")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM")}
    env.update(XDG_RUNTIME_DIR=runtime, HOME=os.path.join(work, "home"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "zelvo"))
    procs = []
    try:
        start_x(procs, env, work)

        medians = []
        for run in range(args.runs):
            r = subprocess.run([os.path.join(build, "bench", "call_notice_bench"), "--benchmark_format=json"],
                               env=dict(env, QT_QPA_PLATFORM="xcb"), capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                sys.exit(f"call_notice_bench failed: {r.stderr}")
            result = json.loads(r.stdout)["benchmarks"][0]
            medians.append(result["median_ms"])
            print(f"run {run + 1}: success -> notice exposed median {result['median_ms']:.2f} ms, "
                  f"p90 {result['p90_ms']:.2f} ms, max {result['max_ms']:.2f} ms (40 calls)")
        print(f"success -> notice exposed: median of run medians {statistics.median(medians):.2f} ms")

        with open(os.path.join(env["XDG_CONFIG_HOME"], "zelvo", "settings.json"), "w") as f:
            json.dump({"permissionSetupComplete": True, "wakePhrases": ["James"], "selectedMode": "anc"}, f)
        app = start(procs, [os.path.join(build, "bin", "zelvo")], env, os.path.join(work, "zelvo.log"))
        time.sleep(3.0)  # start-up
        if app.poll() is not None:
            sys.exit("zelvo ended: " + open(os.path.join(work, "zelvo.log")).read())
        began_cpu, began = cpu_seconds(app.pid), time.monotonic()
        time.sleep(args.idle_seconds)
        used, elapsed = cpu_seconds(app.pid) - began_cpu, time.monotonic() - began
        with open(f"/proc/{app.pid}/status") as f:
            rss = next(line.split()[1] for line in f if line.startswith("VmRSS:"))
        print(f"idle CPU, detection off: {used:.3f} CPU-s in {elapsed:.1f} s = {100 * used / elapsed:.3f}% "
              f"of a core; RSS {int(rss) / 1024:.1f} MiB")
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
