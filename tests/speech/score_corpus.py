#!/usr/bin/python3
"""Runs a detector over the corpus of make_corpus.py and scores it.

    score_corpus.py CORPUS_DIR --zelvo BUILD/bin/zelvo [--peer] [-j N] [--json OUT]
                    [--min-found N] [--max-false N]

Without --peer each stream is decoded by `zelvo listen --locale en-US --phrase ... --input STREAM`.
With --peer by the naive peer: `pocketsphinx_continuous -infile STREAM -time yes` with the plain
distribution model, then a whole-word search of each utterance for each phrase; its report time is the
end of the utterance, when the peer prints it.

A call counts as found when its phrase is reported between the start of its utterance and 2 s after
its end; the delay is the report time minus the end of the name. Every other report is a false
detection (a repeat of a found call inside the same utterance is neither). Prints a summary; exits 1
when --min-found or --max-false is not met.
"""

import argparse
import concurrent.futures
import json
import os
import re
import statistics
import subprocess
import sys

LATE = 2.0


def words(text):
    return re.findall(r"[a-z0-9']+", text.lower())


def run_with_usage(cmd):
    # Popen.wait() reaps the child, so get its rusage ourselves with wait4.
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, out, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def zelvo_reports(zelvo, phrases, path):
    cmd = [zelvo, "listen", "--locale", "en-US"]
    for p in phrases:
        cmd += ["--phrase", p]
    cmd += ["--input", path]
    code, out, cpu, rss = run_with_usage(cmd)
    reports = []
    for line in out.splitlines():
        item = json.loads(line)
        if "phrase" in item:
            reports.append((item["t"], item["phrase"]))
        elif "error" in item:
            raise RuntimeError(f"{path}: {item['error']}")
    if code != 0:
        raise RuntimeError(f"{path}: zelvo listen exited {code}")
    return reports, cpu, rss


def peer_reports(phrases, path):
    cmd = ["pocketsphinx_continuous", "-infile", path, "-time", "yes", "-logfn", "/dev/null"]
    code, out, cpu, rss = run_with_usage(cmd)
    if code != 0:
        raise RuntimeError(f"{path}: pocketsphinx_continuous exited {code}")
    reports = []
    utterance = []
    for line in out.splitlines() + ["</s> 0 0 0"]:
        parts = line.split()
        if len(parts) == 4 and re.fullmatch(r"-?[0-9.]+", parts[1]) and re.fullmatch(r"-?[0-9.]+", parts[2]):
            word, end = parts[0], float(parts[2])
            if word == "</s>":
                said = [w for w, _ in utterance]
                if utterance:
                    heard_at = max(end, utterance[-1][1])
                    for p in phrases:
                        target = words(p)
                        if any(said[i:i + len(target)] == target for i in range(len(said))):
                            reports.append((heard_at, p))
                utterance = []
            elif not word.startswith(("<", "[")):
                utterance.append((re.sub(r"\(\d+\)$", "", word), end))
    return reports, cpu, rss


def score(manifest, results):
    calls = found = false = 0
    delays = []
    by_phrase = {}
    by_noise = {}
    for stream in manifest["streams"]:
        reports = results[stream["file"]]
        segments = stream["segments"]
        hit = set()
        for t, phrase in reports:
            segment = next((i for i, s in enumerate(segments) if s["start"] <= t <= s["end"] + LATE), None)
            if segment is not None and segments[segment]["phrase"] == phrase:
                if segment not in hit:
                    hit.add(segment)
                    delays.append(t - segments[segment]["nameEnd"])
                continue
            false += 1
        for i, s in enumerate(segments):
            if s["phrase"]:
                calls += 1
                found += i in hit
                key = by_phrase.setdefault(s["phrase"], [0, 0])
                key[0] += i in hit
                key[1] += 1
                key = by_noise.setdefault(stream["noise"], [0, 0])
                key[0] += i in hit
                key[1] += 1
    delays.sort()
    p90 = delays[min(len(delays) - 1, int(0.9 * len(delays)))] if delays else None
    return {
        "calls": calls,
        "found": found,
        "falseDetections": false,
        "delayMedian": round(statistics.median(delays), 3) if delays else None,
        "delayP90": round(p90, 3) if p90 is not None else None,
        "byPhrase": {k: f"{v[0]}/{v[1]}" for k, v in by_phrase.items()},
        "byNoise": {k: f"{v[0]}/{v[1]}" for k, v in by_noise.items()},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus")
    parser.add_argument("--zelvo")
    parser.add_argument("--peer", action="store_true")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--json")
    parser.add_argument("--min-found", type=int)
    parser.add_argument("--max-false", type=int)
    args = parser.parse_args()
    if not args.peer and not args.zelvo:
        parser.error("--zelvo is needed unless --peer is given")
    with open(os.path.join(args.corpus, "manifest.json")) as f:
        manifest = json.load(f)
    phrases = manifest["phrases"]

    def one(stream):
        path = os.path.join(args.corpus, stream["file"])
        if args.peer:
            return stream["file"], peer_reports(phrases, path)
        return stream["file"], zelvo_reports(args.zelvo, phrases, path)

    results, cpu, rss = {}, 0.0, 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        for name, (reports, seconds, peak) in pool.map(one, manifest["streams"]):
            results[name] = reports
            cpu += seconds
            rss = max(rss, peak)
    summary = score(manifest, results)
    summary["system"] = "peer" if args.peer else "zelvo"
    summary["cpuSeconds"] = round(cpu, 2)
    summary["peakRssMB"] = round(rss / 1024, 1)
    print(json.dumps(summary))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"summary": summary, "reports": results}, f, indent=1)
    ok = True
    if args.min_found is not None and summary["found"] < args.min_found:
        print(f"found {summary['found']} calls, fewer than the floor of {args.min_found}", file=sys.stderr)
        ok = False
    if args.max_false is not None and summary["falseDetections"] > args.max_false:
        print(f"{summary['falseDetections']} false detections, more than {args.max_false}", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
