#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Live detection under CPU load: the same calls played into a virtual microphone, with `zelvo listen`
sharing one CPU with 0, 2, 4 ... busy loops.

    live_load_bench.py ZELVO [ZELVO ...] [--loads 0,2,4] [--cpu N] [--calls 8]

A private PulseAudio daemon with a virtual built-in microphone; each ZELVO (a `zelvo` binary, e.g. two
builds to compare) listens on it, pinned with the busy loops to CPU N (default: the last one), while
paplay plays the calls (and two sentences without a call, «the games start at noon today» among them)
in real time, 8.6 s apart. With k busy loops Zelvo gets about 1/(k+1) of the CPU; below ~0.35 of it
the decoder falls behind the microphone and works through the backlog later. After the last sentence
the run waits until Zelvo's CPU time stops growing (the backlog is done).

For each binary and load: calls found (of the calls played), false reports, and the delay from the end
of each name to the line Zelvo prints, median and p90 (wall time, so it includes the backlog), and
the audio time ("t") of each report, which must not change with the load. Prints a Markdown table.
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
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "speech"))
import make_corpus  # noqa: E402  (the corpus's own voices and writer)
from virtual_microphone import virtual_microphone  # noqa: E402

# Names that are not common words: (as configured, as the voice says it).
NAMES = [("James", "James"), ("Minsu", "Minsu"), ("Dr. Smith", "Doctor Smith"), ("Jiwoo", "Jiwoo")]
PHRASES = [p for p, _ in NAMES]
VOICES = ["slt", "rms"]  # flite's
PERIOD = 8.6
NEGATIVES = ["the games start at noon today", "the smith family moved in next door"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_until_idle(pid, limit):
    """Until the process's CPU time has not grown for 2 s (or `limit` seconds have passed)."""
    last, still = cpu_seconds(pid), 0
    for _ in range(int(limit / 0.5)):
        time.sleep(0.5)
        now = cpu_seconds(pid)
        still = still + 1 if now - last < 0.02 else 0
        last = now
        if still >= 4:
            return


def sentences(tmp, calls):
    """(path, phrase or None, name end in s) for every sentence played, the same on every run."""
    out = []
    plan = [(v, p) for v in range(len(VOICES)) for p in range(len(NAMES))][:calls]
    rate = make_corpus.RATE
    for i, (v, p) in enumerate(plan):
        before, after = make_corpus.CARRIERS[(p + v) % len(make_corpus.CARRIERS)]
        samples, name_end = make_corpus.utterance(tmp, VOICES[v], before, NAMES[p][1], after)
        out.append((samples, PHRASES[p], name_end))
        if i in (2, 5):
            negative = NEGATIVES[len(out) % len(NEGATIVES)]
            speech = list(make_corpus.speak(tmp, VOICES[v], negative))
            out.append(([0] * int(0.4 * rate) + speech + [0] * int(0.8 * rate), None, None))
    paths = []
    for i, (samples, phrase, name_end) in enumerate(out):
        path = os.path.join(tmp, f"s{i}.wav")
        make_corpus.write_samples(path, samples)
        paths.append((path, phrase, name_end))
    return paths


def run_once(zelvo, env, cpu, load, plan):
    busy = [subprocess.Popen(["taskset", "-c", str(cpu), sys.executable, "-c", "while True: pass"])
            for _ in range(load)]
    cmd = ["taskset", "-c", str(cpu), zelvo, "listen", "--locale", "en-US"] + sum((["--phrase", p] for p in PHRASES),
                                                                                  [])
    started = time.monotonic()  # the capture starts within a few tens of ms, which is audio time 0
    listener = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True)
    lines = []

    def read():
        for line in listener.stdout:
            lines.append((time.monotonic(), json.loads(line)))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        # Start-up (and the decoder, which loads on the first buffers) is slower under load: play only
        # once Zelvo's CPU time has stopped growing, so that every run hears the same audio.
        time.sleep(1.0)
        wait_until_idle(listener.pid, 60)
        played = []
        for path, phrase, name_end in plan:
            t0 = time.monotonic()
            subprocess.run(["paplay", "--device=feed", path], env=env, check=True)
            played.append((t0, phrase, name_end))
            time.sleep(max(0.0, PERIOD - (time.monotonic() - t0)))
        wait_until_idle(listener.pid, 300)  # the backlog
    finally:
        listener.send_signal(signal.SIGINT)
        listener.wait(timeout=30)
        for b in busy:
            b.kill()
            b.wait()
    # Audio time 0 is when the capture started, a little after the process: the offset is the one
    # (within 3 s) that puts the most reports just after the end of a name of their phrase.
    reports = [(t, item) for t, item in lines if "phrase" in item]

    def assign(offset):
        hits = {}
        for t, item in reports:
            for k, (t0, phrase, name_end) in enumerate(played):
                if phrase != item["phrase"] or k in hits:
                    continue
                start = t0 - started - offset + name_end
                if start - 0.5 <= item["t"] <= start + 3.0:
                    hits[k] = t
                    break
        return hits

    hits = max((assign(o / 10) for o in range(0, 31)), key=len)
    found, false = len(hits), len(reports) - len(hits)
    delays = [t - (played[k][0] + played[k][2]) for k, t in hits.items()]
    delays.sort()
    return {
        "calls": sum(1 for _, p, _ in played if p),
        "found": found,
        "false": false,
        "delayMedian": round(statistics.median(delays), 2) if delays else None,
        "delayP90": round(delays[min(len(delays) - 1, int(0.9 * len(delays)))], 2) if delays else None,
        "reports": [(item["t"], item["phrase"]) for _, item in reports],
    }


def main():
    # Stopped from outside, the busy loops, Zelvo and the daemon are still ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, signal.default_int_handler)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zelvo", nargs="+")
    parser.add_argument("--loads", default="0,2,4")
    parser.add_argument("--cpu", type=int, default=(os.cpu_count() or 1) - 1)
    parser.add_argument("--calls", type=int, default=8)
    args = parser.parse_args()
    loads = [int(x) for x in args.loads.split(",")]

    results = []
    with virtual_microphone() as env:
        with tempfile.TemporaryDirectory() as tmp:
            plan = sentences(tmp, args.calls)
            for load in loads:
                for zelvo in args.zelvo:
                    r = run_once(zelvo, env, args.cpu, load, plan)
                    results.append((zelvo, load, r))
                    print(json.dumps({"zelvo": zelvo, "load": load, **r}), file=sys.stderr, flush=True)

    print(f"| zelvo | busy loops on CPU {args.cpu} | found | false | delay median / p90 s | reports (audio s) |")
    print("|---|---|---|---|---|---|")
    for zelvo, load, r in results:
        reports = ", ".join(f"{t:.1f} {p}" for t, p in r["reports"])
        print(f"| {zelvo} | {load} | {r['found']}/{r['calls']} | {r['false']} | {r['delayMedian']} / {r['delayP90']} "
              f"| {reports} |")


if __name__ == "__main__":
    main()
