#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The long fuzz run, started by hand (the test command's smoke run is 20 s per target):
#   bench/fuzz/fuzz_long.sh            every target, RUNS=1000000 inputs each, JOBS=4 at a time
#   RUNS=200000 bench/fuzz/fuzz_long.sh settings_store_fuzz
#   MAX_SECONDS=1200 bench/fuzz/fuzz_long.sh   also stop each target after 20 minutes
#   SUMMARY_ONLY=1 bench/fuzz/fuzz_long.sh     the table again, from the last run's logs and corpora
# Each target keeps growing its corpus in build-fuzz/fuzz/<target>.corpus. Prints per target the
# executions, the wall time and the slowest input of the corpus (each input run once more, alone).
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${RUNS:-1000000}
jobs=${JOBS:-4}
dir=${BUILD_DIR:-build-fuzz}
limit=""  # a plain string: xargs' bash gets it through the environment, which holds no arrays
if [[ -n ${MAX_SECONDS:-} ]]; then
  limit="-max_total_time=$MAX_SECONDS"
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_WERROR=OFF \
  -DZELVO_FUZZ=ON -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target zelvo_fuzz_targets >/dev/null

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$dir/fuzz" -maxdepth 1 -type f -executable -printf '%f\n' | sort)
fi
logs=$dir/fuzz-long
mkdir -p "$logs"

run_one() {  # target
  local bin=$dir/fuzz/$1 corpus=$dir/fuzz/$1.corpus
  mkdir -p "$corpus"
  # shellcheck disable=SC2086
  "$bin" -runs="$runs" $limit -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$logs/$1-" "$corpus" \
    >"$logs/$1.log" 2>&1 \
    || echo "$1: the fuzzer stopped with a finding, see $logs/$1.log" >&2
}
export -f run_one
export dir runs logs limit
if [[ -z ${SUMMARY_ONLY:-} ]]; then
  printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
fi

printf '| Target | Executions | Wall time | Corpus inputs | Slowest input |\n|---|---|---|---|---|\n'
for target in "${targets[@]}"; do
  log=$logs/$target.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  corpus=$dir/fuzz/$target.corpus
  count=$(find "$corpus" -type f | wc -l)
  # Every corpus input once more, alone: the slowest one, in ms, with its size.
  slowest=$(find "$corpus" -type f -print0 | xargs -0 -r -n 500 "$dir/fuzz/$target" -rss_limit_mb=2048 2>&1 |
    sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' | sort -n | tail -1)
  ms=${slowest%% *}
  file=${slowest#* }
  size=$( [[ -n $slowest ]] && stat -c %s "$file" || echo 0)
  printf '| `%s` | %s | %s s | %s | %s ms (%s bytes) |\n' "$target" "${executions:-?}" "${seconds:-?}" "$count" \
    "${ms:-?}" "$size"
done
