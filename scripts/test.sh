#!/usr/bin/env bash
# Installs what is needed, builds every variant and runs every test.
# Ends with the main build's CTest summary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

./scripts/install-deps.sh --test

step() { printf '\n==== %s\n' "$*"; }

step "format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
if [[ ${#sources[@]} -gt 0 ]]; then
  clang-format --dry-run -Werror "${sources[@]}"
fi

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_WERROR=ON "$@" >/dev/null
}

step "ASan+UBSan build: unit tests and the audio adapters"
configure build-asan -DZELVO_SANITIZE=address,undefined -DZELVO_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L 'unit|asan' -j "$jobs" --output-on-failure

step "TSan build: thread-safety tests"
configure build-tsan -DZELVO_SANITIZE=thread -DZELVO_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan -j "$jobs" --output-on-failure

step "fuzz smoke"
# GCC with -Werror guards the warnings; clang here only builds what the fuzz targets reach.
CC=clang CXX=clang++ configure build-fuzz -DZELVO_WERROR=OFF -DZELVO_FUZZ=ON -DZELVO_BUILD_TESTS=OFF \
  -DZELVO_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target zelvo_fuzz_targets
ctest --test-dir build-fuzz -L fuzz -j "$jobs" --output-on-failure

step "main build: every test"
configure build
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
