#!/usr/bin/env bash
# End-to-end tests: the real program (test build) driven by WebKitWebDriver under Xvfb,
# with HOME and the XDG folders in a temporary folder. Test files as arguments run alone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
BRIMBLE_BIN=$(ensure_test_build "${BUILD_DIR:-$here/build}")
export BRIMBLE_BIN
[ -d node_modules/selenium-webdriver ] || bash scripts/deps.sh

# A last guard against a hung run, far above what a loaded machine needs.
in_private_display timeout 1800 bash tests/e2e/in-display.sh "${@:-tests/e2e/}"
