#!/usr/bin/env bash
# Short libFuzzer run (about 30 s) of the telnet state machine and the ANSI parser
# under ASan and UBSan. A finding makes the run, and so this script, fail.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=$(bash "$here/fuzz/build.sh" | tail -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cd "$work"
if "$target" -max_total_time="${FUZZ_SECONDS:-30}" -max_len=8192 -print_final_stats=1 \
     "$work/corpus" "$here/fuzz/corpus/telnet" >"$work/log" 2>&1; then
  tail -n 12 "$work/log"
else
  cat "$work/log"
  exit 1
fi
