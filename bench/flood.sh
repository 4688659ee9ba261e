#!/usr/bin/env bash
# Output flood benchmark of the real program under Xvfb (test build); prints figures.
# Uses the stand-in version service's fixed port: run it under the end-to-end lock,
#   flock /tmp/brimble-e2e.lock bash bench/flood.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${BUILD_DIR:-$here/build}
if [ ! -x "$build/brimble" ] || ! grep -q -F "__test_emit_events" "$build/brimble"; then
  BUILD_DIR=$build bash scripts/build.sh -DBRIMBLE_TEST_BUILD=ON
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
export BRIMBLE_BIN=$build/brimble NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
wrap=()
command -v dbus-run-session >/dev/null 2>&1 && wrap=(dbus-run-session --)
xvfb-run -a -s "-screen 0 1280x900x24" "${wrap[@]}" node "${BENCH_SCRIPT:-bench/flood.mjs}"
