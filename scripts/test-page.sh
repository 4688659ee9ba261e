#!/usr/bin/env bash
# Page tests: node:test with jsdom (tests/page) and headless Chromium (tests/browser);
# "page" or "browser" as argument runs one of the two.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if [ ! -d node_modules/jsdom ] || [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/firebase ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
shopt -s nullglob
case "${1:-all}" in
  page) files=(tests/page/*.test.js) ;;
  browser) files=(tests/browser/*.test.js) ;;
  *) files=(tests/page/*.test.js tests/browser/*.test.js) ;;
esac
[ ${#files[@]} -gt 0 ] || exit 0
# The jsdom harness runs the page's modules inside the page's own global (vm modules).
exec node --experimental-vm-modules --disable-warning=ExperimentalWarning --test "${files[@]}"
