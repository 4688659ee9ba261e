#!/usr/bin/env bash
# Output flood benchmark of the real program under Xvfb (test build); prints figures.
# Uses the stand-in version service's fixed port: run it under the end-to-end lock,
#   flock /tmp/brimble-e2e.lock bash bench/flood.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
# BRIMBLE_BIN may name another test build, to set two side by side.
BRIMBLE_BIN=${BRIMBLE_BIN:-$(ensure_test_build "${BUILD_DIR:-$here/build}")}
export BRIMBLE_BIN
in_private_display node "${BENCH_SCRIPT:-bench/flood.mjs}"
