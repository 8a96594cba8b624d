#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fits the call verifier's logistic model on tuning speech and reports how the build does there.

    fit_verifier.py BUILD_DIR --work DIR [--corpus CORPUS_DIR] [-j N] [--no-fit]

Clips: with --corpus, the clips of CORPUS_DIR/manifest.jsonl (tests/speech/make_corpus.py) whose split
is "tune"; without it, the tool's own tuning clips, made once in WORK/clips: three voices (flite rms and
kal16, festival ked_diphone), whole sentences spoken by the voice (no inserted pauses), the ten names
called at the start, in the middle and at the end, with and without a greeting or a comma, near-miss
sentences and office talk, in quiet, brown and pink noise at 10 dB, a reverberant room and under a
competing talker at -6 dB. Its sentences are its own, none of the corpus's.

Each clip runs through `zelvo listen --input` with ZELVO_CALL_EVIDENCE set (with --front-end FILTER,
each stream first goes through BUILD_DIR/bench/detection/front_end_filter FILTER, as the detector would
hear it): the recogniser writes each judgement of a candidate call with its features
(CallVerifier::features) there. The tool then
- reports what the build did (its own verdicts, from the printed calls): calls found per condition,
  near-miss clips with a false call, false calls per hour of office talk;
- fits a logistic model on the judgements (a candidate counts once, however often it was judged), one
  set of weights for partial hypotheses and one for final ones, and picks the pair of thresholds that
  finds the most calls with at most --office-goal false calls an hour of office talk (default 2) and
  --near-goal of the near-miss sentences with one (default 1 %), simulating the verdicts (office false
  calls counted without the cooldown, so never fewer than the build would make); prints the weights
  as C++, the thresholds, and the curve of one shared threshold.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import subprocess
import sys

RATE = 16000
PHRASES = ["Ann", "Will", "Mark", "Grace", "James", "Dan", "Minsu", "Jiwoo", "Dr. Smith", "Olivia"]
SPOKEN = {"Dr. Smith": "Doctor Smith"}
VOICES = [("flite", "rms"), ("flite", "kal16"), ("festival", "ked_diphone")]
CONDITIONS = ["quiet", "brown10", "pink10", "room", "talker-6"]

GREETINGS = ["hey", "hi", "excuse me", "sorry", "morning", "thanks", "hello"]
AFTER = ["your phone is ringing", "the printer jammed again", "could you sign this form",
         "we are ready for you", "the courier is at the front desk", "is this your jacket",
         "do you have the keys to the storage room", "there is a call for you on line two"]
BEFORE = ["the taxi is waiting downstairs", "your visitor has arrived", "lunch is getting cold",
          "we need you in room four", "the client is on the phone", "your coffee is ready"]
NEAR = ["an engineer will fix it later", "i can handle the plan for the launch", "we will see what they want",
        "mark my words this will work", "that was a graceful exit", "the final games are on sunday",
        "this danish pastry is great", "the minimum is five units", "i knew the view was nice",
        "the doctor said it was fine", "the olives are in the jar", "a blacksmith shop opened downtown",
        "he made a remark about the park", "it's a shame about the frames", "the dance class starts at six",
        "fill in the form and hand it back", "minnesota is cold in winter", "a bit of goodwill goes a long way",
        "we took a long walk in the park", "the answer is on page four", "and then he went home",
        "i will call you back in a minute", "the market opens at nine", "there is an error in the log",
        "put your name on the list", "the game ended in a draw", "we can meet at ten",
        "she has an idea for the banner", "a grace note in the second bar", "the same thing happened again",
        "they will dance at the wedding", "an olive tree grows in the yard", "the jeep broke down again",
        "do you want milk or cream", "a smith and a miller walked in", "the band played until late"]
SUBJECTS = ["the accountant", "my manager", "the new hire", "our supplier", "the cleaning crew",
            "the reception desk", "the legal team", "a customer", "the consultant", "the tech support guy",
            "the visitors", "the developers", "the office manager", "the regional director"]
OBJECTS = ["the purchase order", "the seating chart", "the holiday schedule", "the quarterly numbers",
           "the network cable", "the travel booking", "the onboarding checklist", "the fire drill",
           "the whiteboard", "the stapler", "the budget meeting", "an old invoice", "the kitchen rota",
           "the backup drive", "the marketing plan", "the annual report", "the parking spaces"]
TIMES = ["after lunch", "on friday", "next month", "before the weekend", "at four", "this week",
         "by tonight", "in the morning"]
TEMPLATES = ["{s} will bring {o} {t}", "can someone check {o} {t}", "{s} forgot about {o} again",
             "i think {s} has {o}", "we need to finish {o} {t}", "{s} asked me to print {o}",
             "did you see {o} yet", "{s} is going to present {o} {t}", "nobody has touched {o} since monday",
             "let me know when {o} is done", "{s} can handle {o}", "i still have to read {o}",
             "{s} wants an update on {o}", "maybe we can skip {o} {t}", "{s} said {o} is fine as it is"]


def run(*cmd, stdin=None):
    subprocess.run(cmd, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   text=stdin is not None)


def speak(voice, text, out):
    synth, name = voice
    raw = out + ".raw.wav"
    if synth == "flite":
        run("flite", "-voice", name, "-t", text, "-o", raw)
    else:
        quoted = text.replace('"', '\\"')
        run("festival", "--pipe",
            stdin=f'(voice_{name})\n(utt.save.wave (utt.synth (Utterance Text "{quoted}")) "{raw}" \'riff)\n')
    run("sox", "-R", raw, "-r", str(RATE), "-c", "1", "-b", "16", out,
        "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse")
    os.remove(raw)


def rms_of(path):
    stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    return float(stat.split("RMS     amplitude:")[1].split()[0])


def apply_condition(clean, out, condition, seed, talker=None):
    """Pads the clip (0.4 s before, 0.6 s after) and applies the condition with sox."""
    padded = out + ".pad.wav"
    run("sox", clean, padded, "pad", "0.4", "0.6")
    if condition == "quiet":
        os.replace(padded, out)
        return
    if condition == "room":
        run("sox", "-R", padded, out, "reverb", "55", "50", "80", "100", "8", "norm", "-3")
    elif condition in ("brown10", "pink10"):
        color = condition[:-2]
        seconds = float(subprocess.check_output(["soxi", "-D", padded], text=True))
        noise = out + ".noise.wav"
        run("sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", noise, "synth", f"{seconds:.3f}",
            f"{color}noise", "vol", "0.5")
        # The noise 10 dB below the speech, by RMS.
        scale = rms_of(clean) * 10 ** (-10 / 20) / max(1e-6, rms_of(noise))
        run("sox", "-v", f"{scale:.5f}", noise, noise + ".scaled.wav")
        os.replace(noise + ".scaled.wav", noise)
        run("sox", "-m", padded, noise, out)
        os.remove(noise)
    elif condition == "talker-6":
        run("sox", "-m", "-v", "1", padded, "-v", "0.5", talker, out, "trim", "0",
            subprocess.check_output(["soxi", "-D", padded], text=True).strip())
    for f in (padded,):
        if os.path.exists(f):
            os.remove(f)


def clip_plan():
    rnd = random.Random("fit_verifier clips")
    clips = []
    for vi, voice in enumerate(VOICES):
        vid = f"{voice[0]}-{voice[1]}"
        for ci, condition in enumerate(CONDITIONS):
            for k, phrase in enumerate(PHRASES):
                name = SPOKEN.get(phrase, phrase)
                g = rnd.choice(GREETINGS)
                forms = [
                    ("start", False, f"{name}, {rnd.choice(AFTER)}"),
                    ("start", False, f"{name} {rnd.choice(AFTER)}"),
                    ("start", True, f"{g} {name}, {rnd.choice(AFTER)}"),
                    ("alone", True, f"{g} {name}"),
                    ("end", False, f"{rnd.choice(BEFORE)}, {name}"),
                    ("end", False, f"{rnd.choice(BEFORE)} {name}"),
                    ("middle", False, f"sorry {name} {rnd.choice(AFTER)}" if rnd.random() < 0.3
                     else f"{rnd.choice(BEFORE)}, {name}, {rnd.choice(AFTER)}"),
                ]
                # Three of the forms per name and condition, rotating.
                for j in range(3):
                    position, greeting, text = forms[(k + ci + vi + j * 2) % len(forms)]
                    clips.append({"voice": vid, "condition": condition, "kind": "call", "text": text,
                                  "phrase": phrase, "position": position, "greeting": greeting})
            for j in range(12):
                text = NEAR[(vi * 7 + ci * 12 + j) % len(NEAR)]
                clips.append({"voice": vid, "condition": condition, "kind": "nearmiss", "text": text,
                              "phrase": None})
        # Office talk: eight minutes per voice, in every condition.
        for o in range(8):
            condition = ["quiet", "quiet", "quiet", "brown10", "pink10", "room", "talker-6", "quiet"][o]
            sentences = []
            while len(sentences) < 22:
                sentences.append(rnd.choice(TEMPLATES).format(s=rnd.choice(SUBJECTS), o=rnd.choice(OBJECTS),
                                                              t=rnd.choice(TIMES)))
            clips.append({"voice": vid, "condition": condition, "kind": "office", "text": " | ".join(sentences),
                          "phrase": None})
    for i, c in enumerate(clips):
        c["file"] = f"clip-{i:04d}.wav"
        c["split"] = "tune"
    return clips


def voice_of(vid):
    synth, name = vid.split("-", 1)
    return synth, name


def make_clip(directory, clip, index):
    out = os.path.join(directory, clip["file"])
    if os.path.exists(out):
        return
    voice = voice_of(clip["voice"])
    tmp = out + ".clean.wav"
    if clip["kind"] == "office":
        parts = []
        for j, sentence in enumerate(clip["text"].split(" | ")):
            p = f"{out}.{j}.wav"
            speak(voice, sentence, p)
            parts.append(p)
            parts.append(f"{out}.{j}.gap.wav")
            run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", parts[-1], "trim", "0",
                f"{0.3 + (j * 37 % 9) / 10:.1f}")
        run("sox", *parts, tmp)
        for p in parts:
            os.remove(p)
    else:
        speak(voice, clip["text"], tmp)
    talker = None
    if clip["condition"] == "talker-6":
        other = VOICES[(VOICES.index(voice) + 1) % len(VOICES)]
        talker = out + ".talker.wav"
        speak(other, "the printer on the third floor is out of paper again and nobody has called the vendor "
                     "about the toner or the broken tray", talker)
        if clip["kind"] == "office":
            run("sox", talker, talker + ".long.wav", "repeat", "40")
            os.replace(talker + ".long.wav", talker)
    apply_condition(tmp, out, clip["condition"], index, talker)
    os.remove(tmp)
    if talker:
        os.remove(talker)


# Short clips are decoded as one stream per voice and condition, each clip followed by digital silence
# longer than the detection gate's cooldown (8 s), which costs next to nothing to decode: the start-up of
# a process per clip cost more than the clips.
GAP = 8.5


def decode_file(zelvo, path, evidence):
    if os.path.exists(evidence):
        os.remove(evidence)
    cmd = [zelvo, "listen", "--locale", "en-US", "--input", path]
    for p in PHRASES:
        cmd += ["--phrase", p]
    env = dict(os.environ, ZELVO_CALL_EVIDENCE=evidence)
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    calls = [json.loads(line) for line in out.splitlines() if '"phrase"' in line]
    rows = []
    if os.path.exists(evidence):
        with open(evidence) as f:
            rows = [json.loads(line) for line in f]
    return calls, rows


def decode_all(zelvo, directory, work, clips, jobs, front_end=None):
    """(calls, rows) per clip; calls are the phrases zelvo printed. `front_end`: (front_end_filter, its filter setting)
    that each stream goes through first, as the detector would hear it."""
    os.makedirs(os.path.join(work, "evidence"), exist_ok=True)
    groups = {}
    for i, c in enumerate(clips):
        # Two streams per voice and condition, so that they decode in parallel.
        key = (c["voice"], c["condition"], str(i % 2)) if c["kind"] != "office" else ("office", c["file"])
        groups.setdefault(key, []).append(i)
    tasks = []
    for key, members in groups.items():
        name = "-".join(key).replace("/", "_")
        if key[0] == "office":
            tasks.append((os.path.join(directory, clips[members[0]]["file"]), members, [(0.0, 1e9)]))
            continue
        stream = os.path.join(work, "evidence", name + ".wav")
        spans, t = [], 0.0
        parts = []
        for i in members:
            path = os.path.join(directory, clips[i]["file"])
            d = seconds_of(path)
            spans.append((t, t + d + GAP - 0.5))
            t += d + GAP
            parts += [path]
        if not os.path.exists(stream):
            padded = []
            for j, path in enumerate(parts):
                out = f"{stream}.{j}.wav"
                run("sox", path, out, "pad", "0", str(GAP))
                padded.append(out)
            run("sox", *padded, stream)
            for p in padded:
                os.remove(p)
        tasks.append((stream, members, spans))

    def one(task):
        path, members, spans = task
        if front_end:
            filtered = os.path.join(work, "evidence", "filtered-" + os.path.basename(path))
            run(front_end[0], path, filtered, front_end[1])
            path = filtered
        calls, rows = decode_file(zelvo, path, os.path.join(work, "evidence", os.path.basename(path) + ".jsonl"))
        out = []
        for (a, b) in spans:
            out.append(([c["phrase"] for c in calls if a <= c["t"] < b],
                        [dict(r, start=r["start"] - a, end=r["end"] - a) for r in rows if a <= r["start"] < b]))
        return members, out

    results = [None] * len(clips)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for members, out in pool.map(one, tasks):
            for i, r in zip(members, out):
                results[i] = r
    return results


def seconds_of(path):
    return float(subprocess.check_output(["soxi", "-D", path], text=True))


def figures(clips, results, directory, verdict=None):
    """Calls found per condition, near-miss clips with a false call, office false calls per hour; by the
    build's own calls, or by `verdict(rows of a candidate)` simulated."""
    found, total, near_false, near_total, office_false, office_seconds = {}, {}, 0, 0, 0, 0.0
    for clip, (calls, rows) in zip(clips, results):
        if verdict is not None:
            calls = simulated_calls(rows, verdict)
        c = clip["condition"]
        if clip["kind"] == "call":
            total[c] = total.get(c, 0) + 1
            wanted = clip["phrase"].lower().replace(".", "")
            found[c] = found.get(c, 0) + any(x.lower().replace(".", "") == wanted for x in calls)
        elif clip["kind"] == "nearmiss":
            near_total += 1
            near_false += bool(calls)
        else:
            office_false += len(calls)
            office_seconds += clip.get("seconds") or seconds_of(os.path.join(directory, clip["file"]))
    return found, total, near_false, near_total, office_false, office_seconds


def candidates(rows):
    """Judgements grouped by candidate: the same phrase starting within 0.3 s in one clip."""
    groups = []
    for r in rows:
        for g in groups:
            if g[0]["phrase"] == r["phrase"] and abs(g[0]["start"] - r["start"]) <= 0.3:
                g.append(r)
                break
        else:
            groups.append([r])
    return groups


def simulated_calls(rows, verdict):
    """Each candidate is reported once if any of its judgements is accepted; one phrase at most once in
    8 s (the detection gate's cooldown)."""
    calls, last = [], {}
    for g in candidates(rows):
        if any(verdict(r) for r in g):
            p = g[0]["phrase"]
            if p not in last or g[0]["start"] - last[p] >= 8.0:
                last[p] = g[0]["start"]
                calls.append(p)
    return calls


def set_off(r):
    """The set-off rule alone (CallVerifier::verdict on the placement: a greeting before the phrase, or a
    pause setting it off), as the recogniser wrote it with the judgement."""
    return bool(r["setOff"])


def fit(names, samples, l2=1e-3, rounds=25):
    """Logistic regression by Newton's method (iteratively reweighted least squares) with a little L2
    on every weight but the bias: samples are (x, y, weight)."""
    n = len(names)
    w = [0.0] * n
    total = sum(s[2] for s in samples)
    # Most features of a judgement are 0: only the others are summed.
    sparse = [([(i, v) for i, v in enumerate(x) if v], y, weight) for x, y, weight in samples]
    for _ in range(rounds):
        grad = [0.0] * n
        hess = [[0.0] * n for _ in range(n)]
        for nz, y, weight in sparse:
            z = sum(w[i] * v for i, v in nz)
            p = 1 / (1 + math.exp(-max(-30, min(30, z))))
            g = weight * (p - y)
            h = weight * p * (1 - p)
            for i, v in nz:
                grad[i] += g * v
                hv = h * v
                row = hess[i]
                for j, u in nz:
                    row[j] += hv * u
        for i in range(n):
            reg = l2 * total * (i > 0)
            grad[i] += reg * w[i]
            hess[i][i] += reg + 1e-9
        step = solve(hess, grad)
        w = [a - b for a, b in zip(w, step)]
        if max(abs(v) for v in step) < 1e-6:
            break
    return w


def solve(a, b):
    """a x = b by Gaussian elimination with partial pivoting."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        if abs(m[c][c]) < 1e-12:
            continue
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                if f:
                    m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] if abs(m[i][i]) > 1e-12 else 0.0 for i in range(n)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("build")
    parser.add_argument("--work", required=True)
    parser.add_argument("--corpus", help="a make_corpus.py output with manifest.jsonl; its tune split is used")
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("--no-fit", action="store_true")
    parser.add_argument("--zelvo", help="this zelvo instead of BUILD_DIR/bin/zelvo")
    parser.add_argument("--refit", action="store_true", help="fit again on WORK/results.json, without decoding")
    parser.add_argument("--front-end", help="a front_end_filter setting (webrtc:level=1) the streams go through")
    parser.add_argument("--office-goal", type=float, default=2.0, help="false calls per hour of office talk")
    parser.add_argument("--near-goal", type=float, default=0.01, help="share of near-miss sentences")
    parser.add_argument("--folds", action="store_true",
                        help="choose the thresholds on confidences from weights fitted leaving each voice out")
    args = parser.parse_args()
    zelvo = args.zelvo or os.path.join(args.build, "bin", "zelvo")
    if args.corpus:
        directory = args.corpus
        with open(os.path.join(directory, "manifest.jsonl")) as f:
            clips = [c for c in map(json.loads, f) if c["split"] == "tune"]
    else:
        directory = os.path.join(args.work, "clips")
        os.makedirs(directory, exist_ok=True)
        clips = clip_plan()
        with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            list(pool.map(make_clip, [directory] * len(clips), clips, range(len(clips))))
    saved = os.path.join(args.work, "results.json")
    if args.refit:
        with open(saved) as f:
            results = json.load(f)
    else:
        front_end = None
        if args.front_end:
            front_end = (os.path.join(args.build, "bench", "detection", "front_end_filter"), args.front_end)
        results = decode_all(zelvo, directory, args.work, clips, args.j, front_end)
        with open(saved, "w") as f:
            json.dump(results, f)
    for clip in clips:
        clip.setdefault("seconds", seconds_of(os.path.join(directory, clip["file"])) if clip["kind"] == "office" else 0)

    def show(title, fig):
        found, total, near_false, near_total, office_false, office_seconds = fig
        print(f"{title}: calls found " + ", ".join(
            f"{c} {found.get(c, 0)}/{total[c]} ({100 * found.get(c, 0) / total[c]:.0f} %)" for c in total)
              + f"; near-miss clips with a false call {near_false}/{near_total}; office talk "
              f"{office_false} false calls in {office_seconds / 60:.1f} min "
              f"({office_false * 3600 / max(1, office_seconds):.1f} per hour)")

    show("this build", figures(clips, results, directory))
    if args.no_fit:
        return
    names = [n for n in results_names(results)]
    samples = []
    voices = []  # of each sample
    for clip, (_, rows) in zip(clips, results):
        wanted = (clip.get("phrase") or "").lower().replace(".", "")
        for g in candidates(rows):
            y = 1.0 if clip["kind"] == "call" and g[0]["phrase"] == wanted else 0.0
            for r in g:
                samples.append(([r[n] for n in names], y, 1.0 / len(g)))
                voices.append(clip["voice"])
    positives = sum(s[1] * s[2] for s in samples)
    print(f"{len(samples)} judgements of {sum(s[2] for s in samples):.0f} candidates, {positives:.0f} of them calls")
    # One set of weights for partial hypotheses, one for final ones with their lattice: the evidence
    # weighs differently with and without a posterior.
    lattice = names.index("lattice")
    weights = [fit(names, [s for s in samples if s[0][lattice] == k]) for k in (0, 1)]
    # Folds by voice: each tuning voice's candidates are judged by weights fitted on the other voices,
    # so that the thresholds below are chosen on confidences of voices the weights never saw, as the
    # test voices will be.
    fold_weights = {}
    if args.folds:
        for v in sorted(set(voices)):
            rest = [s for s, sv in zip(samples, voices) if sv != v]
            fold_weights[v] = [fit(names, [s for s in rest if s[0][lattice] == k]) for k in (0, 1)]

    def confidence(r, voice=None):
        w = fold_weights.get(voice, weights)[int(r["lattice"])]
        z = sum(a * r[n] for a, n in zip(w, names))
        return 1 / (1 + math.exp(-max(-30, min(30, z))))

    # The verifier takes a phrase when its confidence reaches the threshold, one for partial hypotheses
    # and one for final ones; being set off is a feature, not a gate. The pair chosen finds the most
    # calls with at most --office-goal false calls an hour of office talk and --near-goal of the
    # near-miss sentences with one, on these (tuning) clips.
    show("the setting-off rule alone (simulated)", figures(clips, results, directory, set_off))
    table = candidate_table(clips, results, confidence)
    office_hours = sum(c["seconds"] for c in clips if c["kind"] == "office") / 3600
    near_total = sum(c["kind"] == "nearmiss" for c in clips)
    grid = [i / 100 for i in range(5, 100)] + [0.995, 0.999, 1.001]
    best = None
    for tp in grid[::2] + grid[-3:]:
        for tf in grid:
            found, near, office = count(table, tp, tf)
            ok = office <= args.office_goal * office_hours and near <= args.near_goal * near_total
            if ok and (best is None or found > best[0]):
                best = (found, tp, tf, near, office)
    calls = sum(c["kind"] == "call" for c in clips)
    print("the confidence alone, thresholds for partial = final hypotheses:")
    for t in [i / 20 for i in range(1, 20)] + [0.97, 0.99]:
        found, near, office = count(table, t, t)
        print(f"  {t:.2f}: found {found}/{calls}, near-miss {near}/{near_total}, office {office} "
              f"({office / max(office_hours, 1e-9):.1f} per hour)")
    print("weights (" + ", ".join(names) + "), partial hypotheses, then final:")
    for w in weights:
        print("    {" + ", ".join(f"{v:.3f}" for v in w) + "},")
    if best is None:
        print("no thresholds meet the false-call goals")
        return
    found, tp, tf, near, office = best
    show(f"fitted, thresholds {tp:.3f} (partial) {tf:.3f} (final) (simulated)",
         figures(clips, results, directory, lambda r: confidence(r) >= (tf if r["lattice"] else tp)))
    print(f"thresholds: partial {tp:.3f}, final {tf:.3f}")


def candidate_table(clips, results, confidence):
    """Per candidate: (clip kind, whether it is the clip's call, best partial confidence, best final)."""
    table = []
    for clip, (_, rows) in zip(clips, results):
        wanted = (clip.get("phrase") or "").lower().replace(".", "")
        for g in candidates(rows):
            partial = max([confidence(r, clip["voice"]) for r in g if not r["lattice"]], default=-1.0)
            final = max([confidence(r, clip["voice"]) for r in g if r["lattice"]], default=-1.0)
            table.append((id(clip), clip["kind"], g[0]["phrase"] == wanted, partial, final))
    return table


def count(table, tp, tf):
    """Calls found, near-miss clips with a false call and office false calls when candidates are taken
    from these thresholds on (without the cooldown: office false calls are counted high, never low)."""
    found, near, office = set(), set(), 0
    for clip, kind, right, partial, final in table:
        if partial < tp and final < tf:
            continue
        if kind == "call":
            if right:
                found.add(clip)
        elif kind == "nearmiss":
            near.add(clip)
        else:
            office += 1
    return len(found), len(near), office


def results_names(results):
    for _, rows in results:
        if rows:
            skip = {"source", "phrase", "start", "end", "ended", "verdict", "confidence"}
            return [k for k in rows[0] if k not in skip]
    return []


if __name__ == "__main__":
    main()
