#!/usr/bin/env bash
# Short libFuzzer runs (about 30 s each) under ASan and UBSan: the telnet state machine with
# the ANSI and MXP parsers, then the JSON reader, record layer and writer. A finding fails the script.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t targets < <(bash "$here/fuzz/build.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name"
  echo "== $name"
  if (cd "$work" && "$target" -max_total_time="${FUZZ_SECONDS:-30}" -max_len=8192 -print_final_stats=1 \
        "$work/$name" "$here/fuzz/corpus/$name" >"$work/$name.log" 2>&1); then
    tail -n 12 "$work/$name.log"
  else
    cat "$work/$name.log"
    status=1
  fi
done
exit $status
