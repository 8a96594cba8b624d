#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Where the search still holds the name: the share of calls whose phrase is in the decoder's 1-best and
anywhere in its final lattice, per condition, as the recogniser's own decoder makes them.

    search_oracle.py BUILD_DIR CORPUS_DIR [--split tune|test] [--weight W] [--contexts 0|1] [-j N]
                     [--voices IDS] [--per N] [--json OUT]

Each clip of the corpus (tests/speech/make_corpus.py) is decoded as one utterance by
BUILD_DIR/bench/detection/search_oracle with the ten names. Calls: the phrase in the 1-best (its words in
a row), in the lattice (each of its words somewhere; with any posterior, and with at least 0.05 of it).
Near-miss sentences: a phrase in the 1-best, which the verifier must then reject. espeak-ng's voices
("hard") are reported apart. --per N keeps N clips per voice, condition and kind (smaller slices while
iterating).
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "speech"))
from score_corpus import words  # noqa: E402


def decode(tool, phrases, files, weight, contexts):
    cmd = [tool, "--phrases", ",".join(phrases)]
    if weight is not None:
        cmd += ["--weight", str(weight)]
    if contexts is not None:
        cmd += ["--contexts", contexts]
    out = subprocess.run(cmd + files, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def phrase_words(phrase):
    return words({"Dr. Smith": "dr smith"}.get(phrase, phrase))


def in_row(needle, hay):
    return any(hay[i:i + len(needle)] == needle for i in range(len(hay) - len(needle) + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("build")
    parser.add_argument("corpus")
    parser.add_argument("--split", choices=["tune", "test"], default="tune")
    parser.add_argument("--weight", type=float)
    parser.add_argument("--contexts", choices=["0", "1"])
    parser.add_argument("--voices")
    parser.add_argument("--per", type=int)
    parser.add_argument("-j", type=int, default=5)
    parser.add_argument("--json")
    args = parser.parse_args()
    tool = os.path.join(args.build, "bench", "detection", "search_oracle")
    with open(os.path.join(args.corpus, "manifest.jsonl")) as f:
        clips = [json.loads(line) for line in f if line.strip()]
    clips = [c for c in clips if c["split"] == args.split and c["kind"] in ("call", "nearmiss")]
    if args.voices:
        clips = [c for c in clips if c["voice"] in args.voices.split(",")]
    if args.per:
        kept, seen = [], {}
        for c in clips:
            key = (c["voice"], c["condition"], c["kind"])
            seen[key] = seen.get(key, 0) + 1
            if seen[key] <= args.per:
                kept.append(c)
        clips = kept
    phrases = clips[0]["phrases"]
    chunks = [clips[i:i + 40] for i in range(0, len(clips), 40)]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        jobs = [pool.submit(decode, tool, phrases, [os.path.join(args.corpus, c["file"]) for c in chunk],
                            args.weight, args.contexts) for chunk in chunks]
        for job in jobs:
            for r in job.result():
                results[r["file"]] = r
    rows = {}
    for c in clips:
        r = results[os.path.join(args.corpus, c["file"])]
        best = r["best"].split()
        group = ("hard " if c.get("hard") else "") + c["condition"]
        row = rows.setdefault((c["kind"], group), [0, 0, 0, 0])
        row[0] += 1
        if c["kind"] == "call":
            want = phrase_words(c["phrase"])
            row[1] += in_row(want, best)
            row[2] += all(w in r["lattice"] for w in want)
            row[3] += all(r["lattice"].get(w, 0) >= 0.05 for w in want)
        else:
            row[1] += any(in_row(phrase_words(p), best) for p in phrases)
    print(f"| {args.split} | calls | 1-best | lattice | lattice ≥ 0.05 |")
    print("|---|---|---|---|---|")
    for kind in ("call", "nearmiss"):
        total = [0, 0, 0, 0]
        for (k, group), row in sorted(rows.items()):
            if k != kind:
                continue
            if not group.startswith("hard"):
                total = [a + b for a, b in zip(total, row)]
            pct = [f"{v}/{row[0]} ({100 * v / row[0]:.0f} %)" for v in row[1:]]
            print(f"| {kind} {group} | {row[0]} | " + (" | ".join(pct) if kind == "call" else pct[0] + " | | ") + " |")
        if total[0]:
            pct = [f"{v}/{total[0]} ({100 * v / total[0]:.0f} %)" for v in total[1:]]
            print(f"| {kind} all (not hard) | {total[0]} | " + (" | ".join(pct) if kind == "call" else pct[0] + " | | ") + " |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"clips": clips, "results": results}, f)


if __name__ == "__main__":
    main()
