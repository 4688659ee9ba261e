#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exit status is non-zero on any failure.
# Ends with the time of each stage.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
jobs=$(nproc)
logs=$here/build-logs
rm -rf "$logs"
mkdir -p "$logs"

# The stages. Each is a function; a failing one fails the run, later ones still run.
stage_install() { bash scripts/deps.sh; }
# The program alone first, so the end-to-end tests start while the rest of its build goes on.
stage_program() { BUILD_DIR=$here/build BUILD_TARGET=brimble bash scripts/build.sh -DBRIMBLE_TEST_BUILD=ON; }
# The rest of the test build (test programs, benchmarks), in the same folder, behind the program;
# below the end-to-end tests' priority, as they watch the program's pace.
stage_build() { BUILD_DIR=$here/build nice -n 5 bash scripts/build.sh -DBRIMBLE_TEST_BUILD=ON; }
# The run command's binary, built as run.sh builds it, must lack the test hooks.
stage_run_build() { build_run_binary >/dev/null; }
stage_tests() { (cd build && ctest --output-on-failure -j"$jobs"); }
# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer (no shell program).
stage_asan() {
  [ "${BRIMBLE_SKIP_SANITIZE:-0}" != 1 ] || { echo "skipped (BRIMBLE_SKIP_SANITIZE=1)"; return 0; }
  BUILD_DIR=$here/build-asan nice -n 5 bash scripts/build.sh -DBRIMBLE_SANITIZE=ON -DBRIMBLE_BUILD_SHELL=OFF -DBRIMBLE_BUILD_BENCH=OFF &&
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest --output-on-failure -j"$jobs")
}
stage_page() { bash scripts/test-page.sh page; }
stage_browser() { bash scripts/test-page.sh browser; }
stage_e2e() { BUILD_DIR=$here/build bash scripts/test-e2e.sh; }
stage_fuzz() { bash scripts/test-fuzz.sh; }
stage_bench_native() { BUILD_DIR=$here/build bash scripts/test-bench.sh native; }
stage_bench_program() { BUILD_DIR=$here/build bash scripts/test-bench.sh program; }

# A stage that needs another chain's stage waits until that one has ended (the run build
# reuses the test build's cached objects, so it waits too; the rest of the test build shares
# the program's folder).
declare -A needs=([build]=program [run_build]=build [tests]=build [bench_native]=build)

# One line per step, in order. Chains on one line ("a+b") run side by side: they share
# no port, display or build folder. A chain runs its stages in order. The end-to-end tests
# and the real program's benchmarks are the longest chain, so the rest goes beside them.
plan=(
  "install"
  "program+e2e+bench_program asan+bench_native page+browser+fuzz build+run_build+tests"
)

# Any other scripts/test-*.sh runs at the end as a stage of its own.
listed=" test-page.sh test-e2e.sh test-fuzz.sh test-bench.sh "
extra=()
for t in scripts/test-*.sh; do
  [ -f "$t" ] && [ "$t" != scripts/test.sh ] && [[ $listed != *" ${t##*/} "* ]] && extra+=("$t")
done

run_stage() {
  local name=$1 log=$logs/${1//\//_}.log start status need=${needs[$1]:-}
  [ -z "$need" ] || until grep -q "^$need " "$logs/times" 2>/dev/null; do sleep 2; done
  start=$(date +%s)
  if [ "$(type -t "stage_$name")" = function ]; then
    "stage_$name" >"$log" 2>&1
  else
    bash "$name" >"$log" 2>&1
  fi
  status=$?
  echo "$name $status $(($(date +%s) - start))" >>"$logs/times"
  # Whole logs, one at a time, so stages side by side do not interleave.
  flock "$logs/times" sh -c 'echo "==== $1 ($2)"; cat "$3"' sh "$name" "$([ $status = 0 ] && echo passed || echo FAILED)" "$log"
  return $status
}

run_chain() {
  local IFS=+ s status=0
  for s in $1; do run_stage "$s" || status=1; done
  return $status
}

started=$(date +%s)
for step in "${plan[@]}" "${extra[@]}"; do
  pids=()
  for chain in $step; do
    run_chain "$chain" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
done

status=0
echo
echo "Stage times:"
while read -r name st secs; do
  printf '  %-24s %3dm%02ds  %s\n' "$name" $((secs / 60)) $((secs % 60)) "$([ "$st" = 0 ] && echo passed || echo FAILED)"
  [ "$st" = 0 ] || status=1
done <"$logs/times"
total=$(($(date +%s) - started))
printf '  %-24s %3dm%02ds\n' "whole run" $((total / 60)) $((total % 60))
exit $status
