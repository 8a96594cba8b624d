#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The phrase learner's peak memory and time by phrase length: `zelvo listen` learning one Korean
# phrase of 2, 12 and 32 syllables (the longest a phrase may be) into a cache that already holds the
# bank of ordinary talk, under /usr/bin/time. Minutes, not seconds: not part of the test command.
#   bench/spotting/learner_memory.sh BUILD_DIR [ZELVO_BINARY]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ZELVO_BINARY]}
zelvo=${2:-$build/bin/zelvo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v ko -w "$work/said.wav" "안녕하세요"
sox "$work/said.wav" "$work/in.wav" pad 1 1
export XDG_CACHE_HOME=$work/cache
syllables=(가 나 다 라 마 바 사 아 자 차 카 타 파 하 거 너 더 러 머 버 서 어 저 처 커 터 퍼 허 고 노 도 로)
printf '%-22s %8s %8s\n' syllables "peak MB" seconds
# The first run also makes the bank of ordinary talk; the others find it in the cache.
for run in "2, making the bank:민수" "2:지훈" "12:" "32:"; do
  label=${run%%:*} phrase=${run#*:}
  [[ -n $phrase ]] || phrase=$(IFS=; echo "${syllables[*]:0:${label%%,*}}")
  /usr/bin/time -f '%M %e' -o "$work/time" "$zelvo" listen --locale ko-KR --phrase "$phrase" \
    --input "$work/in.wav" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r kb seconds < "$work/time"
  printf '%-22s %8d %8s\n' "$label" $((kb / 1024)) "$seconds"
done
