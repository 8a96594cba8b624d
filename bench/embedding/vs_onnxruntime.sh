#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The speech-embedding network (bench/tools/embed_file) and ONNX Runtime for node with one thread
# (tests/embedding/reference_embeddings.mjs) on the same three minutes of flite speech, whole process,
# each run in turn: CPU seconds per audio second and peak RSS, and how far the two results lie apart.
#   bench/embedding/vs_onnxruntime.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "$1")
runs=${2:-3}
models=$build/share/zelvo/models
export ZELVO_ONNXRUNTIME_NODE=$PWD/.cache/onnx-reference/node_modules/onnxruntime-node
work=$(mktemp -d /tmp/zelvo-embedding-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

text="hey James, can you come here for a moment, please mark the date in your calendar, the grace period ends on friday"
parts=()
for voice in slt kal awb rms; do
  flite -voice "$voice" -t "$text" -o "$work/$voice.wav"
  sox "$work/$voice.wav" -r 16000 -c 1 -b 16 "$work/$voice-16k.wav"
  parts+=("$work/$voice-16k.wav")
done
sox "${parts[@]}" "${parts[@]}" "${parts[@]}" "${parts[@]}" "${parts[@]}" "${parts[@]}" "$work/speech.wav"
sox "$work/speech.wav" -e floating-point -b 32 -t raw "$work/speech.f32"
seconds=$(soxi -D "$work/speech.wav")

measure() {  # name, command...
  local name=$1; shift
  /usr/bin/time -f "%U %S %M" -o "$work/$name.time" "$@"
  read -r user sys peak <"$work/$name.time"
  echo "$name $user $sys $peak"
}
for ((i = 0; i < runs; i++)); do
  measure zelvo "$build/bench/tools/embed_file" "$models" "$work/speech.f32" "$work/zelvo.out"
  measure onnxruntime node tests/embedding/reference_embeddings.mjs "$models" "$work/speech.f32" "$work/onnxruntime.out"
done | /usr/bin/python3 -c '
import statistics, sys
seconds = float(sys.argv[1])
runs = {}
for line in sys.stdin:
    name, user, system, peak = line.split()
    runs.setdefault(name, []).append((float(user) + float(system), int(peak) / 1024))
count = len(runs["zelvo"])
print(f"{seconds:.1f} s of speech, median of {count} runs, whole process")
for name, values in runs.items():
    cpu = statistics.median(v[0] for v in values)
    peak = statistics.median(v[1] for v in values)
    print(f"  {name:12} {cpu:6.2f} CPU s  {cpu / seconds:.4f} CPU s per audio s  peak RSS {peak:6.1f} MB")
' "$seconds"
/usr/bin/python3 - "$work/zelvo.out" "$work/onnxruntime.out" <<'PY'
import array, sys
a, b = array.array("f"), array.array("f")
a.frombytes(open(sys.argv[1], "rb").read())
b.frombytes(open(sys.argv[2], "rb").read())
assert len(a) == len(b), (len(a), len(b))
worst = max(abs(x - y) for x, y in zip(a, b))
over = sum(1 for x, y in zip(a, b) if abs(x - y) > 1e-4)
print(f"  {len(a) // 96} embeddings: largest difference {worst:.2e}, {over} of {len(a)} values over 1e-4")
PY
