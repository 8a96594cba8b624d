#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The listening process's cost: today's in-process listener beside the tray app's child process, on the
same calls played once into one virtual microphone, in one run.

    listener_process_bench.py ZELVO LISTENER_PROBE [--calls 8] [--idle 20] [--rounds 1]

A private PulseAudio daemon with a virtual built-in microphone. Two listeners record it at the same
time: `ZELVO listen` (the recogniser in the process that reports, as the tray app ran it before) and
LISTENER_PROBE (bench/detection/listener_probe.cpp: the app's side of the listening process, which runs
`ZELVO listen --report-to-parent` as its child and reads its JSON lines over the pipe). Both hear the
same sound, so the difference between their delays is what the process boundary costs.

Measured, for each: the delay from the end of each name to the line that reaches this script (median,
p90, and the mean difference per call between the two), CPU seconds per second while the microphone
hears only silence (`--idle` seconds before the calls), and the resident memory (VmRSS, and the peak
VmHWM) of every process: the in-process listener; the probe's parent and its child. Prints a Markdown
table.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import live_load_bench  # noqa: E402  (its calls, sentences and CPU readers)
from virtual_microphone import virtual_microphone  # noqa: E402


def memory_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Listener:
    """A process whose JSON lines are read, each with its arrival time."""

    def __init__(self, cmd, env):
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.child = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            item = json.loads(line)
            if "child" in item:
                self.child = item["child"]
            self.lines.append((time.monotonic(), item))

    def calls(self):
        return [(t, item["phrase"]) for t, item in self.lines if "phrase" in item]

    def stop(self):
        self.proc.stdin.close()  # the probe's end: it stops its child
        try:
            self.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(signal.SIGINT)  # zelvo listen's
            self.proc.wait(timeout=30)


def delays(calls, played):
    """For each call played, the delay to its first report of the phrase within 3 s of the name's end."""
    out = {}
    for k, (t0, phrase, name_end) in enumerate(played):
        if not phrase:
            continue
        end = t0 + name_end
        for t, reported in calls:
            if reported == phrase and end - 0.3 <= t <= end + 3.0:
                out[k] = t - end
                break
    return out


def summary(values):
    values = sorted(values)
    if not values:
        return "–", "–"
    return f"{1000 * statistics.median(values):.0f}", f"{1000 * values[min(len(values) - 1, int(0.9 * len(values)))]:.0f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zelvo")
    parser.add_argument("probe")
    parser.add_argument("--calls", type=int, default=8)
    parser.add_argument("--idle", type=float, default=20.0)
    args = parser.parse_args()
    phrases = sum((["--phrase", p] for p in live_load_bench.PHRASES), [])
    with tempfile.TemporaryDirectory(prefix="zelvo-listener-bench-") as tmp, virtual_microphone() as env:
        plan = live_load_bench.sentences(tmp, args.calls)
        inproc = Listener([args.zelvo, "listen", "--locale", "en-US"] + phrases, env)
        probe = Listener([args.probe, args.zelvo] + phrases, env)
        try:
            time.sleep(1.0)
            live_load_bench.wait_until_idle(inproc.proc.pid, 60)
            for _ in range(100):
                if probe.child:
                    break
                time.sleep(0.1)
            live_load_bench.wait_until_idle(probe.child, 60)
            pids = {"in-process listener": inproc.proc.pid, "probe (the app's side)": probe.proc.pid,
                    "its child listener": probe.child}
            # Idle: the microphone hears silence (the null sink plays nothing).
            before = {name: live_load_bench.cpu_seconds(pid) for name, pid in pids.items()}
            time.sleep(args.idle)
            idle = {name: (live_load_bench.cpu_seconds(pid) - before[name]) / args.idle for name, pid in pids.items()}
            rss = {name: memory_kb(pid, "VmRSS") for name, pid in pids.items()}
            played = []
            for path, phrase, name_end in plan:
                t0 = time.monotonic()
                subprocess.run(["paplay", "--device=feed", path], env=env, check=True)
                played.append((t0, phrase, name_end))
                time.sleep(max(0.0, live_load_bench.PERIOD - (time.monotonic() - t0)))
            time.sleep(3.0)
            hwm = {name: memory_kb(pid, "VmHWM") for name, pid in pids.items()}
        finally:
            inproc.stop()
            probe.stop()
    a, b = delays(inproc.calls(), played), delays(probe.calls(), played)
    both = [b[k] - a[k] for k in a if k in b]
    calls = sum(1 for _, p, _ in played if p)
    print(f"{calls} calls played, 8.6 s apart; {args.idle:.0f} s of silence before them.\n")
    print("| listener | calls found | delay median (ms) | delay p90 (ms) |")
    print("|---|---|---|---|")
    for name, d in (("in-process (`zelvo listen`)", a), ("child process (probe + `zelvo listen --report-to-parent`)", b)):
        median, p90 = summary(d.values())
        print(f"| {name} | {len(d)} | {median} | {p90} |")
    if both:
        print(f"\nChild minus in-process, per call heard by both: median {1000 * statistics.median(both):+.1f} ms, "
              f"mean {1000 * statistics.mean(both):+.1f} ms, smallest {1000 * min(both):+.1f} ms, "
              f"largest {1000 * max(both):+.1f} ms ({len(both)} calls).\n")
    print("| process | idle CPU (s per s) | RSS at idle (MB) | peak RSS (MB) |")
    print("|---|---|---|---|")
    for name in idle:
        print(f"| {name} | {idle[name]:.4f} | {(rss[name] or 0) / 1024:.1f} | {(hwm[name] or 0) / 1024:.1f} |")


if __name__ == "__main__":
    main()
