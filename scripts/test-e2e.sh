#!/usr/bin/env bash
# End-to-end tests: the real program (test build) driven by WebKitWebDriver under Xvfb,
# with HOME and the XDG folders in a temporary folder. Test files as arguments run alone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
build=${BUILD_DIR:-$here/build}
bin=$build/brimble

if [ ! -x "$bin" ] || ! is_test_build "$bin"; then
  echo "== building the test build of the program"
  BUILD_DIR=$build bash scripts/build.sh -DBRIMBLE_TEST_BUILD=ON
fi
[ -d node_modules/selenium-webdriver ] || bash scripts/deps.sh

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
export BRIMBLE_BIN=$bin
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

wrap=()
command -v dbus-run-session >/dev/null 2>&1 && wrap=(dbus-run-session --)
# A last guard against a hung run, far above what a loaded machine needs.
timeout 1800 xvfb-run -a -s "-screen 0 1280x900x24" "${wrap[@]}" \
  bash tests/e2e/in-display.sh "${@:-tests/e2e/}"
