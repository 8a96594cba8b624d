#!/usr/bin/python3
"""Runs detectors over the corpus of make_corpus.py and scores them side by side.

    score_corpus.py CORPUS_DIR [--zelvo BUILD/bin/zelvo] [--systems zelvo,naive,kws] [--configs 1,10,50]
                    [--sets calls,office] [-j N] [--json OUT] [--min-found N] [--max-false N]

Systems, each given the configured names of the run:
- zelvo: `zelvo listen --locale en-US --phrase ... --input STREAM`; a report's time is its "t".
- naive: the naive peer, `pocketsphinx_continuous -infile STREAM -time yes` with the plain distribution
  model, then a whole-word search of each utterance for each phrase; reported at the utterance's end,
  when the peer prints it. One decode serves every configuration.
- kws: keyword spotting, `pocketsphinx_continuous -infile STREAM -kws FILE -time yes` with the phrases
  (as spoken: «Dr. Smith» is "doctor smith"), a threshold of 1e-(KWS_EXPONENT_PER_PHONE x phones), and
  the distribution dictionary plus t2p pronunciations of the names it lacks; reported at the keyword's
  end.
Configurations: "10" and "50" are the manifest's name lists; "1" is one name per stream (its "single").

Scoring: a report within a call's utterance (up to 2 s after its end) of the called, configured name
finds the call (repeats inside the utterance are ignored); the delay is report time minus the end of the
name. Any other report is a false call: of another configured name on a call ("wrong name"), on a
near-miss sentence, in office talk (per hour of it), or anywhere else. Prints a compact table per
system and configuration; exits 1 when --min-found or --max-false (all false calls of the first system
and configuration) is not met.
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

LATE = 2.0
KWS_EXPONENT_PER_PHONE = 2
MODEL_DICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
SPOKEN = {"Dr. Smith": "doctor smith"}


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
        raise RuntimeError(f"{path}: zelvo listen exited {code}")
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
            target = words(p)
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
            with open(path + ".tmp", "w") as f:
                for p in phrases:
                    f.write(f"{' '.join(words(SPOKEN.get(p, p)))} /1e-{self.exponent * self.phones[p]:g}/\n")
            os.replace(path + ".tmp", path)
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


def score(manifest, streams, results, config):
    """results: {file: reports}. Returns the figures of one system and configuration."""
    common = set(manifest["common"])
    calls = {}          # condition -> [found, total]
    by_synth = {}
    common_calls = [0, 0]
    near = [0, 0]       # near-miss sentences with a false call, of all
    word_use = [0, 0]   # ... where a common-word name is used as a word
    false = {"wrongName": 0, "nearMiss": 0, "otherCall": 0, "office": 0, "elsewhere": 0}
    delays = []
    office_seconds = 0.0
    for stream in streams:
        configured = set(configured_phrases(manifest, stream, config))
        segments = stream["segments"]
        reports = results[stream["file"]]
        if stream["set"] == "office":
            office_seconds += stream["seconds"]
            false["office"] += len(reports)
            continue
        hit, falsely = set(), set()
        for t, phrase in reports:
            i = next((k for k in range(len(segments) - 1, -1, -1)
                      if segments[k]["start"] <= t <= segments[k]["end"] + LATE), None)
            s = segments[i] if i is not None else None
            if s is None:
                false["elsewhere"] += 1
            elif s["kind"] == "call" and s["phrase"] == phrase:
                if i not in hit:
                    hit.add(i)
                    delays.append(t - s["nameEnd"])
            elif s["kind"] == "call":
                false["wrongName" if s["phrase"] in configured else "otherCall"] += 1
            else:
                false["nearMiss"] += 1
                falsely.add(i)
        for i, s in enumerate(segments):
            if s["kind"] == "call" and s["phrase"] in configured:
                for table, key in ((calls, stream["condition"]), (by_synth, stream["synth"])):
                    entry = table.setdefault(key, [0, 0])
                    entry[0] += i in hit
                    entry[1] += 1
                if s["phrase"] in common:
                    common_calls[0] += i in hit
                    common_calls[1] += 1
            elif s["kind"] == "nearmiss":
                near[0] += i in falsely
                near[1] += 1
                if s["form"] == "word" and s["near"] in common:
                    word_use[0] += i in falsely
                    word_use[1] += 1
    delays.sort()
    found = sum(v[0] for v in calls.values())
    total = sum(v[1] for v in calls.values())
    return {
        "config": config,
        "calls": total,
        "found": found,
        "foundByCondition": {k: calls[k] for k in manifest["conditions"] if k in calls},
        "foundBySynth": by_synth,
        "commonNameCalls": common_calls,
        "nearMissSentencesWithFalse": near,
        "wordUseWithFalse": word_use,
        "false": false,
        "falseTotal": sum(false.values()),
        "officeHours": round(office_seconds / 3600, 3),
        "officeFalsePerHour": round(false["office"] / (office_seconds / 3600), 1) if office_seconds else None,
        "delayMedian": round(statistics.median(delays), 3) if delays else None,
        "delayP90": round(delays[min(len(delays) - 1, int(0.9 * len(delays)))], 3) if delays else None,
    }


def configured_phrases(manifest, stream, config):
    return [stream["single"]] if config == "1" else manifest["configs"][config]


def pct(pair):
    return f"{100 * pair[0] / pair[1]:.0f}" if pair and pair[1] else "-"


def table(rows, conditions):
    head = (["system", "names", "found"] + conditions +
            ["common", "near-miss false", "word-use false", "wrong name", "false total", "office false/h",
             "delay med/p90", "CPU/audio s", "RSS MB"])
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        cells = [r["system"], r["config"], f"{r['found']}/{r['calls']} ({pct([r['found'], r['calls']])} %)"]
        cells += [pct(r["foundByCondition"].get(c)) for c in conditions]
        cells += [pct(r["commonNameCalls"]),
                  f"{r['nearMissSentencesWithFalse'][0]}/{r['nearMissSentencesWithFalse'][1]}",
                  f"{r['wordUseWithFalse'][0]}/{r['wordUseWithFalse'][1]}",
                  str(r["false"]["wrongName"]), str(r["falseTotal"]),
                  "-" if r["officeFalsePerHour"] is None else f"{r['false']['office']} ({r['officeFalsePerHour']})",
                  f"{r['delayMedian']}/{r['delayP90']}", f"{r['cpuPerAudioSecond']}", f"{r['peakRssMB']}"]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("corpus")
    parser.add_argument("--zelvo", help="the zelvo binary (needed for the zelvo system)")
    parser.add_argument("--systems", default=None, help="comma-separated: zelvo, naive, kws (default zelvo)")
    parser.add_argument("--peer", action="store_true", help="the same as --systems naive")
    parser.add_argument("--configs", default="10", help="comma-separated: 1, 10, 50")
    parser.add_argument("--sets", default="calls,office", help="comma-separated: calls, office")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--kws-exponent", type=float, default=KWS_EXPONENT_PER_PHONE,
                        help="keyword spotting threshold: 1e-(this x phones of the phrase)")
    parser.add_argument("--json")
    parser.add_argument("--min-found", type=int)
    parser.add_argument("--max-false", type=int)
    args = parser.parse_args()
    systems = (args.systems or ("naive" if args.peer else "zelvo")).split(",")
    configs = args.configs.split(",")
    sets = set(args.sets.split(","))
    if "zelvo" in systems and not args.zelvo:
        parser.error("--zelvo is needed for the zelvo system")
    with open(os.path.join(args.corpus, "manifest.json")) as f:
        manifest = json.load(f)
    bad = [c for c in configs if c != "1" and c not in manifest["configs"]]
    if bad or not set(systems) <= {"zelvo", "naive", "kws"}:
        parser.error(f"unknown configuration or system: {bad or systems}")
    streams = [s for s in manifest["streams"] if s["set"] in sets]
    work = tempfile.mkdtemp(prefix="zelvo-score-")
    kws = Kws(work, manifest["configs"]["50"], args.kws_exponent) if "kws" in systems else None

    # Every (system, configuration, stream) decode is one job; the naive peer decodes a stream once.
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        for system in systems:
            for stream in streams:
                path = os.path.join(args.corpus, stream["file"])
                if system == "naive":
                    jobs[(system, None, stream["file"])] = pool.submit(naive_utterances, path)
                    continue
                for config in configs:
                    phrases = configured_phrases(manifest, stream, config)
                    fn = (lambda ph, pa: zelvo_reports(args.zelvo, ph, pa)) if system == "zelvo" else kws.reports
                    jobs[(system, config, stream["file"])] = pool.submit(fn, phrases, path)
        done = {k: f.result() for k, f in jobs.items()}

    rows = []
    raw = {}
    for system in systems:
        for config in configs:
            results, cpu, audio, rss = {}, 0.0, 0.0, 0
            for stream in streams:
                if system == "naive":
                    utterances, c, r = done[(system, None, stream["file"])]
                    reports = naive_reports(utterances, configured_phrases(manifest, stream, config))
                else:
                    reports, c, r = done[(system, config, stream["file"])]
                results[stream["file"]] = reports
                cpu += c
                audio += stream["seconds"]
                rss = max(rss, r)
            row = score(manifest, streams, results, config)
            row["system"] = system
            row["cpuSeconds"] = round(cpu, 1)
            row["cpuPerAudioSecond"] = round(cpu / audio, 4) if audio else None
            row["peakRssMB"] = round(rss / 1024, 1)
            rows.append(row)
            raw[f"{system} {config}"] = results
    conditions = [c for c in manifest["conditions"] if any(c in r["foundByCondition"] for r in rows)]
    print(table(rows, conditions))
    if kws and kws.missing:
        print(f"\nkws: t2p pronunciations for {', '.join(kws.missing)}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": rows, "reports": raw}, f, indent=1)
    subprocess.run(["rm", "-rf", work])
    first = rows[0]
    ok = True
    if args.min_found is not None and first["found"] < args.min_found:
        print(f"found {first['found']} calls, fewer than the floor of {args.min_found}", file=sys.stderr)
        ok = False
    if args.max_false is not None and first["falseTotal"] > args.max_false:
        print(f"{first['falseTotal']} false calls, more than {args.max_false}", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
