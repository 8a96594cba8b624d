#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""English phrase spotter benchmark: the spotter's heads for English phrases beside today's English
detector (`zelvo listen --locale en-US`) and the naive PocketSphinx peer, on the same streams of the
English corpus, in one run.

    english_spotting_bench.py BUILD_DIR CORPUS_DIR [--split tune|test] [--high P[,P...]] [--small]
                              [--work DIR] [-j N] [--json OUT]

CORPUS_DIR is made by tests/speech/make_corpus.py. The spotter learns the corpus's phrases with the
English learning setting (espeak-ng's en-gb, en-gb-x-rp, en-gb-x-gbclan and en-gb-x-gbcwmd voices,
carriers and office talk of its own: none of the corpus's test voices or sentences), once per WORK
folder, then hears every stream (spot_corpus --english). --high is the reporting rule's high mark;
several values give one spotter column each: choose it on --split tune, report on --split test.
Columns: zelvo (today's detector), spotter@P, and "zelvo+spotter@P", both systems' reports together
(the spotter as a second source of candidates with nothing verifying them: an upper bound on calls
found and on false calls). Scored like score_corpus.py (espeak-ng voices of the corpus apart).
Spotter CPU is its detecting threads' CPU over the streams (learning left out); the others' are whole
processes. --small learns with the small setting (bench-smoke).
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "speech"))
import score_corpus  # noqa: E402


def spotter_reports(build, cache, phrases, streams, high, small, jobs, work):
    listing = os.path.join(work, "streams.txt")
    with open(listing, "w") as f:
        f.write("\n".join(s["file"] for s in streams) + "\n")
    cmd = [os.path.join(build, "bench", "spotting", "spot_corpus"), "--english", "--model",
           os.path.join(build, "share", "zelvo", "models"), "--cache", cache, "--threads", str(jobs),
           "--high", str(high), "--list", listing]
    if small:
        cmd.append("--small")
    for p in phrases:
        cmd += ["--phrase", p]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"spot_corpus failed: {proc.stderr}")
    results, learned, cost = {}, [], {}
    for line in proc.stdout.splitlines():
        item = json.loads(line)
        if "learned" in item:
            learned.append(item)
        elif "file" in item:
            if "error" in item:
                sys.exit(f"{item['file']}: {item['error']}")
            results[item["file"]] = [(c["t"], c["phrase"]) for c in item["calls"]]
        else:
            cost = item
    return results, learned, cost


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("corpus")
    ap.add_argument("--split", choices=["tune", "test"], default="tune")
    ap.add_argument("--high", default="0.98")
    ap.add_argument("--small", action="store_true")
    ap.add_argument("--work")
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("--json")
    ap.add_argument("--spotter-only", action="store_true", help="leave out zelvo and the naive peer")
    ap.add_argument("--leave-out", default="",
                    help="phrases whose spotter reports also get a column without them (comma-separated)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="zelvo-english-spotting-"))
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(args.corpus, "manifest.jsonl")) as f:
        clips = [json.loads(line) for line in f if line.strip()]
    clips = [c for c in clips if c["split"] == args.split]
    if not clips:
        sys.exit(f"no {args.split} clips in {args.corpus}")
    streams_dir = os.path.join(work, "streams-" + args.split)
    os.makedirs(streams_dir, exist_ok=True)
    streams = score_corpus.join_streams(args.corpus, clips, streams_dir)
    phrases = sorted({p for s in streams for p in s["phrases"]})
    audio = sum(s["seconds"] for s in streams)
    zelvo = os.path.join(build, "bin", "zelvo")

    zdone, ndone = {}, {}
    if not args.spotter_only:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
            ordered = sorted(streams, key=lambda s: -s["seconds"])
            zjobs = {s["file"]: pool.submit(score_corpus.zelvo_reports, zelvo, s["phrases"], s["file"])
                     for s in ordered}
            njobs = {s["file"]: pool.submit(score_corpus.naive_utterances, s["file"]) for s in ordered}
            zdone = {k: f.result() for k, f in zjobs.items()}
            ndone = {k: f.result() for k, f in njobs.items()}

    columns, raw = [], {}

    def add(name, results, cpu, rss):
        outcome, elsewhere = score_corpus.score(streams, results)
        rows = score_corpus.figures(clips, outcome, elsewhere)
        rows["CPU s per audio s (streams, with their silences)"] = None if cpu is None else round(cpu / audio, 4)
        rows["peak RSS MB"] = None if rss is None else round(rss / 1024, 1)
        rows["all false calls"] = sum(o["false"] for o in outcome.values()) + elsewhere
        columns.append((name, rows))
        raw[name] = {k: list(v) if isinstance(v, tuple) else v for k, v in rows.items()}

    zres = {k: v[0] for k, v in zdone.items()}
    if not args.spotter_only:
        add("zelvo", zres, sum(v[1] for v in zdone.values()), max(v[2] for v in zdone.values()))
        nres = {s["file"]: score_corpus.naive_reports(ndone[s["file"]][0], s["phrases"]) for s in streams}
        add("naive", nres, sum(v[1] for v in ndone.values()), max(v[2] for v in ndone.values()))
    cache = os.path.join(work, "cache-small" if args.small else "cache")
    leave_out = {p for p in args.leave_out.split(",") if p}
    learning = []
    for high in [float(h) for h in args.high.split(",")]:
        sres, learned, cost = spotter_reports(build, cache, phrases, streams, high, args.small, args.j, work)
        learning += learned
        add(f"spotter@{high:g}", sres, cost.get("detect_cpu"), cost.get("maxrss_kb"))
        if not args.spotter_only:
            both = {k: sorted(zres[k] + sres.get(k, [])) for k in zres}
            add(f"zelvo+spotter@{high:g}", both, None, None)
        if leave_out:
            kept = {k: [r for r in v if r[1] not in leave_out] for k, v in sres.items()}
            add(f"spotter@{high:g} without {'/'.join(sorted(leave_out))}", kept, None, None)
            if not args.spotter_only:
                both = {k: sorted(zres[k] + kept.get(k, [])) for k in zres}
                add(f"zelvo+spotter@{high:g} without {'/'.join(sorted(leave_out))}", both, None, None)

    voices = sorted({c["voice"] for c in clips})
    print(f"{args.split} split: {len(clips)} clips of {len(voices)} voices ({', '.join(voices)}), "
          f"{audio / 3600:.2f} h of streams")
    print(score_corpus.table(columns))
    fresh = [l for l in learning if l["cpu"] > 1]
    if fresh:
        print("\nlearning: " + "; ".join(f"{l['learned']} {l['wall']:.0f} s wall, {l['cpu']:.0f} CPU s" for l in fresh))
    print("spotter CPU: its detecting threads only; its peak RSS includes learning when it learned in this run")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"split": args.split, "systems": raw, "learning": learning}, f, indent=1)


if __name__ == "__main__":
    main()
