#!/usr/bin/python3
"""Speech detection benchmark: Zelvo's detector, the naive peer and keyword spotting, same audio, one run.

    speech_bench.py BUILD_DIR [--size tiny|small|medium|full] [--configs 1,10,50] [--work DIR]
                    [--repeat N] [-j N] [--no-live]

--size picks the corpus (tests/speech/make_corpus.py) and how long the rest runs: tiny finishes in
about a minute (the smoke setting), small in a few, medium in ~10 min, full (the figures of
bench/README.md, >1 h of office talk) in ~30–60 min on 8 free cores.
- Detection: tests/speech/score_corpus.py for the three systems (zelvo: `zelvo listen --input`; naive:
  `pocketsphinx_continuous` with the plain model + a whole-word search; kws: `pocketsphinx_continuous
  -kws`) with 1, 10 and 50 configured names (tiny and small: 10 only, unless --configs).
- Cost: CPU seconds per audio second on continuous speech (the corpus voices), brown noise, digital
  silence and room tone (-60 dBFS), each minus the cost of a 0.5 s file (start-up), median of --repeat
  runs (CPU time of each process, so runs may go in parallel), for every system; ratios to the naive
  peer.
- Peak RSS of every process (ru_maxrss): on the cost files and on a long file (an hour of room tone;
  tiny and small: 2 min).
- Live: a private PulseAudio daemon with a virtual built-in microphone, `zelvo listen` on it and calls
  played in real time with paplay; delay from the end of the name to the line Zelvo prints.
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


def live_delays(zelvo, work, calls):
    """Delay from the end of the name to the printed call, live: a private PulseAudio daemon with a
    virtual built-in microphone, `zelvo listen` on it, and calls played in real time with paplay."""
    import signal
    import threading
    import time

    with virtual_microphone() as env:
        listener = None
        try:
            cmd = [zelvo, "listen", "--locale", "en-US"] + sum((["--phrase", p] for p in PHRASES), [])
            listener = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True)
            lines = []

            def read():
                for line in listener.stdout:
                    lines.append((time.monotonic(), json.loads(line)))

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            time.sleep(2.0)  # the decoder loads on the first buffers
            started = time.monotonic()
            delays = []
            # Names that are not common words, by voices of both synthesizers.
            names = [4, 6, 8, 9, 5, 7]
            voices = [make_corpus.voice_id(v) for v in make_corpus.VOICES if v[1] != "kal"]
            with tempfile.TemporaryDirectory() as tmp:
                for i in range(calls):
                    p = names[i % len(names)]
                    voice = voices[(i * 3) % len(voices)]
                    before, after = make_corpus.CARRIERS[i % len(make_corpus.CARRIERS)]
                    samples, name_end = make_corpus.utterance(tmp, voice, before, make_corpus.PHRASES[p][1], after)
                    path = os.path.join(tmp, f"call{i}.wav")
                    make_corpus.write_samples(path, samples)
                    seen = len(lines)
                    t0 = time.monotonic()
                    subprocess.run(["paplay", "--device=feed", path], env=env, check=True)
                    time.sleep(max(0.0, 8.6 - (time.monotonic() - t0)))  # past the cooldown
                    for t, item in lines[seen:]:
                        if item.get("phrase") == make_corpus.PHRASES[p][0]:
                            delays.append(t - (t0 + name_end))
                            break
            audio = time.monotonic() - started
            with open(f"/proc/{listener.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            with open(f"/proc/{listener.pid}/status") as f:
                hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM"))
            delays.sort()
            return {
                "calls": calls,
                "found": len(delays),
                "delays": [round(d, 3) for d in delays],
                "delayMedian": round(statistics.median(delays), 3) if delays else None,
                "delayP90": round(delays[min(len(delays) - 1, int(0.9 * len(delays)))], 3) if delays else None,
                "cpuPerAudioSecond": round(cpu / audio, 4),
                "peakRssMB": round(hwm / 1024, 1),
            }
        finally:
            if listener:
                listener.send_signal(signal.SIGINT)
                listener.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("build")
    parser.add_argument("--size", choices=list(SETTINGS), default="full",
                        help="tiny: the smoke setting, about a minute; full: the recorded figures")
    parser.add_argument("--configs", help="comma-separated numbers of configured names (default 1,10,50; "
                                          "tiny and small: 10)")
    parser.add_argument("--work", default=None, help="keeps the corpus between runs (it is deterministic)")
    parser.add_argument("--repeat", type=int, default=None, help="cost runs per file (default 3; tiny: 1)")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--no-live", action="store_true", help="skip the live PulseAudio measurement")
    parser.add_argument("--no-cost", action="store_true", help="skip the CPU and memory measurement")
    parser.add_argument("--no-detection", action="store_true",
                        help="skip the corpus runs (cost and live only; score_corpus.py does the detection)")
    args = parser.parse_args()
    zelvo = os.path.join(args.build, "bin", "zelvo")
    configs = args.configs or ("10" if args.size in ("tiny", "small") else "1,10,50")
    repeat = args.repeat or (1 if args.size == "tiny" else 3)
    cost_seconds, live_calls = SETTINGS[args.size]
    with open("/proc/loadavg") as f:
        load_start = " ".join(f.read().split()[:3])
    work = args.work or tempfile.mkdtemp(prefix="zelvo-speech-bench-")
    os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, f"corpus-{args.size}")
    manifest = {"configs": {"10": PHRASES}, "office": {"words": 0, "nearMissWords": {}}}
    if not args.no_detection:
        subprocess.run([sys.executable, os.path.join(TESTS, "make_corpus.py"), corpus, "--size", args.size,
                        "-j", str(args.j)], check=True)
        with open(os.path.join(corpus, "manifest.json")) as f:
            manifest = json.load(f)

    scored = os.path.join(work, f"score-{args.size}.json")
    out = "" if args.no_detection else subprocess.run([sys.executable, os.path.join(TESTS, "score_corpus.py"), corpus, "--zelvo", zelvo,
                          "--systems", "zelvo,naive,kws", "--configs", configs, "-j", str(args.j), "--json", scored],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    if not args.no_detection:
        with open(scored) as f:
            rows = json.load(f)["rows"]
    results = {"size": args.size, "detection": rows, "office": manifest["office"], "cost": {}}

    kws = score_corpus.Kws(work, manifest["configs"]["10"])
    keyfile = kws.keyfile(manifest["configs"]["10"])
    commands = {
        "zelvo": lambda path: [zelvo, "listen", "--locale", "en-US"] + sum((["--phrase", p] for p in PHRASES), [])
        + ["--input", path],
        "naive": lambda path: ["pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"],
        "kws": lambda path: ["pocketsphinx_continuous", "-infile", path, "-kws", keyfile, "-dict", kws.dict,
                             "-logfn", "/dev/null"],
    }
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
        results["live"] = live_delays(zelvo, work, live_calls)

    with open(os.path.join(work, "bench.json"), "w") as f:
        json.dump(results, f, indent=1)
    print(f"## Detection ({args.size} corpus)\n")
    print(out.strip())
    print(f"\nOffice talk: {manifest['office']['words']} words; near-miss words in it:")
    for phrase, counts in manifest["office"]["nearMissWords"].items():
        print(f"- {phrase}: {sum(counts.values())} ({', '.join(f'{w} {c}' for w, c in counts.items())})")
    c = results["cost"]
    print("\n## Cost\n")
    print("| | Zelvo | naive peer | kws | Zelvo / naive |\n|---|---|---|---|---|")
    for name in () if args.no_cost else ("speech", "brown noise", "silence", "room tone", "start-up CPU s", "peak RSS MB, short files",
                 "peak RSS MB, long file"):
        ratio = (f"{c['zelvo'][name] / c['naive'][name]:.2f}" if c["naive"][name] else "-")
        label = name if "RSS" in name or "start-up" in name else f"CPU s per audio s, {name}"
        print(f"| {label} | {c['zelvo'][name]} | {c['naive'][name]} | {c['kws'][name]} | {ratio} |")
    if not args.no_cost:
        print(f"\n(long file: {long_seconds} s of room tone; cost files {cost_seconds} s, median of {repeat})")
    if "live" in results:
        lv = results["live"]
        print(f"\nLive through PulseAudio ({lv['found']} of {lv['calls']} calls found): delay after the name median "
              f"{lv['delayMedian']} s, p90 {lv['delayP90']} s; CPU {lv['cpuPerAudioSecond']} s per second "
              f"listened (calls and the silences between); peak RSS {lv['peakRssMB']} MB")
    with open("/proc/loadavg") as f:
        print(f"\nload average at the start: {load_start}, at the end:", " ".join(f.read().split()[:3]))
    print("work dir:", work)


if __name__ == "__main__":
    main()
