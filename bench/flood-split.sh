#!/usr/bin/env bash
# Where the web process's time goes per line of the game's stream: bench/flood.sh's game
# cases with perf sampling the web process and the JIT writing its dump so that JS
# functions have names; then the split per case. The web process's sandbox is off for
# the run, so that perf finds the dumps: a measuring run on loopback only. Figures taken
# under perf are not the bench's own.
#   flock /tmp/brimble-e2e.lock bash bench/flood-split.sh [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d /tmp/brimble-flood-split-XXXXXX)
mkdir -p "$out/jit"
lines=${BENCH_LINES:-86214}
WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 JSC_useJITDump=1 JSC_jitDumpDirectory="$out/jit" \
  BENCH_PERF_DIR=$out BENCH_ROUNDS=${1:-3} BENCH_LINES=$lines BENCH_WIDE=0 BENCH_TYPING=0 BENCH_TRIGGERS=0 \
  bash "$here/bench/flood.sh"
node "$here/bench/flood-split.mjs" "$out" $((lines + 1))
rm -rf "$out"
