#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# zelvo listen with many call phrases the dictionary lacks, under valgrind's memory checker: the search
# over such words once read past the language model's n-gram arrays and crashed now and then.
set -euo pipefail
zelvo=$ZELVO_BINARY_DIR/bin/zelvo
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
flite -voice slt -t "Minsu, can you come here?" -o "$dir/call.wav"
phrases=()
for name in James Minsu Jiwoo Seojun Hayoon Doyun Siwoo Jiho Yejun Juwon Eunwoo Ha-eun Seoyeon Jiwon \
  Chaewon Subin Yuna Dahyun Jisoo Taeyang; do
  phrases+=(--phrase "$name")
done
# With the keyphrase pass the benches turn on: its second look at each utterance runs over the same words.
ZELVO_KEYWORD_CANDIDATES=1 valgrind -q --error-exitcode=99 "$zelvo" listen --locale en-US "${phrases[@]}" --input "$dir/call.wav" \
  >"$dir/out"
grep -qx '{"t":[0-9.]*,"phrase":"Minsu"}' "$dir/out" || { echo "no call in: $(cat "$dir/out")" >&2; exit 1; }
