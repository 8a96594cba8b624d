#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Speech front end benchmark: `zelvo listen` hearing the corpus plain and through each front end, on
the same streams, in one run.

    front_end_bench.py BUILD_DIR CORPUS_DIR [--split tune|test] [--front-ends A;B;...] [--voices A,B]
                       [--with-hard] [-j N] [--json OUT]

CORPUS_DIR is made by tests/speech/make_corpus.py (choose settings on --split tune, the default). Each
front end is a setting of BUILD_DIR/bench/detection/front_end_filter ("speex:suppress=-25,dereverb=1",
"webrtc:level=2"): every stream is filtered as the detector would hear it (100 ms buffers, one filter per
stream) and the filtered file is given to `zelvo listen --input`, which is what wrapping the recogniser
in the app does. The filter's CPU time is counted in the column's CPU (its process runs first, then
zelvo's). Scored like score_corpus.py; prints one Markdown column per front end, "none" first.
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

DEFAULT = "speex;webrtc:level=0;webrtc:level=1"


def filtered_reports(tool, zelvo, setting, phrases, stream, work):
    """zelvo's reports on the stream through the front end, and the CPU of both processes."""
    cpu = 0.0
    path = stream
    if setting != "none":
        path = os.path.join(work, f"{abs(hash(setting))}-{os.path.basename(stream)}")
        code, _, cpu, _ = score_corpus.run_with_usage([tool, stream, path, setting], stdout=subprocess.DEVNULL)
        if code != 0:
            raise RuntimeError(f"front_end_filter {setting} failed on {stream}")
    try:
        reports, c, rss = score_corpus.zelvo_reports(zelvo, phrases, path)
    finally:
        if path != stream:
            os.remove(path)
    return reports, cpu + c, rss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("build")
    parser.add_argument("corpus")
    parser.add_argument("--split", choices=["tune", "test"], default="tune")
    parser.add_argument("--front-ends", default=DEFAULT, help="';'-separated front_end_filter settings")
    parser.add_argument("--voices", help="only these voices (comma-separated ids)")
    parser.add_argument("--with-hard", action="store_true",
                        help="also the hard voices (espeak-ng), which every figure but their own leaves out")
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("--json")
    args = parser.parse_args()
    zelvo = os.path.join(args.build, "bin", "zelvo")
    tool = os.path.join(args.build, "bench", "detection", "front_end_filter")
    settings = ["none"] + [s for s in args.front_ends.split(";") if s and s != "none"]
    clips = [c for c in score_corpus.split_clips(args.corpus, args.split, args.voices)
             if args.with_hard or not c.get("hard")]
    if not clips:
        sys.exit(f"front_end_bench: no {args.split} clips in {args.corpus}")
    work = tempfile.mkdtemp(prefix="zelvo-front-end-")
    try:
        streams = score_corpus.join_streams(args.corpus, clips, work)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
            jobs = {(setting, s["file"]): pool.submit(filtered_reports, tool, zelvo, setting, s["phrases"], s["file"], work)
                    for s in sorted(streams, key=lambda s: -s["seconds"]) for setting in settings}
            done = {k: f.result() for k, f in jobs.items()}
        audio = sum(s["seconds"] for s in streams)
        columns, raw = [], {}
        for setting in settings:
            results = {s["file"]: done[(setting, s["file"])][0] for s in streams}
            outcome, elsewhere = score_corpus.score(streams, results)
            rows = score_corpus.figures(clips, outcome, elsewhere)
            rows["CPU s per audio s (streams, with their silences)"] = round(
                sum(done[(setting, s["file"])][1] for s in streams) / audio, 4)
            rows["all false calls"] = sum(o["false"] for o in outcome.values()) + elsewhere
            columns.append((setting, rows))
            raw[setting] = {"rows": {k: list(v) if isinstance(v, tuple) else v for k, v in rows.items()},
                         "outcome": outcome}
    finally:
        subprocess.run(["rm", "-rf", work])
    voices = sorted({c["voice"] for c in clips})
    print(f"{args.split} split: {len(clips)} clips of {len(voices)} voices ({', '.join(voices)}), "
          f"{audio / 3600:.2f} h of streams")
    print(score_corpus.table(columns))
    # Paired: the calls and sentences each front end changes against none, both ways.
    for setting in settings[1:]:
        won = lost = gained = dropped = 0
        for c in clips:
            a, b = raw["none"]["outcome"][c["file"]], raw[setting]["outcome"][c["file"]]
            if c["kind"] == "call":
                won += b["found"] and not a["found"]
                lost += a["found"] and not b["found"]
            gained += max(0, b["false"] - a["false"])
            dropped += max(0, a["false"] - b["false"])
        print(f"\n{setting} against none: {won} calls found that none missed, {lost} missed that none found; "
              f"{gained} false calls more, {dropped} fewer (clip by clip)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"split": args.split, "front ends": raw}, f, indent=1)


if __name__ == "__main__":
    main()
