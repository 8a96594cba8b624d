#!/usr/bin/python3
"""Builds the synthetic speech corpus for call detection.

Voices: every English voice of two synthesizers in Debian (flite: kal, kal16, awb, rms, slt; festival:
kal_diphone, ked_diphone, cmu_us_slt_arctic_hts); with --espeak also espeak-ng's, which PocketSphinx
decodes badly (kept apart: `espeak-*` voices). Conditions: quiet; brown and pink noise at 12 dB SNR;
a reverberant room (sox `reverb`); a competing talker 6 dB lower (another voice saying other words).

Two kinds of streams, 16 kHz mono WAV:
- "calls" streams, one per voice and condition: calls of the ten configured names in carrier sentences,
  and near-miss sentences without a call (a shared first syllable, a rhyme, the name as an ordinary
  word: «an apple», «I will», «mark the date», «grace period», «the games» ...). Utterance starts are
  at least 9 s apart (more than the detector's 8 s cooldown), so one false report cannot hide the next
  call; the moment each name ends is known from how the audio was assembled.
- "office" streams: continuous office talk that calls nobody (generated sentences and fortune-mod's
  free text, filtered so that none of the 50 names is said), for false calls per hour.

    make_corpus.py OUT_DIR [--size tiny|small|medium|full] [-j N] [--espeak] [--voices A,B]
    make_corpus.py OUT.wav --fixture "Ann, can you come here" [--voice fest-ked_diphone] [--condition brown]

Writes OUT_DIR/*.wav and OUT_DIR/manifest.json:
    {"configs": {"10": [...], "50": [...]}, "common": [...], "conditions": [...],
     "streams": [{"file", "set": "calls"|"office", "voice", "synth", "condition", "single", "seconds",
                  "segments": [{"start", "end", "kind", "phrase", "nameEnd", "near", "form", "text"}]}],
     "office": {"words", "nearMissWords": {phrase: {word: count}}}}
kind is "call" (phrase, nameEnd set), "nearmiss" (near: the phrase it is near, form: prefix | rhyme |
word) or "office". The configuration "1" is one name per stream: the stream's "single".
Deterministic: the same files on every run (sox -R, seeded choices); synthesized pieces are cached in
OUT_DIR/.pieces, so a second run, or a larger size after a smaller one, reuses them.
Needs flite, festival (festvox-kallpc16k, festvox-kdlpc16k, festvox-us-slt-hts), sox; fortunes-min.
"""

import argparse
import array
import concurrent.futures
import hashlib
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 16000

# (synthesizer, voice, speaker): the speaker keeps a competing talker from being the same person.
VOICES = [
    ("flite", "slt", "slt"),
    ("flite", "awb", "awb"),
    ("flite", "rms", "rms"),
    ("flite", "kal16", "kal"),
    ("flite", "kal", "kal"),
    ("festival", "kal_diphone", "kal"),
    ("festival", "ked_diphone", "ked"),
    ("festival", "cmu_us_slt_arctic_hts", "slt"),
]
ESPEAK_VOICES = [("espeak-ng", "en-us", "espeak-us"), ("espeak-ng", "en-gb", "espeak-gb"),
                 ("espeak-ng", "en-us+f3", "espeak-f3")]

CONDITIONS = ["quiet", "brown", "pink", "reverb", "talker"]
NOISE_SNR_DB = 12.0
OFFICE_NOISE_SNR_DB = 15.0
TALKER_DB = -6.0
REVERB = ["reverb", "60", "50", "100", "100", "10"]  # reverberance %, HF damping %, room scale %, depth, pre-delay ms

# The ten configured names: (as configured, as the synthesizers should say it).
PHRASES = [("Ann", "Ann"), ("Will", "Will"), ("Mark", "Mark"), ("Grace", "Grace"), ("James", "James"),
           ("Dan", "Dan"), ("Minsu", "Minsu"), ("Jiwoo", "Jiwoo"), ("Dr. Smith", "Doctor Smith"),
           ("Olivia", "Olivia")]
# Names that are also common English words.
COMMON = ["Ann", "Will", "Mark", "Grace"]
# Forty more common first names for the 50-name configuration; none is an English word.
MORE_NAMES = ["Daniel", "Sophia", "Michael", "Emma", "David", "Sarah", "Thomas", "Laura", "Peter", "Emily",
              "Robert", "Hannah", "Steven", "Rachel", "Kevin", "Megan", "Brian", "Nicole", "Jason", "Jessica",
              "Andrew", "Natalie", "Joseph", "Victoria", "Anthony", "Rebecca", "Timothy", "Melissa", "Jonathan",
              "Katherine", "Gregory", "Amanda", "Patrick", "Samantha", "Benjamin", "Lauren", "Nathan", "Julia",
              "Christopher", "Vanessa"]

# (words before the name, words after it)
CARRIERS = [
    ("hey", "can you come here"),
    ("excuse me", "do you have a minute"),
    ("", "the meeting is starting now"),
    ("", "can you come here"),
]

# Sentences without a call, near one phrase: (phrase, form, text).
NEAR_MISSES = [
    ("Ann", "word", "i have an apple and an orange"),
    ("Ann", "prefix", "let's go to the annual meeting"),
    ("Ann", "prefix", "the analysis is on the shared drive"),
    ("Ann", "prefix", "their anniversary party is on friday"),
    ("Ann", "rhyme", "can you plan the launch for next week"),
    ("Will", "word", "i will send the report this evening"),
    ("Will", "word", "it will rain later this afternoon"),
    ("Will", "prefix", "are you willing to help with the move"),
    ("Will", "rhyme", "we still need to pay the bill"),
    ("Will", "rhyme", "the hill behind the office is steep"),
    ("Mark", "prefix", "the marketing team is on the second floor"),
    ("Mark", "word", "please mark the date in your calendar"),
    ("Mark", "prefix", "the stock market fell again today"),
    ("Mark", "rhyme", "park the car behind the building"),
    ("Mark", "rhyme", "it was already dark outside"),
    ("Grace", "word", "we have a grace period of thirty days"),
    ("Grace", "prefix", "the grocery store closes at nine"),
    ("Grace", "word", "she accepted the award with grace"),
    ("Grace", "rhyme", "the race starts at noon"),
    ("Grace", "rhyme", "put the laptop back in its case"),
    ("James", "rhyme", "the games start at noon today"),
    ("James", "rhyme", "the flames were put out quickly"),
    ("James", "rhyme", "the names are on the list by the door"),
    ("James", "prefix", "there is jam and toast for breakfast"),
    ("Dan", "prefix", "the danish team arrives tomorrow"),
    ("Dan", "prefix", "they go dancing every friday"),
    ("Dan", "rhyme", "we need a better plan for the launch"),
    ("Dan", "rhyme", "the fan in the server room is too loud"),
    ("Minsu", "prefix", "the mint sauce is in the fridge"),
    ("Minsu", "prefix", "i will send you the minutes of the meeting"),
    ("Minsu", "prefix", "the minimum order is ten boxes"),
    ("Minsu", "rhyme", "we can start as soon as you are ready"),
    ("Jiwoo", "prefix", "the jeep is parked outside"),
    ("Jiwoo", "rhyme", "we need a review of the new view"),
    ("Jiwoo", "rhyme", "she knew you were coming through"),
    ("Jiwoo", "prefix", "gee whiz that was fast"),
    ("Dr. Smith", "word", "i have a doctor's appointment at noon"),
    ("Dr. Smith", "word", "the smith family moved in next door"),
    ("Dr. Smith", "rhyme", "that story is only a myth"),
    ("Dr. Smith", "prefix", "the blacksmith made a new gate"),
    ("Olivia", "prefix", "the olive oil is on the top shelf"),
    ("Olivia", "prefix", "he was oblivious to the noise"),
    ("Olivia", "rhyme", "we visited bolivia last year"),
    ("Olivia", "prefix", "all of the views were lovely"),
]

# Words near a phrase, counted in the office talk: phrase -> regex of whole words.
NEAR_WORDS = {
    "Ann": r"an|annual|annually|analysis|anniversary|annex|annoy\w*|announce\w*|ant|plan|can|man|fan",
    "Will": r"will|willing|willingly|still|bill|hill|fill|skill|until|wilt|well",
    "Mark": r"mark\w*|park\w*|dark|remark\w*|bark|spark",
    "Grace": r"grace\w*|gracious|grocer\w*|race|case|place|space|face|great",
    "James": r"games?|names?|flames?|frames?|blames?|jam|jams|same",
    "Dan": r"danish|dance\w*|danger\w*|plan|fan|can|than|band",
    "Minsu": r"mint|minutes?|minimum|mince|minister|since|soon",
    "Jiwoo": r"jeep|view|review|through|knew|you|new|gee",
    "Dr. Smith": r"smith|doctor\w*|myth|blacksmith|with",
    "Olivia": r"olive|olives|oblivious|bolivia|lovely|oliver",
}

# Office talk: a small grammar; its words avoid every configured name.
OFFICE_SUBJECTS = ["the new manager", "our client", "the team lead", "someone from finance", "the intern",
                   "the vendor", "my colleague", "the design team", "the sales team", "our department",
                   "the support desk", "the landlord", "the auditor", "the project sponsor", "everyone upstairs",
                   "the night shift", "the committee", "the marketing group", "the engineers", "the board"]
OFFICE_THINGS = ["the budget", "the quarterly report", "the slide deck", "the contract", "the invoice",
                 "the schedule", "the prototype", "the printer", "the new laptop", "the conference room",
                 "the spreadsheet", "the proposal", "the customer survey", "the release notes", "the training plan",
                 "the parking permit", "the expense claim", "the server upgrade", "the annual review",
                 "the market analysis", "the coffee machine", "the floor plan", "the shipping labels"]
OFFICE_DAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "tomorrow", "next week", "the end of the month",
               "this afternoon", "lunch time", "the holidays", "the next sprint", "the morning"]
OFFICE_TEMPLATES = [
    "{s} asked whether {t} is ready for {d}",
    "i think {t} will be late again",
    "can we move {t} to {d}",
    "{s} wants to talk about {t} before {d}",
    "did anyone look at {t} yet",
    "we should finish {t} by {d}",
    "{s} said the numbers in {t} look wrong",
    "i will send {t} to {s} after lunch",
    "the meeting about {t} was moved to {d}",
    "please print two copies of {t}",
    "{s} is still waiting for {t}",
    "let's review {t} with {s} on {d}",
    "i left {t} on the desk by the window",
    "the deadline for {t} is {d}",
    "{s} will be out of the office until {d}",
    "it would help if {s} could check {t}",
    "we can talk about {t} at the stand up",
    "has {s} signed off on {t}",
    "i am not sure {t} covers everything",
    "{s} found a problem with {t}",
    "the plan is to update {t} before {d}",
    "could you share {t} with the rest of the team",
    "{s} thinks {t} needs another round",
    "i spent the whole morning on {t}",
    "we are still missing a page of {t}",
    "the market looks better than it did in the spring",
    "there is a grace period before the late fee",
    "we will mark the boxes before they ship",
    "i will be in the park at lunch",
    "the game last night went into overtime",
    "an email came in about the parking garage",
    "the minutes from yesterday are in the shared folder",
    "can you hand me an envelope",
    "the dark blue folders are for the archive",
    "we have a new plan for the launch",
    "the review is done and the view is great",
    "there is an apple pie in the kitchen",
    "the names on the badge list are out of date",
]


def run(*cmd, stdin=None):
    subprocess.run(cmd, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   text=stdin is not None)


def read_samples(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return data


def write_samples(path, samples):
    out = array.array("h", (max(-32768, min(32767, int(round(s)))) for s in samples)) \
        if not isinstance(samples, array.array) else array.array("h", samples)
    if sys.byteorder == "big":
        out.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(out.tobytes())


def voice_id(voice):
    synth, name, _ = voice
    return {"flite": "flite", "festival": "fest", "espeak-ng": "espeak"}[synth] + "-" + name.replace("+", "_")


# ---------------------------------------------------------------- synthesis (cached pieces)

def piece_path(cache, voice, text):
    key = hashlib.sha1(f"{voice[0]}|{voice[1]}|{text}".encode()).hexdigest()[:16]
    return os.path.join(cache, voice_id(voice), key + ".wav")


def trim_to(raw, out):
    """16 kHz mono, silence trimmed at both ends."""
    tmp = out + ".tmp.wav"
    run("sox", "-R", raw, "-r", str(RATE), "-c", "1", "-b", "16", tmp,
        "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse")
    os.replace(tmp, out)


def synth_batch(cache, voice, texts):
    """Synthesizes texts (not yet cached) with one voice; festival takes them in one process."""
    synth, name, _ = voice
    os.makedirs(os.path.join(cache, voice_id(voice)), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        raws = [os.path.join(tmp, f"{i}.wav") for i in range(len(texts))]
        if synth == "festival":
            script = [f"(voice_{name})"]
            for text, raw in zip(texts, raws):
                quoted = text.replace("\\", "\\\\").replace('"', '\\"')
                script.append(f'(utt.save.wave (utt.synth (Utterance Text "{quoted}")) "{raw}" \'riff)')
            run("festival", "--pipe", stdin="\n".join(script) + "\n")
        for text, raw in zip(texts, raws):
            if synth == "flite":
                run("flite", "-voice", name, "-t", text, "-o", raw)
            elif synth == "espeak-ng":
                run("espeak-ng", "-v", name, "-w", raw, text)
            trim_to(raw, piece_path(cache, voice, text))


def synthesize(cache, wanted, jobs):
    """wanted: {voice: set of texts}. Fills the cache in parallel."""
    tasks = []
    for voice, texts in wanted.items():
        todo = sorted(t for t in texts if t and not os.path.exists(piece_path(cache, voice, t)))
        step = 40 if voice[0] == "festival" else 10
        tasks += [(voice, todo[i:i + step]) for i in range(0, len(todo), step)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for f in [pool.submit(synth_batch, cache, v, t) for v, t in tasks]:
            f.result()


def speak(tmp, voice, text):
    """Uncached synthesis of one text, for callers outside the corpus build (the bench's live calls)."""
    if isinstance(voice, str):
        voice = next(v for v in VOICES + ESPEAK_VOICES if v[1] == voice or voice_id(v) == voice)
    if not text:
        return array.array("h")
    synth_batch(tmp, voice, [text])
    return read_samples(piece_path(tmp, voice, text))


def utterance(tmp, voice, before, name, after):
    """A quiet call as the live bench plays it: samples, and where the name ends (seconds)."""
    first = list(speak(tmp, voice, f"{before} {name},".strip()))
    rest = list(speak(tmp, voice, after))
    samples = [0] * int(LEAD * RATE) + first + [0] * int(COMMA * RATE) + rest + [0] * int(TAIL * RATE)
    return samples, LEAD + len(first) / RATE


# ---------------------------------------------------------------- signal helpers

def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / max(1, len(samples)))


def noise(tmp, count, seed, color="brown"):
    path = os.path.join(tmp, f"noise-{seed}.wav")
    seconds = count / RATE + 0.1
    # -R: sox's fixed random seed, so the corpus is the same on every run; the seed picks an offset.
    run("sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth", f"{seconds + (seed % 97) * 0.01:.3f}",
        f"{color}noise")
    data = read_samples(path)
    os.remove(path)
    return data[len(data) - count:]


def add(samples, other, scale, at=0):
    for i, v in enumerate(other):
        j = at + i
        if j >= len(samples):
            break
        samples[j] += scale * v


def reverberate(tmp, samples, seed):
    src = os.path.join(tmp, f"dry-{seed}.wav")
    dst = os.path.join(tmp, f"wet-{seed}.wav")
    write_samples(src, samples)
    run("sox", "-R", src, dst, *REVERB)
    wet = read_samples(dst)
    os.remove(src)
    os.remove(dst)
    wet = list(wet[:len(samples)]) + [0] * max(0, len(samples) - len(wet))
    scale = rms(samples) / max(1.0, rms(wet))  # the same level as the dry speech
    return [s * scale for s in wet]


def apply_condition(tmp, condition, samples, speech_span, seed, talker, snr=NOISE_SNR_DB):
    """samples: floats; speech_span: (first, last) sample of the speech, for its level."""
    level = rms(samples[speech_span[0]:speech_span[1]])
    if condition == "reverb":
        samples = reverberate(tmp, samples, seed)
    elif condition in ("brown", "pink"):
        n = noise(tmp, len(samples), seed, condition)
        add(samples, n, level / (10 ** (snr / 20)) / max(1.0, rms(n)))
    elif condition == "talker":
        add(samples, talker, level * 10 ** (TALKER_DB / 20) / max(1.0, rms(talker)), speech_span[0])
    return samples


# ---------------------------------------------------------------- text

def words(text):
    return re.findall(r"[a-z0-9']+", text.lower())


def name_words():
    """Every word of every configured name, with the possessive."""
    out = set()
    for p, spoken in PHRASES:
        out.update(words(p) + words(spoken))
    for n in MORE_NAMES:
        out.add(n.lower())
    out.discard("dr")
    out.discard("doctor")
    out.update(w + "'s" for w in list(out))
    return out


def office_sentences():
    """The office talk's sentence pool: the grammar's, and fortune-mod's sentences without a name."""
    pool = []
    for template in OFFICE_TEMPLATES:
        if "{" not in template:
            pool.append(template)
    grammar = [t for t in OFFICE_TEMPLATES if "{" in t]
    rnd = random.Random("office grammar")
    seen = set()
    while len(pool) < 900:
        text = rnd.choice(grammar).format(s=rnd.choice(OFFICE_SUBJECTS), t=rnd.choice(OFFICE_THINGS),
                                          d=rnd.choice(OFFICE_DAYS))
        if text not in seen:
            seen.add(text)
            pool.append(text)
    pool += fortune_sentences()
    banned = name_words() - {"will", "mark", "grace"}
    return [s for s in pool if not banned & set(words(s))]


def fortune_sentences():
    found = []
    for name in ("fortunes", "literature", "riddles"):
        path = os.path.join("/usr/share/games/fortunes", name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="latin-1") as f:
            entries = f.read().split("\n%\n")
        for entry in entries:
            lines = [l for l in entry.splitlines() if not re.match(r"\s*--", l)]
            text = " ".join(l.strip() for l in lines)
            for sentence in re.split(r"(?<=[.!?])\s+", text):
                sentence = sentence.strip().rstrip(".!?")
                # Plain words only, no capitalised word after the first (proper names), 4 to 20 words.
                if not re.fullmatch(r"[A-Za-z][A-Za-z ,;']*", sentence):
                    continue
                tokens = sentence.replace(",", " ").replace(";", " ").split()
                if not 4 <= len(tokens) <= 20 or any(t[0].isupper() for t in tokens[1:] if t != "I"):
                    continue
                found.append(re.sub(r"\s+", " ", sentence.replace(";", ",")).lower())
    return sorted(set(found))


# ---------------------------------------------------------------- plan

SIZES = {
    # voices, conditions, carriers per name (None: one, rotating), near misses per stream, names per stream,
    # office files and seconds per office file
    "tiny": dict(voices=["flite-slt", "fest-kal_diphone"], conditions=CONDITIONS, carriers=1, names=1, near=1,
                 office=(1, 20)),
    "small": dict(voices=["flite-slt", "flite-awb", "fest-kal_diphone"], conditions=CONDITIONS, carriers=1,
                  names=3, near=2, office=(1, 60)),
    "medium": dict(voices=None, conditions=CONDITIONS, carriers=1, names=10, near=8, office=(3, 300)),
    "full": dict(voices=None, conditions=CONDITIONS, carriers=2, names=10, near=22, office=(12, 320)),
}
LEAD = 0.4        # seconds before each utterance
COMMA = 0.15      # pause after the name
TAIL = 0.8        # after the utterance
PERIOD = 9.0      # utterance starts are at least this far apart


def talker_for(voices, v):
    speaker = voices[v][2]
    for off in range(3, len(voices) + 3):
        other = voices[(v + off) % len(voices)]
        if other[2] != speaker:
            return other
    return voices[(v + 1) % len(voices)]


def plan(size, voices):
    cfg = SIZES[size]
    chosen = [v for v in voices if cfg["voices"] is None or voice_id(v) in cfg["voices"]]
    office_pool = office_sentences()
    streams = []
    for vi, voice in enumerate(chosen):
        for ci, condition in enumerate(cfg["conditions"]):
            k = vi * len(cfg["conditions"]) + ci
            rnd = random.Random(f"calls {voice_id(voice)} {condition}")
            items = []
            names = [(k + i) % len(PHRASES) for i in range(cfg["names"])]
            for p in names:
                for c in range(cfg["carriers"]):
                    carrier = CARRIERS[(k + p + c * 2) % len(CARRIERS)]
                    items.append(("call", p, carrier))
            near = [NEAR_MISSES[(k * cfg["near"] + i) % len(NEAR_MISSES)] for i in range(cfg["near"])]
            items += [("nearmiss", n, None) for n in near]
            rnd.shuffle(items)
            talker = talker_for(VOICES, VOICES.index(voice)) if voice in VOICES else VOICES[0]
            streams.append({"set": "calls", "voice": voice, "condition": condition, "items": items,
                            "talker": talker, "single": PHRASES[k % len(PHRASES)][0],
                            "talkerTexts": rnd.sample(office_pool, 40)})
    count, seconds = cfg["office"]
    office_conditions = ["quiet", "brown", "quiet", "pink", "quiet", "reverb"]
    for i in range(count):
        voice = chosen[i % len(chosen)]
        rnd = random.Random(f"office {i}")
        texts, total = [], 0.0
        # More than the synthesizers say in that time; the stream is cut at its length.
        while total < seconds * 3.5:
            text = rnd.choice(office_pool)
            texts.append(text)
            total += len(words(text))
        streams.append({"set": "office", "voice": voice, "condition": office_conditions[i % len(office_conditions)],
                        "texts": texts, "seconds": seconds, "single": PHRASES[i % len(PHRASES)][0],
                        "gaps": [round(rnd.uniform(0.3, 1.2), 2) for _ in texts]})
    return streams


def needed_texts(streams):
    wanted = {}
    for s in streams:
        texts = wanted.setdefault(s["voice"], set())
        if s["set"] == "office":
            texts.update(s["texts"])
            continue
        for kind, p, carrier in s["items"]:
            if kind == "call":
                spoken = PHRASES[p][1]
                texts.add(f"{carrier[0]} {spoken},".strip())
                texts.add(carrier[1])
            else:
                texts.add(p[2])
        if s["condition"] == "talker":
            wanted.setdefault(s["talker"], set()).update(s["talkerTexts"])
    return wanted


# ---------------------------------------------------------------- assembly

def build_calls_stream(out, cache, stream, index):
    voice, condition = stream["voice"], stream["condition"]
    piece = lambda v, t: list(read_samples(piece_path(cache, v, t))) if t else []
    audio, segments = [], []
    talker_texts = iter(stream["talkerTexts"] * 4)
    with tempfile.TemporaryDirectory() as tmp:
        for i, (kind, p, carrier) in enumerate(stream["items"]):
            lead = [0.0] * int(LEAD * RATE)
            if kind == "call":
                first = piece(voice, f"{carrier[0]} {PHRASES[p][1]},".strip())
                rest = piece(voice, carrier[1])
                speech = first + [0] * int(COMMA * RATE) + rest
                name_end = LEAD + len(first) / RATE
                text = f"{carrier[0]} {PHRASES[p][1]}, {carrier[1]}".strip()
            else:
                speech = piece(voice, p[2])
                name_end = None
                text = p[2]
            samples = lead + [float(s) for s in speech] + [0.0] * int(TAIL * RATE)
            span = (len(lead), len(lead) + len(speech))
            talker, said = [], []
            if condition == "talker":
                while len(talker) < len(speech) + RATE // 2:
                    t = next(talker_texts)
                    said.append(t)
                    talker += piece(stream["talker"], t) + [0] * int(0.2 * RATE)
                talker = talker[:len(speech) + RATE // 2]
            samples = apply_condition(tmp, condition, samples, span, index * 1000 + i, talker)
            start = len(audio) / RATE
            seg = {"start": round(start, 3), "end": round(start + len(samples) / RATE, 3), "kind": kind,
                   "phrase": PHRASES[p][0] if kind == "call" else None,
                   "nameEnd": None if name_end is None else round(start + name_end, 3),
                   "text": text}
            if kind == "nearmiss":
                seg["near"], seg["form"] = p[0], p[1]
            if said:
                seg["talker"] = " / ".join(said)
            segments.append(seg)
            period = max(PERIOD, len(samples) / RATE + 4.0)
            audio += samples + [0.0] * (int(period * RATE) - len(samples))
    name = f"calls-{voice_id(voice)}-{condition}.wav"
    write_samples(os.path.join(out, name), audio)
    return {"file": name, "set": "calls", "voice": voice_id(voice), "synth": voice[0], "condition": condition,
            "single": stream["single"], "seconds": round(len(audio) / RATE, 3), "segments": segments}


def build_office_stream(out, cache, stream, index):
    voice, condition = stream["voice"], stream["condition"]
    limit = int(stream["seconds"] * RATE)
    audio, segments, speech_samples = [], [], 0
    for text, gap in zip(stream["texts"], stream["gaps"]):
        speech = read_samples(piece_path(cache, voice, text))
        if len(audio) + len(speech) > limit:
            break
        start = len(audio) / RATE
        audio += [float(s) for s in speech]
        speech_samples += len(speech)
        segments.append({"start": round(start, 3), "end": round(len(audio) / RATE, 3), "kind": "office",
                         "phrase": None, "nameEnd": None, "text": text})
        audio += [0.0] * int(gap * RATE)
    audio += [0.0] * (limit - len(audio))
    with tempfile.TemporaryDirectory() as tmp:
        if condition != "quiet":
            level = math.sqrt(sum(s * s for s in audio) / max(1, speech_samples))
            if condition == "reverb":
                audio = reverberate(tmp, audio, index)
            else:
                n = noise(tmp, len(audio), index, condition)
                add(audio, n, level / (10 ** (OFFICE_NOISE_SNR_DB / 20)) / max(1.0, rms(n)))
    name = f"office-{index:02d}-{voice_id(voice)}-{condition}.wav"
    write_samples(os.path.join(out, name), audio)
    return {"file": name, "set": "office", "voice": voice_id(voice), "synth": voice[0], "condition": condition,
            "single": stream["single"], "seconds": round(len(audio) / RATE, 3), "segments": segments}


def build(stream, out, cache, index):
    if stream["set"] == "office":
        return build_office_stream(out, cache, stream, index)
    return build_calls_stream(out, cache, stream, index)


def near_word_counts(manifest):
    counts = {}
    total = 0
    for s in manifest["streams"]:
        if s["set"] != "office":
            continue
        for g in s["segments"]:
            ws = words(g["text"])
            total += len(ws)
            for phrase, pattern in NEAR_WORDS.items():
                entry = counts.setdefault(phrase, {})
                for w in ws:
                    if re.fullmatch(pattern, w):
                        entry[w] = entry.get(w, 0) + 1
    return total, {p: dict(sorted(c.items(), key=lambda kv: -kv[1])) for p, c in counts.items()}


def fixture(out, text, voice, condition):
    """One utterance as a test fixture: TEXT by VOICE in CONDITION. With a comma, what precedes it is
    said as one piece (the call) and its end is reported as nameEnd."""
    voice = next((v for v in VOICES + ESPEAK_VOICES if voice_id(v) == voice), None)
    if voice is None:
        sys.exit(f"make_corpus: unknown voice (one of {', '.join(voice_id(v) for v in VOICES + ESPEAK_VOICES)})")
    with tempfile.TemporaryDirectory() as tmp:
        head, comma, tail = text.partition(",")
        first = list(speak(tmp, voice, head.strip() + comma))
        rest = list(speak(tmp, voice, tail.strip())) if comma else []
        speech = first + ([0] * int(COMMA * RATE) + rest if comma else [])
        lead = [0.0] * int(LEAD * RATE)
        samples = lead + [float(x) for x in speech] + [0.0] * int(TAIL * RATE)
        talker = []
        if condition == "talker":
            other = talker_for(VOICES, VOICES.index(voice)) if voice in VOICES else VOICES[0]
            while len(talker) < len(speech) + RATE // 2:
                talker += list(speak(tmp, other, "the printer on the third floor is out of paper again"))
            talker = talker[:len(speech) + RATE // 2]
        samples = apply_condition(tmp, condition, samples, (len(lead), len(lead) + len(speech)), 0, talker)
    write_samples(out, samples)
    print(json.dumps({"file": out, "voice": voice_id(voice), "condition": condition, "text": text,
                      "nameEnd": round(LEAD + len(first) / RATE, 3) if comma else None,
                      "seconds": round(len(samples) / RATE, 3)}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("out")
    parser.add_argument("--fixture", metavar="TEXT",
                        help="write one utterance to OUT (a .wav) instead of the corpus, e.g. "
                             "\"Ann, can you come here\"; prints its nameEnd")
    parser.add_argument("--voice", default="flite-slt", help="the fixture's voice")
    parser.add_argument("--condition", choices=CONDITIONS, default="quiet", help="the fixture's condition")
    parser.add_argument("--size", choices=list(SIZES), default="small")
    parser.add_argument("-j", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--espeak", action="store_true", help="also espeak-ng's English voices")
    parser.add_argument("--voices", help="only these voices (comma-separated ids, e.g. flite-slt,fest-ked_diphone)")
    args = parser.parse_args()
    if args.fixture is not None:
        return fixture(args.out, args.fixture, args.voice, args.condition)
    for tool in ("flite", "festival", "sox") + (("espeak-ng",) if args.espeak else ()):
        if not shutil.which(tool):
            sys.exit(f"make_corpus: {tool} is missing (scripts/install-deps.sh --test)")
    voices = VOICES + (ESPEAK_VOICES if args.espeak else [])
    if args.voices:
        keep = args.voices.split(",")
        voices = [v for v in voices if voice_id(v) in keep]
        SIZES[args.size]["voices"] = None
    os.makedirs(args.out, exist_ok=True)
    cache = os.path.join(args.out, ".pieces")
    streams = plan(args.size, voices)
    synthesize(cache, needed_texts(streams), args.j)
    # Assembly is pure Python per sample: processes, not threads.
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.j)) as pool:
        built = list(pool.map(build, streams, [args.out] * len(streams), [cache] * len(streams),
                              range(len(streams))))
    manifest = {
        "configs": {"10": [p for p, _ in PHRASES], "50": [p for p, _ in PHRASES] + MORE_NAMES},
        "common": COMMON,
        "conditions": CONDITIONS,
        "size": args.size,
        "streams": built,
    }
    total, counts = near_word_counts(manifest)
    manifest["office"] = {"words": total, "nearMissWords": counts}
    banned = name_words() - {"will", "mark", "grace"}
    said = {w for s in built if s["set"] == "office" for g in s["segments"] for w in words(g["text"])}
    assert not banned & said, banned & said
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    segs = [g for s in built for g in s["segments"]]
    office = sum(s["seconds"] for s in built if s["set"] == "office")
    print(f"{len(built)} streams: {sum(g['kind'] == 'call' for g in segs)} calls, "
          f"{sum(g['kind'] == 'nearmiss' for g in segs)} near-miss sentences, "
          f"{office / 60:.1f} min of office talk ({total} words; near-miss words: "
          + "; ".join(f"{p} {sum(c.values())}" for p, c in counts.items()) + ")")


if __name__ == "__main__":
    main()
