#!/usr/bin/python3
"""Speech detection benchmark: Zelvo's detector against the naive peer, on the same files in one run.

    speech_bench.py BUILD_DIR [--work DIR] [--repeat N] [-j N]

- Detection: the full synthetic corpus (tests/speech/make_corpus.py --size full) scored by
  tests/speech/score_corpus.py for `zelvo listen --input` and for the peer
  (`pocketsphinx_continuous -infile` with the plain distribution model, then a whole-word search).
- Cost: CPU seconds per audio second on 60 s of continuous speech, of brown noise and of silence
  (digital zero, and room tone at -60 dBFS), each minus the cost of a 0.5 s file (start-up), median of
  --repeat runs (CPU time of each process, so runs may go in parallel).
- Peak RSS of every process (ru_maxrss).
- Live: a private PulseAudio daemon with a virtual built-in microphone, `zelvo listen` on it and eight
  calls played in real time with paplay; delay from the end of the name to the line Zelvo prints.
Prints a Markdown table and writes WORK/bench.json.
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "speech")
sys.path.insert(0, TESTS)
import make_corpus  # noqa: E402  (the corpus's own voices and writer)

PHRASES = ["James", "Minsu", "Dr. Smith", "Jiwoo"]
SENTENCES = [
    "hey James, can you come here",
    "the meeting is starting now and everyone is invited",
    "can you pass me the salt please",
    "i will send the report this evening",
    "excuse me Minsu, do you have a minute",
    "the games start at noon today",
]


def measured(cmd):
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def cost_files(work):
    """60 s files of speech, noise and silence, and a 0.5 s file for the start-up cost."""
    rate = make_corpus.RATE
    files = {}
    with tempfile.TemporaryDirectory() as tmp:
        speech = []
        i = 0
        while len(speech) < 60 * rate:
            voice = make_corpus.VOICES[i % len(make_corpus.VOICES)]
            speech += list(make_corpus.speak(tmp, voice, SENTENCES[i % len(SENTENCES)])) + [0] * int(0.3 * rate)
            i += 1
        files["speech"] = speech[: 60 * rate]
        files["brown noise"] = list(make_corpus.noise(tmp, 60 * rate, 0))
    files["silence"] = [0] * (60 * rate)
    # Room tone: what a quiet built-in microphone gives, white noise at -60 dBFS.
    subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-c", "1", "-b", "16", os.path.join(work, "room.wav"),
                    "synth", "60", "whitenoise", "vol", "0.001"], check=True)
    files["room tone"] = list(make_corpus.read_samples(os.path.join(work, "room.wav")))
    files["start-up"] = [0] * (rate // 2)
    paths = {}
    for name, samples in files.items():
        path = os.path.join(work, "cost-" + name.replace(" ", "-") + ".wav")
        make_corpus.write_samples(path, samples)
        paths[name] = (path, len(samples) / rate)
    return paths


def live_delays(zelvo, work, calls=8):
    """Delay from the end of the name to the printed call, live: a private PulseAudio daemon with a
    virtual built-in microphone, `zelvo listen` on it, and calls played in real time with paplay."""
    import signal
    import threading
    import time

    env = dict(os.environ)
    run_dir = tempfile.mkdtemp(prefix="zelvo-bench-pulse-")
    env.update(XDG_RUNTIME_DIR=run_dir, HOME=run_dir)
    env.pop("PULSE_SERVER", None)

    def pactl(*a):
        return subprocess.run(["pactl", *a], env=env, capture_output=True, text=True)

    daemon = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                               "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=dummy"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    listener = None
    try:
        for _ in range(300):
            if pactl("info").returncode == 0:
                break
            time.sleep(0.05)
        pactl("load-module", "module-null-sink", "sink_name=feed", "rate=16000", "channels=1", "format=s16le")
        pactl("load-module", "module-remap-source", "master=feed.monitor",
              "source_name=alsa_input.pci-0000_00_1f.3.analog-stereo", "channels=1",
              "source_properties=\"device.description='Built-in Audio Analog Stereo' device.form_factor=internal\"")
        cmd = [zelvo, "listen", "--locale", "en-US"] + sum((["--phrase", p] for p in PHRASES), [])
        listener = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True)
        lines = []

        def read():
            for line in listener.stdout:
                lines.append((time.monotonic(), json.loads(line)))

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        time.sleep(2.0)  # the decoder loads on the first buffers
        started = time.monotonic()
        delays = []
        with tempfile.TemporaryDirectory() as tmp:
            plan = [(v, p, c) for v in (0, 2) for p in range(len(make_corpus.PHRASES)) for c in (0,)]
            for i, (v, p, c) in enumerate(plan[:calls]):
                before, after = make_corpus.CARRIERS[(p + v) % len(make_corpus.CARRIERS)]
                samples, name_end = make_corpus.utterance(tmp, make_corpus.VOICES[v], before,
                                                          make_corpus.PHRASES[p][1], after, False, i)
                path = os.path.join(tmp, f"call{i}.wav")
                make_corpus.write_samples(path, samples)
                seen = len(lines)
                t0 = time.monotonic()
                subprocess.run(["paplay", "--device=feed", path], env=env, check=True)
                time.sleep(max(0.0, 8.6 - (time.monotonic() - t0)))  # past the cooldown
                for t, item in lines[seen:]:
                    if item.get("phrase") == make_corpus.PHRASES[p][0]:
                        delays.append(t - (t0 + name_end))
                        break
        audio = time.monotonic() - started
        with open(f"/proc/{listener.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        with open(f"/proc/{listener.pid}/status") as f:
            hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM"))
        delays.sort()
        return {
            "calls": min(calls, len(plan)),
            "found": len(delays),
            "delayMedian": round(statistics.median(delays), 3) if delays else None,
            "delayP90": round(delays[min(len(delays) - 1, int(0.9 * len(delays)))], 3) if delays else None,
            "cpuPerAudioSecond": round(cpu / audio, 4),
            "peakRssMB": round(hwm / 1024, 1),
        }
    finally:
        if listener:
            listener.send_signal(signal.SIGINT)
            listener.wait(timeout=10)
        daemon.kill()
        daemon.wait()
        subprocess.run(["rm", "-rf", run_dir])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--work", default=None)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    zelvo = os.path.join(args.build, "bin", "zelvo")
    work = args.work or tempfile.mkdtemp(prefix="zelvo-speech-bench-")
    os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, "corpus")
    if not os.path.exists(os.path.join(corpus, "manifest.json")):
        subprocess.run([sys.executable, os.path.join(TESTS, "make_corpus.py"), corpus, "--size", "full"], check=True)

    results = {}
    for system, extra in (("zelvo", ["--zelvo", zelvo]), ("peer", ["--peer"])):
        out = subprocess.run([sys.executable, os.path.join(TESTS, "score_corpus.py"), corpus, "-j", str(args.j)] + extra,
                             check=True, capture_output=True, text=True).stdout
        results[system] = {"detection": json.loads(out)}

    commands = {
        "zelvo": lambda path: [zelvo, "listen", "--locale", "en-US"] + sum((["--phrase", p] for p in PHRASES), [])
        + ["--input", path],
        "peer": lambda path: ["pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"],
    }
    files = cost_files(work)
    for system, command in commands.items():
        # CPU time, not wall time, is measured, so the runs may share the machine.
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
            futures = {name: [pool.submit(measured, command(path)) for _ in range(args.repeat)]
                       for name, (path, _) in files.items()}
            runs = {name: [f.result() for f in fs] for name, fs in futures.items()}
        startup = statistics.median(cpu for cpu, _ in runs["start-up"])
        cost = {"start-up CPU s": round(startup, 3)}
        for name, (_, seconds) in files.items():
            if name != "start-up":
                cpu = statistics.median(c for c, _ in runs[name])
                cost[name] = round(max(0.0, cpu - startup) / seconds, 4)
        cost["peak RSS MB"] = round(max(rss for r in runs.values() for _, rss in r), 1)
        results[system]["cost"] = cost

    results["zelvo"]["live"] = live_delays(zelvo, work)

    with open(os.path.join(work, "bench.json"), "w") as f:
        json.dump(results, f, indent=1)
    z, p = results["zelvo"], results["peer"]
    rows = [
        ("calls found (of %d)" % z["detection"]["calls"], z["detection"]["found"], p["detection"]["found"]),
        ("false detections", z["detection"]["falseDetections"], p["detection"]["falseDetections"]),
        ("found, clean / brown 10 dB", " / ".join(z["detection"]["byNoise"].values()),
         " / ".join(p["detection"]["byNoise"].values())),
        ("delay after the name, median s", z["detection"]["delayMedian"], p["detection"]["delayMedian"]),
        ("delay after the name, p90 s", z["detection"]["delayP90"], p["detection"]["delayP90"]),
        ("CPU s per audio s, speech", z["cost"]["speech"], p["cost"]["speech"]),
        ("CPU s per audio s, brown noise", z["cost"]["brown noise"], p["cost"]["brown noise"]),
        ("CPU s per audio s, silence", z["cost"]["silence"], p["cost"]["silence"]),
        ("CPU s per audio s, room tone -60 dBFS", z["cost"]["room tone"], p["cost"]["room tone"]),
        ("start-up CPU s", z["cost"]["start-up CPU s"], p["cost"]["start-up CPU s"]),
        ("peak RSS MB (cost runs)", z["cost"]["peak RSS MB"], p["cost"]["peak RSS MB"]),
        ("peak RSS MB (corpus runs)", z["detection"]["peakRssMB"], p["detection"]["peakRssMB"]),
    ]
    print("| | Zelvo | naive peer |\n|---|---|---|")
    for name, a, b in rows:
        print(f"| {name} | {a} | {b} |")
    lv = z["live"]
    print(f"\nLive through PulseAudio ({lv['found']} of {lv['calls']} calls found): delay after the name median "
          f"{lv['delayMedian']} s, p90 {lv['delayP90']} s; CPU {lv['cpuPerAudioSecond']} s per second listened "
          f"(calls and the silences between); peak RSS {lv['peakRssMB']} MB")
    print("\nper phrase, Zelvo:", z["detection"]["byPhrase"], " peer:", p["detection"]["byPhrase"])
    print("work dir:", work)


if __name__ == "__main__":
    main()
