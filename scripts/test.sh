#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is needed, builds every variant and runs every test.
# Ends with the main build's CTest summary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

./scripts/install-deps.sh --test

# Each stage's wall time, printed when the next one starts, so a slow stage shows in CI's log; the last
# stage's is CTest's own "Total Test time", which stays the closing line.
stage_name="" stage_start=$SECONDS run_start=$SECONDS
stage_done() {
  [[ -n $stage_name ]] && printf '==== %s: %d s\n' "$stage_name" $((SECONDS - stage_start))
  return 0
}
step() {
  stage_done
  stage_name=$1 stage_start=$SECONDS
  printf '\n==== %s\n' "$*"
}
trap '[[ $? -eq 0 ]] || stage_done' EXIT

step "format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
if [[ ${#sources[@]} -gt 0 ]]; then
  clang-format --dry-run -Werror "${sources[@]}"
fi

step "include floors"
./scripts/check-floors.py app

# Runs the tests of a build that carry one of the labels (all of them without labels). Each label must
# still name a test, and a run of no test fails: a renamed label cannot turn a stage green. Under
# CI=true a skipped test fails the run too: everything is installed there, so a skip is a broken step.
run_tests() {  # dir, labels...
  local dir=$1; shift
  local label select=() junit=$root/$dir/ctest-junit.xml
  for label in "$@"; do
    if [[ $(ctest --test-dir "$dir" -N -L "^${label}\$" | sed -n 's/^Total Tests: //p') == 0 ]]; then
      echo "no test in $dir is labelled $label" >&2
      return 1
    fi
  done
  if [[ $# -gt 0 ]]; then
    select=(-L "^($(IFS='|'; echo "$*"))\$")
  fi
  ctest --test-dir "$dir" --no-tests=error -j "$jobs" --output-on-failure --output-junit "$junit" "${select[@]}"
  if [[ ${CI:-} == true ]] && grep -q 'status="notrun"' "$junit"; then
    echo "skipped under CI=true:" $(grep -o '<testcase name="[^"]*"[^>]*status="notrun"' "$junit" | cut -d'"' -f2) >&2
    return 1
  fi
}

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_WERROR=ON "$@"
}
# The sanitizer trees at -O1 with line tables only (-g1): the sanitizers' own advice for -O1, reports
# still name file and line, and the ASan tree compiles in about 40 % less CPU time than at -O2 -g.
sanitized=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

step "ASan+UBSan build: unit tests and the audio adapters"
configure build-asan "${sanitized[@]}" -DZELVO_SANITIZE=address,undefined -DZELVO_BUILD_BENCH=OFF
# Only what the labels of the two ASan stages run (zelvo_<label>_tests), not the widget and desktop tests.
cmake --build build-asan -j "$jobs" --target zelvo_unit_tests zelvo_asan_tests zelvo_faults_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests build-asan unit asan

step "fault injection: the helper-run, Tolvane and settings fault tables under ASan+UBSan"
# Hostile helpers, special files, /dev/full, a flooding peer, damaged settings (label faults).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests build-asan faults

step "TSan build: thread-safety tests"
configure build-tsan "${sanitized[@]}" -DZELVO_SANITIZE=thread -DZELVO_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target zelvo_tsan_tests
TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan tsan

step "fuzz smoke"
# GCC with -Werror guards the warnings; clang here only builds what the fuzz targets reach.
CC=clang CXX=clang++ configure build-fuzz -DZELVO_WERROR=OFF -DZELVO_FUZZ=ON -DZELVO_BUILD_TESTS=OFF \
  -DZELVO_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target zelvo_fuzz_targets
run_tests build-fuzz fuzz

step "main build"
configure build
cmake --build build -j "$jobs"

step "benchmark smoke: every benchmark once, at its smallest (no figure is checked)"
./scripts/bench-smoke.sh build

step "main build: every test"
printf '==== total so far: %d s\n' $((SECONDS - run_start))
run_tests build
