#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exit status is non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
BUILD_DIR=$here/build bash scripts/build.sh -DBRIMBLE_TEST_BUILD=ON
status=0
(cd build && ctest --output-on-failure -j"$(nproc)") || status=1

# Same tests under AddressSanitizer and UndefinedBehaviorSanitizer (no shell program).
if [ "${BRIMBLE_SKIP_SANITIZE:-0}" != 1 ]; then
  BUILD_DIR=$here/build-asan bash scripts/build.sh -DBRIMBLE_SANITIZE=ON -DBRIMBLE_BUILD_SHELL=OFF -DBRIMBLE_BUILD_BENCH=OFF
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j"$(nproc)") || status=1
fi

# Page, browser and end-to-end tests, when present.
for t in scripts/test-*.sh; do
  [ -f "$t" ] || continue
  echo "== $t"
  bash "$t" || status=1
done
exit $status
