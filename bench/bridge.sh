#!/usr/bin/env bash
# Bridge benchmark of the real program under Xvfb (test build); prints figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
BRIMBLE_BIN=$(ensure_test_build "${BUILD_DIR:-$here/build}")
export BRIMBLE_BIN
in_private_display node bench/bridge.mjs
