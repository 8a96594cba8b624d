#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is needed, builds Zelvo in English (the language of the recogniser Debian ships) and
# makes the Debian package build-deb/zelvo_<version>_amd64.deb with cpack. Its dependencies come from
# the libraries the programs link (dpkg-shlibdeps), plus the speech model it reads.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --package
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_LOCALE=en-US -DZELVO_BUILD_TESTS=OFF \
  -DZELVO_BUILD_BENCH=OFF
cmake --build build-deb -j "$(nproc)"
(cd build-deb && cpack -G DEB)
ls build-deb/zelvo_*.deb
