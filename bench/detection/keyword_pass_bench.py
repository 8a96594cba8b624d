#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The keyphrase pass of the English recogniser, with and without (ZELVO_KEYWORD_CANDIDATES=0), on the
same audio in one run.

    keyword_pass_bench.py BUILD_DIR --corpus CORPUS_DIR --work DIR [--minutes M] [--runs N] [--no-cost]
                          [--thresholds] [-j N]

Audio, from the corpus's TUNE split only (tests/speech/make_corpus.py; its manifest's "split"):
- speech: its clips one after the other (calls, near-miss sentences and office talk of every condition,
  espeak-ng's "hard" voices left out), --minutes long (default 5);
- cost files: the first 60 s of that stream, and 60 s of brown noise; a 0.5 s clip for the start-up.
Reports
- identity: `zelvo listen --input` on the speech stream with the pass and without it; the transcripts and
  the judgements of the search's and the lattice's candidates (ZELVO_CALL_EVIDENCE) must be the same but
  for the keyphrase fields, and the calls the same but for those keyword candidates add;
- keyword candidates: how many the pass adds, how many are accepted, on a call clip's own phrase or not;
- cost: `farm-bench --vs` (pass on as A, off as B, in turn) on each cost file: CPU seconds per audio second
  (the start-up's cost taken off) and peak RSS, medians of --runs.
- with --thresholds, the keyphrase threshold on every tuning clip (a stream per voice and condition, the
  pass on): at each exponent per phone k (a hit needs a score >= -k), the calls no candidate of the
  n-gram search found with a hit at the name (a new candidate or a feature of a rejected one), the calls
  whose called phrase the keyphrase search heard at the name as a new candidate, those among them no
  other candidate found, and
  the new candidates elsewhere (per hour of the audio). Hits of a looser threshold include a stricter
  one's, so one run gives every row up to the build's own exponent (kKeywordExponentPerPhone in
  app/detection/pocketsphinx_decoder.cpp; build with 4 for the whole table).
"""

import concurrent.futures

import argparse
import json
import os
import re
import subprocess
import sys
import wave

RATE = 16000
PHRASES = ["Ann", "Will", "Mark", "Grace", "James", "Dan", "Minsu", "Jiwoo", "Dr. Smith", "Olivia"]
KEYWORD_FIELDS = {"keywordHit", "keywordScore", "keyword"}


def tune_clips(corpus):
    clips = []
    with open(os.path.join(corpus, "manifest.jsonl")) as f:
        for line in f:
            clip = json.loads(line)
            if clip["split"] == "tune" and not clip.get("hard"):
                clips.append(clip)
    if not clips:
        sys.exit(f"{corpus}: no tuning clips")
    # Every kind and condition early in the stream, the same order on every run.
    clips.sort(key=lambda c: (c["file"].rsplit("-", 1)[-1], c["condition"], c["voice"]))
    return clips


def write_stream(corpus, clips, seconds, out):
    """The clips one after the other up to `seconds`; returns each clip's span in the stream."""
    spans = []
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        at = 0
        for clip in clips:
            with wave.open(os.path.join(corpus, clip["file"]), "rb") as r:
                assert r.getframerate() == RATE and r.getnchannels() == 1 and r.getsampwidth() == 2
                data = r.readframes(r.getnframes())
            n = len(data) // 2
            w.writeframes(data)
            spans.append((at / RATE, (at + n) / RATE, clip))
            at += n
            if at >= seconds * RATE:
                break
    return spans


def listen(build, wav, evidence, keyword):
    if os.path.exists(evidence):
        os.remove(evidence)
    env = dict(os.environ, ZELVO_CALL_EVIDENCE=evidence, ZELVO_KEYWORD_CANDIDATES="1" if keyword else "0")
    cmd = [os.path.join(build, "bin", "zelvo"), "listen", "--locale", "en-US", "--input", wav, "--transcripts"]
    for p in PHRASES:
        cmd += ["--phrase", p]
    out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
    lines = [json.loads(x) for x in out.splitlines() if x.strip()]
    rows = []
    if os.path.exists(evidence):
        with open(evidence) as f:
            rows = [json.loads(x) for x in f if x.strip()]
    return lines, rows


def without_keyword_fields(row):
    return {k: v for k, v in row.items() if k not in KEYWORD_FIELDS}


def identity(build, work, wav, spans):
    on_lines, on_rows = listen(build, wav, os.path.join(work, "evidence-on.jsonl"), True)
    off_lines, off_rows = listen(build, wav, os.path.join(work, "evidence-off.jsonl"), False)
    old_on = [without_keyword_fields(r) for r in on_rows if r["source"] != "keyword"]
    old_off = [without_keyword_fields(r) for r in off_rows]
    decided = ["source", "phrase", "start", "end", "ended", "verdict"]
    keyword = [r for r in on_rows if r["source"] == "keyword"]
    accepted = [r for r in keyword if r["verdict"] == "accepted"]
    print("## Identity (speech stream, %.0f s)" % spans[-1][1])
    same_verdicts = [[r[k] for k in decided] for r in old_on] == [[r[k] for k in decided] for r in old_off]
    moved = [(abs(a["confidence"] - b["confidence"]), abs(a["posterior"] - b["posterior"]))
             for a, b in zip(old_on, old_off) if a != b]
    print(f"- judgements of search and lattice candidates: {len(old_on)} with the pass, {len(old_off)} without;"
          f" places and verdicts {'the same' if same_verdicts else 'DIFFERENT'}; {len(moved)} with some feature"
          " value not the same" + (f" (at most {max(m[0] for m in moved):.4f} in confidence, "
                                   f"{max(m[1] for m in moved):.4f} in posterior)" if moved else ""))
    with_hit = sum(1 for r in on_rows if r["source"] != "keyword" and r["keywordHit"])
    print(f"- of those with the pass, {with_hit} have a keyword hit of their phrase over their frames")
    calls_on = [x for x in on_lines if "phrase" in x]
    calls_off = [x for x in off_lines if "phrase" in x]
    transcripts_same = [x for x in on_lines if "transcript" in x] == [x for x in off_lines if "transcript" in x]
    print(f"- calls: {len(calls_on)} with the pass, {len(calls_off)} without; calls "
          f"{'the same' if calls_on == calls_off else 'differ'}; transcripts "
          f"{'the same' if transcripts_same else 'differ'}")

    def clip_at(t):
        for start, end, clip in spans:
            if start <= t < end:
                return clip
        return None

    own = sum(1 for r in accepted if (c := clip_at(r["start"])) and c["phrase"] and
              re.sub(r"[^a-z ]", "", c["phrase"].lower().replace("dr.", "dr")) == r["phrase"])
    print(f"- keyword candidates: {len(keyword)}, accepted {len(accepted)} (on the called phrase of a call clip: "
          f"{own}; elsewhere: {len(accepted) - own})")
    return same_verdicts


def farm_bench(build, wav, runs):
    zelvo = os.path.join(build, "bin", "zelvo")
    args = ["listen", "--locale", "en-US", "--input", wav]
    for p in PHRASES:
        args += ["--phrase", p]
    quoted = " ".join("'" + a.replace("'", "'\\''") + "'" for a in args)
    cmd = ["farm-bench", "-n", str(runs), "--timeout", "1200", "--vs", f"env ZELVO_KEYWORD_CANDIDATES=0 {zelvo} {quoted}",
           "--", "env", "ZELVO_KEYWORD_CANDIDATES=1", zelvo, *args]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        m = re.match(r"^(A|B|A/B) (cpu s|peak MiB|cpu)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)", line)
        if m:
            figures[(m.group(1), m.group(2))] = float(m.group(4))
    return figures, out


def cost(build, work, stream, runs):
    brown = os.path.join(work, "brown60.wav")
    speech60 = os.path.join(work, "speech60.wav")
    short = os.path.join(work, "short.wav")
    subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", brown, "synth", "60", "brownnoise",
                    "vol", "0.3"], check=True)
    subprocess.run(["sox", stream, speech60, "trim", "0", "60"], check=True)
    subprocess.run(["sox", stream, short, "trim", "0", "0.5"], check=True)
    start, _ = farm_bench(build, short, runs)
    print("\n## Cost (farm-bench --vs, medians of %d runs; A = with the pass, B = without)" % runs)
    print("| file | CPU s / audio s, with | without | with / without (pair by pair) | peak RSS with | without |")
    print("|---|---|---|---|---|---|")
    for name, wav in (("60 s of tuning speech", speech60), ("60 s of brown noise", brown)):
        f, raw = farm_bench(build, wav, runs)
        with open(os.path.join(work, f"farm-bench-{os.path.basename(wav)}.txt"), "w") as log:
            log.write(raw)
        a = (f[("A", "cpu s")] - start[("A", "cpu s")]) / 59.5
        b = (f[("B", "cpu s")] - start[("B", "cpu s")]) / 59.5
        print(f"| {name} | {a:.3f} | {b:.3f} | {f[('A/B', 'cpu')]:.3f} | {f[('A', 'peak MiB')]:.1f} MiB | "
              f"{f[('B', 'peak MiB')]:.1f} MiB |")
    print(f"| start-up (0.5 s clip), CPU s | {start[('A', 'cpu s')]:.3f} | {start[('B', 'cpu s')]:.3f} | | "
          f"{start[('A', 'peak MiB')]:.1f} MiB | {start[('B', 'peak MiB')]:.1f} MiB |")


def spoken(phrase):
    return re.sub(r"[^a-z ]", "", phrase.lower().replace("dr.", "dr"))


def thresholds(build, corpus, work, jobs):
    groups = {}
    for clip in tune_clips(corpus):
        groups.setdefault((clip["voice"], clip["condition"]), []).append(clip)

    def run(key):
        wav = os.path.join(work, "tune-%s-%s.wav" % key)
        spans = write_stream(corpus, groups[key], float("inf"), wav)
        _, rows = listen(build, wav, wav + ".evidence.jsonl", True)
        return spans, rows

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(run, sorted(groups)))
    hours = sum(spans[-1][1] for spans, _ in results) / 3600
    ks = [1, 1.5, 2, 2.5, 3, 3.5, 4]
    heard = {k: 0 for k in ks}
    only = {k: 0 for k in ks}
    missed_hit = {k: 0 for k in ks}
    elsewhere = {k: 0 for k in ks}
    calls = 0
    missed = 0
    for spans, rows in results:
        for start, end, clip in spans:
            inside = [r for r in rows if start <= r["start"] < end]
            at_name = []
            if clip["kind"] == "call" and clip.get("nameEnd") is not None:
                calls += 1
                name_end = start + clip["nameEnd"]
                at_name = [r for r in inside if r["phrase"] == spoken(clip["phrase"]) and
                           name_end - 0.8 <= r["end"] <= name_end + 0.3]
            found_otherwise = any(r["verdict"] == "accepted" and r["source"] != "keyword" for r in at_name)
            missed += clip["kind"] == "call" and clip.get("nameEnd") is not None and not found_otherwise
            for k in ks:
                if clip["kind"] == "call" and not found_otherwise:
                    missed_hit[k] += any(r["keywordHit"] and r["keywordScore"] >= -k for r in at_name)
                new = [r for r in at_name if r["source"] == "keyword" and r["keywordScore"] >= -k]
                heard[k] += bool(new)
                only[k] += bool(new) and not found_otherwise
                elsewhere[k] += sum(1 for r in inside if r["source"] == "keyword" and r["keywordScore"] >= -k
                                    and r not in at_name)
    print(f"\n## Keyphrase threshold on the tuning clips ({calls} calls with a known name end, {missed} of them"
          f" found by no candidate of the n-gram search; {hours:.2f} h)")
    print("| k (threshold 1e-(k x phones)) | missed calls with a hit at the name | calls heard as a new candidate "
          "| of them found by no other candidate | new candidates elsewhere (per hour) |")
    print("|---|---|---|---|---|")
    for k in ks:
        print(f"| {k:g} | {missed_hit[k]} | {heard[k]} | {only[k]} | {elsewhere[k]} ({elsewhere[k] / hours:.0f}) |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--minutes", type=float, default=5)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-cost", action="store_true")
    parser.add_argument("--thresholds", action="store_true")
    parser.add_argument("-j", type=int, default=4)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.thresholds:
        thresholds(args.build, args.corpus, args.work, args.j)
    stream = os.path.join(args.work, "speech.wav")
    spans = write_stream(args.corpus, tune_clips(args.corpus), args.minutes * 60, stream)
    same = identity(args.build, args.work, stream, spans)
    if not args.no_cost:
        cost(args.build, args.work, stream, args.runs)
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
