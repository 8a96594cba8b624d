#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Detection floor on the small slice of the synthetic corpus: builds it (flite and festival voices, each
# sentence said whole; quiet, brown and pink noise, three rooms, a competing talker; calls, near-miss
# sentences and office talk; deterministic), decodes the test split with `zelvo listen --input` and the
# ten configured names, and fails when fewer calls are found or more false calls occur than the floor.
#   corpus_test.sh ZELVO WORK_DIR MIN_FOUND MAX_FALSE [JOBS]
set -euo pipefail
zelvo=$1 work=$2 min_found=$3 max_false=$4 jobs=${5:-2}
here=$(cd "$(dirname "$0")" && pwd)
for tool in flite festival espeak-ng sox t2p /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "corpus_test: $tool is missing (scripts/install-deps.sh --test)" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
/usr/bin/python3 "$here/make_corpus.py" "$work/corpus" --size small --split test -j "$jobs"
/usr/bin/python3 "$here/score_corpus.py" "$work/corpus" --zelvo "$zelvo" -j "$jobs" --json "$work/reports.json" \
  --min-found "$min_found" --max-false "$max_false"
rm -rf "$work/corpus"
