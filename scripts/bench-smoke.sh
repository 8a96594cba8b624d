#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every benchmark once at its smallest setting, so that a broken one fails the test command.
# Nothing here checks a figure: the targets and the measured figures are in bench/README.md.
#   scripts/bench-smoke.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
work=$build/bench-smoke
rm -rf "$work"
mkdir -p "$work"

# Google Benchmark programs: one short run each. A benchmark that reports an error still exits 0, so
# its JSON is read for one. call_notice_bench needs an X server: desktop_bench.py below runs it.
for bench in "$build"/bench/*; do
  name=$(basename "$bench")
  [[ -f $bench && -x $bench && $name != call_notice_bench ]] || continue
  echo "-- $name"
  "$bench" --benchmark_min_time=0.01 --benchmark_out="$work/$name.json" --benchmark_out_format=json
  /usr/bin/python3 - "$work/$name.json" <<'PY'
import json, sys
failed = [b["name"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("error_occurred")]
if failed:
    sys.exit("benchmarks that reported an error: " + ", ".join(failed))
PY
done

# The benchmark scripts start their own servers (dbus-daemon and the BlueZ mock, Xvfb and a desktop,
# PulseAudio).
echo "-- tolvane_bench.py"
/usr/bin/python3 bench/tolvane/tolvane_bench.py "$build" --runs 5
echo "-- desktop_bench.py"
/usr/bin/python3 bench/ui/desktop_bench.py "$build" --runs 1 --idle-seconds 1
echo "-- live_load_bench.py"
/usr/bin/python3 bench/detection/live_load_bench.py "$build/bin/zelvo" --loads 0 --calls 1
echo "-- listener_process_bench.py"
/usr/bin/python3 bench/detection/listener_process_bench.py "$build/bin/zelvo" "$build/bench/detection/listener_probe" \
  --calls 1 --idle 1
echo "-- korean_spotting_bench.py"
/usr/bin/python3 bench/spotting/korean_spotting_bench.py "$build" --size tiny -j 2 --work "$work/spotting"
rm -rf "$work/spotting"
echo "-- speech_bench.py"
/usr/bin/python3 bench/detection/speech_bench.py "$build" --size tiny -j "$(nproc)" --work "$work/speech"
rm -rf "$work/speech"
