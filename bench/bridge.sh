#!/usr/bin/env bash
# Bridge benchmark of the real program under Xvfb (test build); prints figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD_DIR:-$here/build}
if [ ! -x "$build/brimble" ] || ! grep -q -F "__test_emit_events" "$build/brimble"; then
  BUILD_DIR=$build bash scripts/build.sh -DBRIMBLE_TEST_BUILD=ON
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export BRIMBLE_BIN=$build/brimble NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
xvfb-run -a -s "-screen 0 1280x900x24" node bench/bridge.mjs
