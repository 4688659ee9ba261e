#!/usr/bin/env bash
# The short form of every benchmark in bench/: each runs to its end on little data and
# prints its figures, so none stops working unseen. Only a failed run fails; the figures
# are not judged (the full runs, by hand, are for that). The benchmarks of the real program
# use the end-to-end ports, so they take the end-to-end lock. "native" runs the benchmark
# programs and the headless Chromium ones only, "program" those of the real program only.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
build=${BUILD_DIR:-$here/build}
lock=/tmp/brimble-e2e.lock
passed=0
failed=()

# run NAME COMMAND...: each command is bounded, the end-to-end lock's wait not included.
run() {
  local name=$1 start status
  shift
  start=$(date +%s)
  echo "== $name"
  # The page benchmarks borrow the page tests' harness, whose runner reports on no tests.
  "$@" 2>&1 | grep -vE '^(TAP version|1\.\.0$|# (tests|suites|pass|fail|cancelled|skipped|todo|duration_ms) )'
  status=${PIPESTATUS[0]}
  echo "-- $name: $([ "$status" = 0 ] && echo done || echo "FAILED ($status)") in $(($(date +%s) - start)) s"
  if [ "$status" = 0 ]; then passed=$((passed + 1)); else failed+=("$name"); fi
}

export BENCH_SHORT=1

native() {
  for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    case ${b##*/} in
      bench_negotiation_flood) run "${b##*/}" timeout 600 "$b" 300 ;;
      *) run "${b##*/}" timeout 600 "$b" --benchmark_min_time=0.001 ;;
    esac
  done

  # In headless Chromium, with the fake bridge: no fixed port.
  run layout-drag timeout 600 node bench/layout-drag.mjs 1
  run page-render timeout 600 node bench/page-render.mjs 3000 20000
  run plugins timeout 600 node bench/plugins.mjs 5000
  run session-log timeout 600 node bench/session-log.mjs 3000 2000
  run helpers timeout 600 node bench/helpers.mjs 1
  run page-features timeout 600 node bench/page-features.mjs
  run community timeout 600 node bench/community.mjs
}

# The real program under Xvfb.
program() {
  BRIMBLE_BIN=$(ensure_test_build "$build")
  export BRIMBLE_BIN
  # More lines than the pane keeps, so its order check sees game lines only.
  run flood flock "$lock" timeout 600 env BENCH_LINES=6000 BENCH_ROUNDS=1 BENCH_TYPING_MS=4000 bash bench/flood.sh
  run helpers-window flock "$lock" timeout 600 env BENCH_SCRIPT=bench/helpers-window.mjs BENCH_RUNS=1 bash bench/flood.sh
  run hostile flock "$lock" timeout 600 env BENCH_RUNS_LINES=100 BENCH_ENDLESS_MS=3000 bash bench/hostile.sh
  run bridge flock "$lock" timeout 600 env BENCH_EVENTS=2000 BENCH_CALLS=200 bash bench/bridge.sh
  run startup flock "$lock" timeout 600 env BENCH_RUNS=1 bash bench/startup.sh
}

case ${1:-all} in
  native) native ;;
  program) program ;;
  *) native; program ;;
esac

echo
echo "benchmarks: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} = 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
