#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A long run of the English listener on hours of varied synthesized speech and noise, for faults the
unit tests and the fuzz target are too short to meet: aborts, crashes, sanitizer reports, memory that
grows with time.

    long_run.py BUILD_DIR [--hours H] [--minutes-per-file M] [-j N] [--work DIR] [--phrase-sets 1,6,50]

BUILD_DIR is best an ASan+UBSan build of `zelvo` (ZELVO_SANITIZE=address,undefined). The audio: short
pieces of speech (flite, festival and espeak-ng voices; office sentences, calls of names and lines of
fortunes-min) strung together with silences, hum and clicks, each piece in one of: quiet, brown, pink or
white noise at 0-20 dB SNR, a reverberant room, a competing talker, a gain from whisper to clipping.
Each file is listened to (`zelvo listen --input`) once per phrase set. For every run: the exit status,
any sanitizer report, the calls printed, wall time and peak RSS (VmHWM, sampled each second). Prints a
Markdown table and writes WORK/long_run.json.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "speech"))
import make_corpus  # noqa: E402  (the corpus's voices and synthesis)

RATE = 16000
SIX = ["Olivia", "Marcus", "Priya", "Daniel", "Professor Grant", "Minsu"]
FIFTY = SIX + ["Ann", "Will", "Mark", "Grace", "James", "Dan", "Jiwoo", "Dr. Smith", "Sophia", "Michael",
               "Emma", "David", "Sarah", "Thomas", "Laura", "Peter", "Emily", "Zoravek", "Quelimbo",
               "Jean-Luc", "O'Brien", "Siobhán", "Łukasz", "Nguyễn", "Agent 47", "Ms. Kim", "Captain Rogers",
               "Taeyang", "Ha-eun", "NASA", "R2D2", "Dennis", "Erica", "Leon", "Xzqvtrpl", "St. John",
               "Anna Maria Lopez", "Chaewon", "Seojun", "Hayoon", "Doyun", "Yejun", "Eunwoo", "Jisoo"]
PHRASE_SETS = {1: ["Olivia"], 6: SIX, 50: FIFTY}


def sentences(rng):
    """Office talk and fortunes (the corpus's pool) with calls of names among them."""
    out = list(make_corpus.office_sentences())
    names = SIX + make_corpus.MORE_NAMES[:12] + ["Ann", "Will", "Grace"]
    for name in names:
        before, after = rng.choice(make_corpus.CARRIERS)
        out.append(f"{rng.choice(make_corpus.GREETINGS)} {name}, {after}")
        out.append(f"{before} {name} {after}".strip())
    rng.shuffle(out)
    return out


def sox(*args):
    subprocess.run(["sox", "-R", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_pieces(work, count, jobs, rng):
    """`count` speech pieces as 16 kHz WAV files, each from a random voice and text."""
    voices = make_corpus.VOICES + make_corpus.ESPEAK_VOICES
    texts = sentences(rng)
    plan = [(i, rng.choice(voices), texts[i % len(texts)], rng.choice(make_corpus.RATES)) for i in range(count)]

    def one(item):
        i, voice, text, rate = item
        path = os.path.join(work, f"piece-{i}.wav")
        if not os.path.exists(path):
            with tempfile.TemporaryDirectory(dir=work) as tmp:
                samples = make_corpus.speak(tmp, voice, text, rate)
                if len(samples) == 0:
                    return None
                make_corpus.write_samples(path, make_corpus.normalized(samples))
        return path

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return [p for p in pool.map(one, plan) if p]


def make_file(work, index, pieces, seconds, rng):
    """One long file: pieces in conditions, silences, hum and clicks, about `seconds` long."""
    path = os.path.join(work, f"long-{index}.wav")
    if os.path.exists(path):
        return path
    with tempfile.TemporaryDirectory(dir=work) as tmp:
        parts, total, k = [], 0.0, 0
        while total < seconds:
            k += 1
            part = os.path.join(tmp, f"p{k}.wav")
            kind = rng.random()
            if kind < 0.12:
                length = rng.choice([0.3, 1.0, 3.0, 12.0])
                sox("-n", "-r", str(RATE), "-c", "1", "-b", "16", part, "trim", "0", str(length))
            elif kind < 0.16:
                length = rng.uniform(1, 15)
                sox("-n", "-r", str(RATE), "-c", "1", "-b", "16", part, "synth", f"{length:.2f}",
                    rng.choice(["sine", "square"]), str(rng.choice([50, 60, 120, 1000])), "vol",
                    f"{rng.uniform(0.01, 0.5):.3f}")
            else:
                piece = rng.choice(pieces)
                dry = os.path.join(tmp, f"d{k}.wav")
                effects = ["gain", f"{rng.uniform(-25, 12):.1f}"]
                if rng.random() < 0.2:
                    effects += ["reverb", str(rng.randint(30, 90)), "50", str(rng.randint(50, 100))]
                sox(piece, dry, *effects, "pad", f"{rng.uniform(0, 1):.2f}", f"{rng.uniform(0, 1.5):.2f}")
                length = float(subprocess.run(["soxi", "-D", dry], capture_output=True, text=True).stdout)
                background = rng.random()
                if background < 0.3:
                    os.rename(dry, part)
                elif background < 0.85:
                    noise = os.path.join(tmp, f"n{k}.wav")
                    sox("-n", "-r", str(RATE), "-c", "1", "-b", "16", noise, "synth", f"{length:.2f}",
                        rng.choice(["brownnoise", "pinknoise", "whitenoise"]), "vol",
                        f"{rng.uniform(0.005, 0.3):.3f}")
                    sox("-m", dry, noise, part)
                else:
                    other = os.path.join(tmp, f"o{k}.wav")
                    sox(rng.choice(pieces), other, "gain", f"{rng.uniform(-12, 0):.1f}")
                    sox("-m", dry, other, part, "trim", "0", f"{length:.2f}")
            parts.append(part)
            total += float(subprocess.run(["soxi", "-D", part], capture_output=True, text=True).stdout)
        joined = os.path.join(tmp, "joined.wav")
        sox(*parts, joined)
        os.rename(joined, path)
    return path


def listen(zelvo, path, phrases):
    cmd = [zelvo, "listen", "--locale", "en-US", "--input", path]
    for p in phrases:
        cmd += ["--phrase", p]
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1")
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
    peak = {"rss": 0}
    done = threading.Event()

    def sample():
        while not done.wait(1.0):
            try:
                with open(f"/proc/{proc.pid}/status") as f:
                    hwm = [line for line in f if line.startswith("VmHWM:")]
                peak["rss"] = max(peak["rss"], int(hwm[0].split()[1]) // 1024 if hwm else 0)
            except OSError:
                pass

    sampler = threading.Thread(target=sample)
    sampler.start()
    out, err = proc.communicate()
    done.set()
    sampler.join()
    report = [line for line in err.splitlines()
              if "Sanitizer" in line or "runtime error" in line or "Assertion" in line]
    return {"file": os.path.basename(path), "phrases": len(phrases), "exit": proc.returncode,
            "seconds": time.monotonic() - start, "calls": out.count('"phrase"'), "rss_mb": peak["rss"],
            "report": report[:5]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--hours", type=float, default=2.0)
    parser.add_argument("--minutes-per-file", type=float, default=10.0)
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("--work", default=None)
    parser.add_argument("--phrase-sets", default="1,6,50")
    parser.add_argument("--pieces", type=int, default=400, help="distinct speech pieces to draw from")
    args = parser.parse_args()
    zelvo = os.path.join(args.build, "bin", "zelvo")
    work = args.work or tempfile.mkdtemp(prefix="zelvo-long-run-")
    os.makedirs(work, exist_ok=True)
    rng = random.Random("zelvo long run")
    pieces = make_pieces(work, args.pieces, args.j, rng)
    files = int(round(args.hours * 60 / args.minutes_per_file))
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        paths = list(pool.map(lambda i: make_file(work, i, pieces, args.minutes_per_file * 60,
                                                  random.Random(f"file {i}")), range(files)))
    sets = [int(s) for s in args.phrase_sets.split(",")]
    jobs = [(path, PHRASE_SETS[n]) for n in sets for path in paths]
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        results = list(pool.map(lambda job: listen(zelvo, *job), jobs))
    with open(os.path.join(work, "long_run.json"), "w") as f:
        json.dump(results, f, indent=1)
    audio_hours = sum(float(subprocess.run(["soxi", "-D", p], capture_output=True, text=True).stdout)
                      for p in paths) / 3600
    print(f"{len(paths)} files, {audio_hours:.2f} h of audio, each listened to with {args.phrase_sets} phrases")
    print("| phrases | runs | failed | sanitizer reports | calls | peak RSS (MB) |")
    print("|---|---|---|---|---|---|")
    for n in sets:
        rs = [r for r in results if r["phrases"] == len(PHRASE_SETS[n])]
        print(f"| {n} | {len(rs)} | {sum(r['exit'] != 0 for r in rs)} | {sum(bool(r['report']) for r in rs)} "
              f"| {sum(r['calls'] for r in rs)} | {max(r['rss_mb'] for r in rs)} |")
    for r in results:
        if r["exit"] != 0 or r["report"]:
            print(f"- {r['file']} with {r['phrases']} phrases: exit {r['exit']}: {' / '.join(r['report'])}")
    return 1 if any(r["exit"] != 0 or r["report"] for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
