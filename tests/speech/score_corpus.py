#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs detectors over the corpus of make_corpus.py and scores them side by side, on one split.

    score_corpus.py CORPUS_DIR [--zelvo BUILD/bin/zelvo] [--previous OLD_BUILD/bin/zelvo]
                    [--systems zelvo,previous,naive,kws] [--split test|tune] [--kinds K,...] [-j N]
                    [--json OUT] [--min-found N] [--max-false N]

The clips of the split (manifest.jsonl) are joined into streams, one per voice and condition (office
talk: one per clip; boundary sentences: streams of their own, so that the other streams are the same as
in a corpus without them), each clip starting at least PERIOD seconds after the one before (longer than
the detectors' cooldown), with digital silence between them; every system decodes the same streams.
--kinds scores only clips of those kinds (call, nearmiss, boundary, office).
Systems, each given the clips' call phrases:
- zelvo: `zelvo listen --locale en-US --phrase ... --input STREAM`; a report's time is its "t".
- previous: the same with --previous, a build of an earlier release.
- naive: the naive peer, `pocketsphinx_continuous -infile STREAM -time yes` with the plain distribution
  model, then a whole-word search of each utterance for each phrase; reported at the utterance's end.
- kws: keyword spotting, `pocketsphinx_continuous -infile STREAM -kws FILE -time yes` with the phrases
  (as spoken: «Dr. Smith» is "doctor smith"), a threshold of 1e-(KWS_EXPONENT_PER_PHONE x phones), and
  the distribution dictionary plus t2p pronunciations of the names it lacks; reported at the keyword's
  end.

Scoring: a report within a call's clip (up to LATE seconds after it) of the called name finds the call
(repeats are ignored); the delay is report time minus the end of the name where the synthesizer told
it. Any other report is a false call: of another name on a call ("wrong name"), on a near-miss sentence,
on a boundary sentence (lines of its own, per condition and per name, left out of the near-miss lines
and of "all false calls"), in office talk (per hour of it), or anywhere else. Voices marked hard
(espeak-ng's) are reported apart and left out of every other figure. Prints Markdown tables, one column
per system; exits 1 when --min-found or --max-false (all false calls of the first system, hard voices
included, boundary sentences apart) is not met.
"""

import argparse
import concurrent.futures
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import wave

LATE = 2.0
PERIOD = 9.0
GAP = 4.0  # at least this much silence after a clip
RATE = 16000
KWS_EXPONENT_PER_PHONE = 2
MODEL_DICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
SPOKEN = {"Dr. Smith": "doctor smith"}
CONDITIONS = ["quiet", "brown10", "pink10", "room-office", "room-meeting", "room-hall", "talker-6"]


def words(text):
    return re.findall(r"[a-z0-9']+", text.lower())


def run_with_usage(cmd, stdout=subprocess.PIPE):
    """Exit code, output, CPU seconds and peak RSS (KiB) of cmd. GNU time reports them: a child of this
    (large, threaded) Python process would count the parent's pages it had before exec in its ru_maxrss."""
    with tempfile.NamedTemporaryFile("r", suffix=".usage") as usage:
        proc = subprocess.run(["/usr/bin/time", "-q", "-f", "%U %S %M", "-o", usage.name] + cmd,
                              stdout=stdout, stderr=subprocess.DEVNULL, text=True)
        user, system, rss = usage.read().split()[-3:]
    return proc.returncode, proc.stdout, float(user) + float(system), int(rss)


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
        raise RuntimeError(f"{path}: {zelvo} listen exited {code}")
    return reports, cpu, rss


def naive_utterances(path):
    """The peer's utterances: [(end time, [words])]."""
    cmd = ["pocketsphinx_continuous", "-infile", path, "-time", "yes", "-logfn", "/dev/null"]
    code, out, cpu, rss = run_with_usage(cmd)
    if code != 0:
        raise RuntimeError(f"{path}: pocketsphinx_continuous exited {code}")
    utterances, current = [], []
    for line in out.splitlines() + ["</s> 0 0 0"]:
        parts = line.split()
        if len(parts) == 4 and re.fullmatch(r"-?[0-9.]+", parts[1]) and re.fullmatch(r"-?[0-9.]+", parts[2]):
            word, end = parts[0], float(parts[2])
            if word == "</s>":
                if current:
                    utterances.append((max(end, current[-1][1]), [w for w, _ in current]))
                current = []
            elif not word.startswith(("<", "[")):
                current.append((re.sub(r"\(\d+\)$", "", word), end))
    return utterances, cpu, rss


def naive_reports(utterances, phrases):
    reports = []
    for end, said in utterances:
        for p in phrases:
            target = words(SPOKEN.get(p, p))
            if any(said[i:i + len(target)] == target for i in range(len(said))):
                reports.append((end, p))
    return reports


class Kws:
    """Keyword-spotting peer: the dictionary with the names it lacks, and one keyphrase file per set."""

    def __init__(self, work, phrases, exponent=KWS_EXPONENT_PER_PHONE):
        self.work = work
        self.exponent = exponent
        with open(MODEL_DICT) as f:
            known = {line.split()[0] for line in f if line.strip()}
        extra = {}
        self.phones = {}
        for p in phrases:
            count = 0
            for w in words(SPOKEN.get(p, p)):
                pron = self.t2p(w)
                count += len(pron)
                if w not in known and w not in extra:
                    extra[w] = pron
            self.phones[p] = count
        self.dict = os.path.join(work, "kws.dict")
        with open(MODEL_DICT) as f, open(self.dict, "w") as out:
            out.write(f.read())
            for w, pron in sorted(extra.items()):
                out.write(f"{w} {' '.join(pron)}\n")
        self.missing = sorted(extra)

    @staticmethod
    def t2p(word):
        out = subprocess.run(["t2p", word], check=True, capture_output=True, text=True).stdout.split()
        return [re.sub(r"\d", "", ph).upper().replace("AX", "AH") for ph in out if ph != "pau"]

    def keyfile(self, phrases):
        path = os.path.join(self.work, f"kws-{self.exponent:g}-{abs(hash(tuple(phrases)))}.txt")
        if not os.path.exists(path):
            # Threads can get here at once: each writes a whole file of its own and moves it into place,
            # so that none reads another's half-written one.
            temporary = f"{path}.{threading.get_ident()}.tmp"
            with open(temporary, "w") as f:
                for p in phrases:
                    f.write(f"{' '.join(words(SPOKEN.get(p, p)))} /1e-{self.exponent * self.phones[p]:g}/\n")
            os.replace(temporary, path)
        return path

    def reports(self, phrases, path):
        by_words = {" ".join(words(SPOKEN.get(p, p))): p for p in phrases}
        cmd = ["pocketsphinx_continuous", "-infile", path, "-kws", self.keyfile(phrases), "-dict", self.dict,
               "-time", "yes", "-logfn", "/dev/null"]
        code, out, cpu, rss = run_with_usage(cmd)
        if code != 0:
            raise RuntimeError(f"{path}: pocketsphinx_continuous -kws exited {code}")
        reports = []
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 4 and all(re.fullmatch(r"-?[0-9.]+", x) for x in parts[-3:]):
                key = " ".join(parts[:-3])
                if key in by_words:
                    reports.append((float(parts[-2]), by_words[key]))
        return reports, cpu, rss


# ---------------------------------------------------------------- streams

def split_clips(corpus, split, voices=None):
    """The clips of the corpus's manifest on one side of the split; only these voices (comma-separated)
    when given."""
    with open(os.path.join(corpus, "manifest.jsonl")) as f:
        clips = [json.loads(line) for line in f if line.strip()]
    clips = [c for c in clips if c["split"] == split]
    if voices:
        clips = [c for c in clips if c["voice"] in voices.split(",")]
    return clips


def read_clip(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return w.readframes(w.getnframes())


def join_streams(corpus, clips, work):
    """Streams of clips: [{"file", "phrases", "seconds", "clips": [(start, clip)]}]."""
    groups = {}
    for c in clips:
        key = c["file"] if c["kind"] == "office" else f"{c['split']}-{c['voice']}-{c['condition']}"
        if c["kind"] == "boundary":
            key += "-boundary"
        groups.setdefault(key, []).append(c)
    streams = []
    for key, members in sorted(groups.items()):
        path = os.path.join(work, re.sub(r"[^A-Za-z0-9_.-]", "_", key) + ".stream.wav")
        placed, at = [], 0
        with wave.open(path, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            for c in members:
                data = read_clip(os.path.join(corpus, c["file"]))
                placed.append((at / RATE, c))
                length = len(data) // 2
                span = max(int(PERIOD * RATE), length + int(GAP * RATE))
                out.writeframes(data + b"\0\0" * (span - length))
                at += span
        streams.append({"file": path, "phrases": members[0]["phrases"], "seconds": at / RATE, "clips": placed})
    return streams


# ---------------------------------------------------------------- scoring

def score(streams, results):
    """results: {stream file: reports}. Every clip's outcome: {clip file: {"found", "false", "delay"}}."""
    outcome = {}
    elsewhere = 0
    for stream in streams:
        placed = stream["clips"]
        for _, c in placed:
            outcome[c["file"]] = {"found": False, "false": 0, "delay": None}
        for t, phrase in results[stream["file"]]:
            i = next((k for k in range(len(placed) - 1, -1, -1)
                      if placed[k][0] <= t <= placed[k][0] + placed[k][1]["seconds"] + LATE), None)
            if i is None:
                elsewhere += 1
                continue
            start, c = placed[i]
            o = outcome[c["file"]]
            if c["kind"] == "call" and c["phrase"] == phrase:
                if not o["found"]:
                    o["found"] = True
                    if c.get("nameEnd") is not None:
                        o["delay"] = round(t - start - c["nameEnd"], 3)
            else:
                o["false"] += 1
    return outcome, elsewhere


def share(clips, outcome, test):
    hits = sum(1 for c in clips if test(outcome[c["file"]]))
    return hits, len(clips)


def figures(clips, outcome, elsewhere):
    """The table rows of one system: {row name: (count, total) or a value}."""
    rows = {}
    plain = [c for c in clips if not c.get("hard")]
    hard = [c for c in clips if c.get("hard")]
    calls = [c for c in plain if c["kind"] == "call"]
    found = lambda o: o["found"]
    falsely = lambda o: o["false"] > 0
    rows["calls found, all conditions"] = share(calls, outcome, found)
    for cond in CONDITIONS:
        mine = [c for c in calls if c["condition"] == cond]
        if mine:
            rows[f"calls found, {cond}"] = share(mine, outcome, found)
    rooms = [c for c in calls if c["condition"].startswith("room-")]
    if rooms:
        rows["calls found, the three rooms"] = share(rooms, outcome, found)
    hey = [c for c in calls if c["sentence"] == "alone-hey"]
    if hey:
        rows["«hey NAME» alone, quiet"] = share([c for c in hey if c["condition"] == "quiet"], outcome, found)
        rows["«hey NAME» alone, all conditions"] = share(hey, outcome, found)
    quiet = [c for c in calls if c["condition"] == "quiet"]
    for label, test in (("name at the start", lambda c: c["position"] == "start"),
                        ("name in the middle", lambda c: c["position"] == "middle"),
                        ("name at the end (not alone)", lambda c: c["position"] == "end" and not c.get("alone")),
                        ("greeting and name alone", lambda c: c.get("alone")),
                        ("with a greeting", lambda c: c["greeting"]),
                        ("without a greeting", lambda c: not c["greeting"]),
                        ("comma written", lambda c: c["comma"]),
                        ("no comma", lambda c: not c["comma"]),
                        ("own pace", lambda c: c["rate"] == 1.0),
                        ("slower pace", lambda c: c["rate"] != 1.0),
                        ("name a common word (Ann, Will, Mark, Grace)",
                         lambda c: c["phrase"] in ("Ann", "Will", "Mark", "Grace"))):
        mine = [c for c in quiet if test(c)]
        if mine:
            rows[f"quiet: {label}"] = share(mine, outcome, found)
    # The widening: a shift of the voice, and the microphone's path (make_corpus.py's variant).
    mics = ("band", "clip", "low")
    shift = lambda c: next((p for p in c["variant"].split() if p not in mics and p != "plain"), "none")
    mic = lambda c: next((p for p in c["variant"].split() if p in mics), "none")
    for label, key in (("voice shift", shift), ("microphone", mic)):
        for value in sorted({key(c) for c in calls}):
            mine = [c for c in quiet if key(c) == value]
            if mine:
                rows[f"quiet, {label} {value}"] = share(mine, outcome, found)
    for voice in sorted({c["voice"] for c in calls}):
        mine = [c for c in calls if c["voice"] == voice]
        rows[f"voice {voice}, all conditions"] = share(mine, outcome, found)
        rows[f"voice {voice}, quiet"] = share([c for c in mine if c["condition"] == "quiet"], outcome, found)
    near = [c for c in plain if c["kind"] == "nearmiss"]
    rows["near-miss sentences with a false call, all conditions"] = share(near, outcome, falsely)
    for cond in CONDITIONS:
        mine = [c for c in near if c["condition"] == cond]
        if mine:
            rows[f"near-miss sentences with a false call, {cond}"] = share(mine, outcome, falsely)
    rows["near-miss: a name said as a word («will», «mark», «grace», «an»)"] = share(
        [c for c in near if c.get("form") == "word"], outcome, falsely)
    rows["near-miss: a greeting without a name"] = share([c for c in near if c.get("form") == "greeting"],
                                                         outcome, falsely)
    # Boundary sentences: lines of their own, so that the near-miss lines above stay comparable.
    seam = [c for c in plain if c["kind"] == "boundary"]
    label = "near-miss: a name's sounds across a word boundary"
    rows[f"{label}, all conditions"] = share(seam, outcome, falsely)
    for cond in CONDITIONS:
        mine = [c for c in seam if c["condition"] == cond]
        if mine:
            rows[f"{label}, {cond}"] = share(mine, outcome, falsely)
    order = clips[0]["phrases"] if clips else []
    for name in sorted({c["near"] for c in seam}, key=lambda n: order.index(n) if n in order else len(order)):
        rows[f"{label}, «{name}»"] = share([c for c in seam if c["near"] == name], outcome, falsely)
    rows["near-miss and boundary sentences with a false call, all conditions"] = share(near + seam, outcome,
                                                                                       falsely)
    rows["false calls on calls (another name)"] = sum(outcome[c["file"]]["false"] for c in calls)
    office = [c for c in plain if c["kind"] == "office"]
    hours = sum(c["seconds"] for c in office) / 3600
    office_false = sum(outcome[c["file"]]["false"] for c in office)
    rows["office talk: hours"] = round(hours, 3)
    rows["office talk: false calls"] = office_false
    rows["office talk: false calls per hour"] = round(office_false / hours, 1) if hours else None
    rows["false calls outside any clip"] = elsewhere
    delays = sorted(outcome[c["file"]]["delay"] for c in calls if outcome[c["file"]]["delay"] is not None)
    rows["delay after the name, median s"] = round(statistics.median(delays), 3) if delays else None
    rows["delay after the name, p90 s"] = delays[min(len(delays) - 1, int(0.9 * len(delays)))] if delays else None
    if hard:
        hard_calls = [c for c in hard if c["kind"] == "call"]
        rows["hard voices (espeak-ng): calls found, all conditions"] = share(hard_calls, outcome, found)
        for cond in CONDITIONS:
            mine = [c for c in hard_calls if c["condition"] == cond]
            if mine:
                rows[f"hard voices: calls found, {cond}"] = share(mine, outcome, found)
        for voice in sorted({c["voice"] for c in hard_calls}):
            rows[f"hard voice {voice}"] = share([c for c in hard_calls if c["voice"] == voice], outcome, found)
        rows["hard voices: near-miss sentences with a false call"] = share(
            [c for c in hard if c["kind"] == "nearmiss"], outcome, falsely)
        rows["hard voices: boundary sentences with a false call"] = share(
            [c for c in hard if c["kind"] == "boundary"], outcome, falsely)
    return rows


def cell(value):
    if isinstance(value, tuple):
        hits, total = value
        return f"{hits}/{total} ({100 * hits / total:.0f} %)" if total else "-"
    return "-" if value is None else str(value)


def table(columns):
    """columns: [(system, rows)] -> Markdown, one column per system."""
    names = list(columns[0][1])
    lines = ["| | " + " | ".join(s for s, _ in columns) + " |", "|---|" + "---|" * len(columns)]
    for name in names:
        lines.append(f"| {name} | " + " | ".join(cell(rows.get(name)) for _, rows in columns) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("corpus")
    parser.add_argument("--zelvo", help="the zelvo binary (the zelvo system)")
    parser.add_argument("--previous", help="the zelvo binary of an earlier release (the previous system)")
    parser.add_argument("--systems", default=None,
                        help="comma-separated: zelvo, previous, naive, kws (default: zelvo, and previous when given)")
    parser.add_argument("--split", choices=["test", "tune"], default="test")
    parser.add_argument("--voices", help="only these voices (comma-separated ids)")
    parser.add_argument("--kinds", help="only clips of these kinds (comma-separated: call, nearmiss, boundary, "
                                        "office)")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--kws-exponent", type=float, default=KWS_EXPONENT_PER_PHONE,
                        help="keyword spotting threshold: 1e-(this x phones of the phrase)")
    parser.add_argument("--json")
    parser.add_argument("--min-found", type=int, help="floor of calls found (first system, hard voices left out)")
    parser.add_argument("--max-false", type=int, help="ceiling of false calls (first system, all of them)")
    args = parser.parse_args()
    systems = (args.systems or ",".join(["zelvo"] + (["previous"] if args.previous else []))).split(",")
    if not set(systems) <= {"zelvo", "previous", "naive", "kws"}:
        parser.error(f"unknown system in {systems}")
    if "zelvo" in systems and not args.zelvo:
        parser.error("--zelvo is needed for the zelvo system")
    if "previous" in systems and not args.previous:
        parser.error("--previous is needed for the previous system")
    clips = split_clips(args.corpus, args.split, args.voices)
    if args.kinds:
        clips = [c for c in clips if c["kind"] in args.kinds.split(",")]
    if not clips:
        sys.exit(f"score_corpus: no {args.split} clips in {args.corpus}")
    work = tempfile.mkdtemp(prefix="zelvo-score-")
    try:
        streams = join_streams(args.corpus, clips, work)
        phrases = sorted({p for s in streams for p in s["phrases"]})
        kws = Kws(work, phrases, args.kws_exponent) if "kws" in systems else None
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
            # The longest streams first, so that the pool ends together.
            for stream in sorted(streams, key=lambda s: -s["seconds"]):
                for system in systems:
                    path, ph = stream["file"], stream["phrases"]
                    if system == "naive":
                        job = pool.submit(naive_utterances, path)
                    elif system == "kws":
                        job = pool.submit(kws.reports, ph, path)
                    else:
                        job = pool.submit(zelvo_reports, args.zelvo if system == "zelvo" else args.previous, ph, path)
                    jobs[(system, path)] = job
            done = {k: f.result() for k, f in jobs.items()}
        columns, raw = [], {}
        audio = sum(s["seconds"] for s in streams)
        # CPU on the streams of the other kinds, as before the boundary sentences had streams of their own.
        costed = [s for s in streams if s["clips"][0][1]["kind"] != "boundary"] or streams
        costed_files = {s["file"] for s in costed}
        seam = {c["file"] for c in clips if c["kind"] == "boundary"}
        for system in systems:
            results, cpu, rss = {}, 0.0, 0
            for stream in streams:
                value, c, r = done[(system, stream["file"])]
                results[stream["file"]] = naive_reports(value, stream["phrases"]) if system == "naive" else value
                cpu += c if stream["file"] in costed_files else 0.0
                rss = max(rss, r)
            outcome, elsewhere = score(streams, results)
            rows = figures(clips, outcome, elsewhere)
            rows["CPU s per audio s (streams, with their silences)"] = round(
                cpu / sum(s["seconds"] for s in costed), 4)
            rows["peak RSS MB"] = round(rss / 1024, 1)
            rows["all false calls"] = sum(o["false"] for f, o in outcome.items() if f not in seam) + elsewhere
            rows["all false calls, boundary sentences too"] = sum(o["false"] for o in outcome.values()) + elsewhere
            columns.append((system, rows))
            raw[system] = {"rows": {k: list(v) if isinstance(v, tuple) else v for k, v in rows.items()},
                           "outcome": outcome,
                           "reports": {os.path.basename(k): v for k, v in results.items()}}
    finally:
        subprocess.run(["rm", "-rf", work])
    voices = sorted({c["voice"] for c in clips})
    print(f"{args.split} split: {len(clips)} clips of {len(voices)} voices ({', '.join(voices)}), "
          f"{audio / 3600:.2f} h of streams")
    print(table(columns))
    if kws and kws.missing:
        print(f"\nkws: t2p pronunciations for {', '.join(kws.missing)}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"split": args.split, "systems": raw}, f, indent=1)
    first = columns[0][1]
    ok = True
    if args.min_found is not None and first["calls found, all conditions"][0] < args.min_found:
        print(f"found {first['calls found, all conditions'][0]} calls, fewer than the floor of {args.min_found}",
              file=sys.stderr)
        ok = False
    if args.max_false is not None and first["all false calls"] > args.max_false:
        print(f"{first['all false calls']} false calls, more than {args.max_false}", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
