#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Speech detection benchmark: Zelvo's detector, its previous release, the naive peer and keyword spotting,
on the same audio, in one run.

    speech_bench.py BUILD_DIR [--previous OLD_BUILD_DIR] [--size tiny|small|medium|full] [--work DIR]
                    [--repeat N] [-j N] [--no-live] [--no-cost] [--no-detection]

--size picks the corpus (tests/speech/make_corpus.py) and how long the rest runs: tiny finishes in
about a minute (the smoke setting), small in a few, medium in ~15 min, full (the figures of
bench/README.md, more than an hour of office talk in the test split) in about an hour at -j 6 on a
busy machine (load average ~40).
- Detection: tests/speech/score_corpus.py on the corpus's test split (test voices x test sentences) for
  every system (zelvo and previous: `zelvo listen --input`; naive: `pocketsphinx_continuous` with the
  plain model + a whole-word search; kws: `pocketsphinx_continuous -kws`), with the ten names.
- Cost: CPU seconds per audio second on continuous speech (the corpus voices), brown noise, digital
  silence and room tone (-60 dBFS), each minus the cost of a 0.5 s file (start-up), median of --repeat
  runs (CPU time of each process, so runs may go in parallel), for every system; ratios to the naive
  peer.
- Peak RSS of every process (ru_maxrss): on the cost files and on a long file (an hour of room tone;
  tiny and small: 2 min).
- Live: a private PulseAudio daemon with a virtual built-in microphone, `zelvo listen` of this build and
  of the previous one on it at once, and calls of the test split (test voices, test sentences, each
  said whole) played in real time with paplay; delay from the end of the name to the line each prints.
Prints Markdown tables and writes WORK/bench.json.
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "speech")
sys.path.insert(0, TESTS)
import make_corpus  # noqa: E402  (the corpus's own voices and writer)
import score_corpus  # noqa: E402
from virtual_microphone import virtual_microphone  # noqa: E402

PHRASES = [p for p, _ in make_corpus.PHRASES]
SENTENCES = [
    "the meeting is starting now and everyone is invited",
    "can you pass me the salt please",
    "i will send the report this evening",
    "the games start at noon today",
    "the marketing team is on the second floor",
    "we have a grace period of thirty days",
]
# Per size: seconds of each cost file, live calls.
SETTINGS = {"tiny": (10, 2), "small": (60, 6), "medium": (60, 10), "full": (60, 16)}


def measured(cmd):
    code, _, cpu, rss = score_corpus.run_with_usage(cmd, stdout=subprocess.DEVNULL)
    if code != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed")
    return cpu, rss / 1024


def cost_files(work, seconds):
    """Files of speech, noise and silence, and a 0.5 s file for the start-up cost."""
    rate = make_corpus.RATE
    files = {}
    with tempfile.TemporaryDirectory() as tmp:
        speech = []
        i = 0
        while len(speech) < seconds * rate:
            voice = make_corpus.VOICES[i % len(make_corpus.VOICES)]
            speech += list(make_corpus.speak(tmp, voice, SENTENCES[i % len(SENTENCES)])) + [0] * int(0.3 * rate)
            i += 1
        files["speech"] = speech[: seconds * rate]
        files["brown noise"] = list(make_corpus.noise(tmp, seconds * rate, 0))
    files["silence"] = [0] * (seconds * rate)
    # Room tone: what a quiet built-in microphone gives, white noise at -60 dBFS.
    subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-c", "1", "-b", "16", os.path.join(work, "room.wav"),
                    "synth", str(seconds), "whitenoise", "vol", "0.001"], check=True)
    files["room tone"] = list(make_corpus.read_samples(os.path.join(work, "room.wav")))
    files["start-up"] = [0] * (rate // 2)
    paths = {}
    for name, samples in files.items():
        path = os.path.join(work, "cost-" + name.replace(" ", "-") + ".wav")
        make_corpus.write_samples(path, samples)
        paths[name] = (path, len(samples) / rate)
    return paths


def live_calls(tmp, count):
    """(path, phrase, name end s) of calls from the corpus's test split: test voices, test sentences."""
    parts = make_corpus.the_split()
    voices = [v for v in parts["voices"]["test"]]
    templates = {t[0]: t for t in make_corpus.CALL_TEMPLATES}
    sentences = parts["callSentences"]["test"]
    names = [4, 6, 8, 9, 5, 7, 0, 1, 2, 3]
    out = []
    for i in range(count):
        p = names[i % len(names)]
        # «hey NAME» alone every third call; the other test sentences in turn.
        template = templates["alone-hey" if i % 3 == 0 else [t for t in sentences if t != "alone-hey"][i % (len(sentences) - 1)]]
        greeting = make_corpus.GREETINGS[i % len(make_corpus.GREETINGS)] if i % 2 else None
        text = make_corpus.call_text(template, make_corpus.PHRASES[p][1], greeting, comma=i % 4 < 2)
        voice = make_corpus.find_voice(voices[(i * 3) % len(voices)])
        make_corpus.synth_batch(tmp, voice, 1.0, [text])
        samples, said, ends = make_corpus.load_piece(tmp, voice, text)
        name_end = make_corpus.end_of(said, ends, make_corpus.words(make_corpus.PHRASES[p][1]))
        lead = int(make_corpus.LEAD * make_corpus.RATE)
        path = os.path.join(tmp, f"call{i}.wav")
        make_corpus.write_samples(path, [0] * lead + list(samples) + [0] * int(make_corpus.TAIL * make_corpus.RATE))
        end = make_corpus.LEAD + (name_end if name_end is not None else len(samples) / make_corpus.RATE)
        out.append((path, make_corpus.PHRASES[p][0], end, text, make_corpus.voice_id(voice)))
    return out


def live_delays(zelvos, work, calls):
    """Delay from the end of the name to the printed call, live: a private PulseAudio daemon with a
    virtual built-in microphone, every `zelvo listen` of `zelvos` ({system: binary}) on it at once,
    and calls played in real time with paplay."""
    import signal
    import threading
    import time

    with virtual_microphone() as env, tempfile.TemporaryDirectory() as tmp:
        plan = live_calls(tmp, calls)
        listeners = {}
        try:
            lines = {}
            for system, zelvo in zelvos.items():
                cmd = [zelvo, "listen", "--locale", "en-US"] + sum((["--phrase", p] for p in PHRASES), [])
                listeners[system] = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True)
                lines[system] = []

                def read(proc, into):
                    for line in proc.stdout:
                        into.append((time.monotonic(), json.loads(line)))

                threading.Thread(target=read, args=(listeners[system], lines[system]), daemon=True).start()
            time.sleep(2.0)  # the decoder loads on the first buffers
            started = time.monotonic()
            delays = {system: [] for system in zelvos}
            heard = {system: [] for system in zelvos}
            for path, phrase, name_end, text, voice in plan:
                seen = {system: len(lines[system]) for system in zelvos}
                t0 = time.monotonic()
                subprocess.run(["paplay", "--device=feed", path], env=env, check=True)
                time.sleep(max(0.0, 8.6 - (time.monotonic() - t0)))  # past the cooldown
                for system in zelvos:
                    hit = next((t for t, item in lines[system][seen[system]:] if item.get("phrase") == phrase), None)
                    if hit is not None:
                        delays[system].append(hit - (t0 + name_end))
                    heard[system].append({"text": text, "voice": voice, "found": hit is not None})
            audio = time.monotonic() - started
            results = {}
            for system, listener in listeners.items():
                with open(f"/proc/{listener.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
                with open(f"/proc/{listener.pid}/status") as f:
                    hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM"))
                d = sorted(delays[system])
                results[system] = {
                    "calls": calls,
                    "found": len(d),
                    "heyFound": sum(1 for h in heard[system] if h["found"] and h["text"].startswith("hey ")
                                    and len(h["text"].split()) <= 3),
                    "hey": sum(1 for h in heard[system] if h["text"].startswith("hey ") and len(h["text"].split()) <= 3),
                    "delays": [round(x, 3) for x in d],
                    "delayMedian": round(statistics.median(d), 3) if d else None,
                    "delayP90": round(d[min(len(d) - 1, int(0.9 * len(d)))], 3) if d else None,
                    "cpuPerAudioSecond": round(cpu / audio, 4),
                    "peakRssMB": round(hwm / 1024, 1),
                    "heard": heard[system],
                }
            return results
        finally:
            for listener in listeners.values():
                listener.send_signal(signal.SIGINT)
                listener.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("build")
    parser.add_argument("--previous", help="the build folder of the previous release, measured beside it")
    parser.add_argument("--size", choices=list(SETTINGS), default="full",
                        help="tiny: the smoke setting, about a minute; full: the recorded figures")
    parser.add_argument("--work", default=None, help="keeps the corpus between runs (it is deterministic)")
    parser.add_argument("--repeat", type=int, default=None, help="cost runs per file (default 3; tiny: 1)")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--no-live", action="store_true", help="skip the live PulseAudio measurement")
    parser.add_argument("--no-cost", action="store_true", help="skip the CPU and memory measurement")
    parser.add_argument("--no-detection", action="store_true",
                        help="skip the corpus runs (cost and live only; score_corpus.py does the detection)")
    args = parser.parse_args()
    zelvos = {"zelvo": os.path.join(args.build, "bin", "zelvo")}
    if args.previous:
        zelvos["previous"] = os.path.join(args.previous, "bin", "zelvo")
    systems = list(zelvos) + ["naive", "kws"]
    repeat = args.repeat or (1 if args.size == "tiny" else 3)
    cost_seconds, live_count = SETTINGS[args.size]
    with open("/proc/loadavg") as f:
        load_start = " ".join(f.read().split()[:3])
    work = args.work or tempfile.mkdtemp(prefix="zelvo-speech-bench-")
    os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, f"corpus-{args.size}")
    out = ""
    results = {"size": args.size, "systems": systems, "cost": {}}
    if not args.no_detection:
        subprocess.run([sys.executable, os.path.join(TESTS, "make_corpus.py"), corpus, "--size", args.size,
                        "--split", "test", "-j", str(args.j)], check=True)
        scored = os.path.join(work, f"score-{args.size}.json")
        cmd = [sys.executable, os.path.join(TESTS, "score_corpus.py"), corpus, "--zelvo", zelvos["zelvo"],
               "--systems", ",".join(systems), "--split", "test", "-j", str(args.j), "--json", scored]
        if args.previous:
            cmd += ["--previous", zelvos["previous"]]
        scoring = subprocess.run(cmd, capture_output=True, text=True)
        if scoring.returncode != 0:
            sys.exit(f"speech_bench: scoring failed ({scoring.returncode}):\n{scoring.stderr[-4000:]}")
        out = scoring.stdout
        with open(scored) as f:
            results["detection"] = {k: v["rows"] for k, v in json.load(f)["systems"].items()}

    kws = score_corpus.Kws(work, PHRASES)
    keyfile = kws.keyfile(PHRASES)
    commands = {system: (lambda zelvo: lambda path: [zelvo, "listen", "--locale", "en-US"]
                         + sum((["--phrase", p] for p in PHRASES), []) + ["--input", path])(zelvo)
                for system, zelvo in zelvos.items()}
    commands["naive"] = lambda path: ["pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"]
    commands["kws"] = lambda path: ["pocketsphinx_continuous", "-infile", path, "-kws", keyfile, "-dict", kws.dict,
                                    "-logfn", "/dev/null"]
    files = {} if args.no_cost else cost_files(work, cost_seconds)
    # Peak RSS must not grow with the file: an hour of room tone (cheap to decode) against the cost files.
    long_seconds = 3600 if args.size in ("medium", "full") else 120
    long_path = os.path.join(work, f"room-tone-{long_seconds}s.wav")
    if not args.no_cost and not os.path.exists(long_path):
        subprocess.run(["sox", "-R", "-n", "-r", str(make_corpus.RATE), "-c", "1", "-b", "16", long_path,
                        "synth", str(long_seconds), "whitenoise", "vol", "0.001"], check=True)
    for system, command in ({} if args.no_cost else commands).items():
        # CPU time, not wall time, is measured, so the runs may share the machine.
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
            futures = {name: [pool.submit(measured, command(path)) for _ in range(repeat)]
                       for name, (path, _) in files.items()}
            futures["long file"] = [pool.submit(measured, command(long_path))]
            runs = {name: [f.result() for f in fs] for name, fs in futures.items()}
        startup = statistics.median(cpu for cpu, _ in runs["start-up"])
        cost = {"start-up CPU s": round(startup, 3)}
        for name, (_, seconds) in files.items():
            if name != "start-up":
                cpu = statistics.median(c for c, _ in runs[name])
                cost[name] = round(max(0.0, cpu - startup) / seconds, 4)
        cost["peak RSS MB, short files"] = round(max(rss for n, r in runs.items() if n != "long file"
                                                      for _, rss in r), 1)
        cost["peak RSS MB, long file"] = round(runs["long file"][0][1], 1)
        cost["long file CPU s per audio s"] = round(runs["long file"][0][0] / long_seconds, 4)
        results["cost"][system] = cost

    if not args.no_live:
        results["live"] = live_delays(zelvos, work, live_count)

    with open(os.path.join(work, "bench.json"), "w") as f:
        json.dump(results, f, indent=1)
    if out:
        print(f"## Detection ({args.size} corpus, test split)\n")
        print(out.strip())
    c = results["cost"]
    if c:
        print("\n## Cost\n")
        print("| | " + " | ".join(systems) + " | " + " | ".join(f"{z} / naive" for z in zelvos) + " |")
        print("|---|" + "---|" * (len(systems) + len(zelvos)))
        for name in ("speech", "brown noise", "silence", "room tone", "start-up CPU s", "peak RSS MB, short files",
                     "peak RSS MB, long file"):
            ratios = [f"{c[z][name] / c['naive'][name]:.2f}" if c["naive"][name] else "-" for z in zelvos]
            label = name if "RSS" in name or "start-up" in name else f"CPU s per audio s, {name}"
            print(f"| {label} | " + " | ".join(str(c[s][name]) for s in systems) + " | " + " | ".join(ratios) + " |")
        print(f"\n(long file: {long_seconds} s of room tone; cost files {cost_seconds} s, median of {repeat})")
    for system, lv in results.get("live", {}).items():
        print(f"\nLive through PulseAudio, {system} ({lv['found']} of {lv['calls']} calls found, «hey NAME» alone "
              f"{lv['heyFound']} of {lv['hey']}): delay after the name median {lv['delayMedian']} s, p90 "
              f"{lv['delayP90']} s; CPU {lv['cpuPerAudioSecond']} s per second listened (calls and the silences "
              f"between); peak RSS {lv['peakRssMB']} MB")
    with open("/proc/loadavg") as f:
        print(f"\nload average at the start: {load_start}, at the end:", " ".join(f.read().split()[:3]))
    print("work dir:", work)


if __name__ == "__main__":
    main()
