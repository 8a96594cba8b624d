#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the English app needs, builds it and runs it: `zelvo` alone is the tray app,
# arguments go to zelvo (sub-commands). English, because the recogniser Debian ships
# (PocketSphinx en-US) is English; a Korean build (ZELVO_LOCALE unset) hears calls only through the
# experimental phrase spotter (README, "The Korean build"). Its own build folder keeps the test
# build's setting apart; `cmake --install build-en` installs what this built.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --english
# Tests and benchmarks need the test packages (install-deps.sh --test), so this build leaves them out.
cmake -S . -B build-en -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_LOCALE=en-US -DZELVO_BUILD_TESTS=OFF \
  -DZELVO_BUILD_BENCH=OFF
cmake --build build-en -j "$(nproc)" --target zelvo tolvane
exec build-en/bin/zelvo "$@"
