#!/usr/bin/env bash
# Installs what is needed, builds Zelvo in English and runs it: `zelvo` alone is the tray app,
# arguments go to zelvo (sub-commands). English, because the recogniser Debian ships
# (PocketSphinx en-US) is English; a Korean build (ZELVO_LOCALE unset) reports that Korean
# speech recognition is unavailable. Its own build folder keeps the test build's setting apart.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-en -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_LOCALE=en-US >/dev/null
cmake --build build-en -j "$(nproc)" --target zelvo tolvane
exec build-en/bin/zelvo "$@"
