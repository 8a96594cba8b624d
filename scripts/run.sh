#!/usr/bin/env bash
# Installs what is needed, builds Zelvo and runs it. Arguments go to zelvo.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/bin/zelvo "$@"
