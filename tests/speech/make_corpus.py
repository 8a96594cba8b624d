#!/usr/bin/python3
"""Builds the development corpus of synthetic calls: flite voices x call phrases x carrier sentences,
clean and with brown noise mixed in by sox at 10 dB SNR, plus sentences without a call.

The utterances of one voice and one noise condition are laid end to end in one 16 kHz mono WAV
"stream", 9 s apart (longer than the detector's 8 s cooldown), so one `zelvo listen --input` run
decodes many of them. Because the audio is assembled from pieces, the moment each name ends is known.

    make_corpus.py OUT_DIR [--size small|full]

Writes OUT_DIR/<voice>-<noise>.wav and OUT_DIR/manifest.json:
    {"phrases": [...], "streams": [{"file", "voice", "noise",
      "segments": [{"start", "end", "phrase" (null for none), "nameEnd" (null), "text"}]}]}
Needs flite and sox. Deterministic: the same files on every run (sox -R).
"""

import argparse
import array
import json
import math
import os
import subprocess
import sys
import tempfile
import wave

RATE = 16000
VOICES = ["slt", "kal", "awb", "rms"]
# Call phrase as configured, and as flite should say it.
PHRASES = [("James", "James"), ("Minsu", "Minsu"), ("Dr. Smith", "Doctor Smith"), ("Jiwoo", "Jiwoo")]
# (words before the name, words after it)
CARRIERS = [
    ("hey", "can you come here"),
    ("excuse me", "do you have a minute"),
    ("", "the meeting is starting now"),
]
NEGATIVES = [
    "the games start at noon today",
    "can you pass me the salt please",
    "the smith family moved in next door",
    "i will send the report this evening",
]
SNR_DB = 10.0
LEAD = 0.4        # seconds of (noise or silence) before each utterance
COMMA = 0.15      # pause after the name
TAIL = 0.8        # after the utterance
PERIOD = 9.0      # utterance starts are at least this far apart


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_samples(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return data


def write_samples(path, samples):
    out = array.array("h", samples)
    if sys.byteorder == "big":
        out.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(out.tobytes())


def speak(tmp, voice, text):
    """flite speech as 16 kHz mono, silence trimmed at both ends."""
    if not text:
        return array.array("h")
    raw = os.path.join(tmp, "raw.wav")
    trimmed = os.path.join(tmp, "speech.wav")
    run("flite", "-voice", voice, "-t", text, "-o", raw)
    run("sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", trimmed,
        "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse")
    return read_samples(trimmed)


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / max(1, len(samples)))


def noise(tmp, count, seed):
    path = os.path.join(tmp, "noise.wav")
    seconds = count / RATE + 0.1
    # -R: sox's fixed random seed, so the corpus is the same on every run; the seed picks an offset.
    run("sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth", f"{seconds + seed * 0.01:.3f}",
        "brownnoise")
    data = read_samples(path)
    return data[len(data) - count:]


def utterance(tmp, voice, before, name, after, noisy, seed):
    """Samples of one utterance and where the name ends in it (seconds), or None without a name."""
    lead = [0] * int(LEAD * RATE)
    if name is None:
        speech = list(speak(tmp, voice, after))
        name_end = None
    else:
        first = list(speak(tmp, voice, f"{before} {name},".strip()))
        rest = list(speak(tmp, voice, after))
        speech = first + [0] * int(COMMA * RATE) + rest
        name_end = LEAD + len(first) / RATE
    samples = lead + speech + [0] * int(TAIL * RATE)
    if noisy:
        level = rms(speech) / (10 ** (SNR_DB / 20))
        n = noise(tmp, len(samples), seed)
        scale = level / max(1.0, rms(n))
        samples = [max(-32768, min(32767, int(round(s + scale * v)))) for s, v in zip(samples, n)]
    return samples, name_end


def plan(size):
    """(voice index, phrase index or None, carrier or negative index) for every utterance of a voice."""
    items = {}
    for v in range(len(VOICES)):
        chosen = []
        for p in range(len(PHRASES)):
            carriers = range(len(CARRIERS)) if size == "full" else [(v + p) % len(CARRIERS)]
            chosen += [(p, c) for c in carriers]
        negatives = range(len(NEGATIVES)) if size == "full" else [(v + k) % len(NEGATIVES) for k in (0, 2)]
        chosen += [(None, k) for k in negatives]
        items[v] = chosen
    return items


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--size", choices=["small", "full"], default="small")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    manifest = {"phrases": [p for p, _ in PHRASES], "streams": []}
    with tempfile.TemporaryDirectory() as tmp:
        for v, items in plan(args.size).items():
            voice = VOICES[v]
            for noisy in (False, True):
                stream = []
                segments = []
                for i, (p, k) in enumerate(items):
                    if p is None:
                        samples, name_end = utterance(tmp, voice, "", None, NEGATIVES[k], noisy, i)
                        text, phrase = NEGATIVES[k], None
                    else:
                        before, after = CARRIERS[k]
                        spoken = PHRASES[p][1]
                        samples, name_end = utterance(tmp, voice, before, spoken, after, noisy, i)
                        text, phrase = f"{before} {spoken}, {after}".strip(), PHRASES[p][0]
                    start = len(stream) / RATE
                    segments.append({
                        "start": round(start, 3),
                        "end": round(start + len(samples) / RATE, 3),
                        "phrase": phrase,
                        "nameEnd": None if name_end is None else round(start + name_end, 3),
                        "text": text,
                    })
                    period = max(PERIOD, len(samples) / RATE + 4.0)
                    stream += samples + [0] * (int(period * RATE) - len(samples))
                name = f"{voice}-{'noise10db' if noisy else 'clean'}.wav"
                write_samples(os.path.join(args.out, name), stream)
                manifest["streams"].append({"file": name, "voice": voice,
                                            "noise": "brown 10 dB" if noisy else "none", "segments": segments})
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    calls = sum(1 for s in manifest["streams"] for g in s["segments"] if g["phrase"])
    print(f"{len(manifest['streams'])} streams, {calls} calls, "
          f"{sum(len(s['segments']) for s in manifest['streams']) - calls} sentences without a call")


if __name__ == "__main__":
    main()
