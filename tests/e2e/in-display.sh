#!/usr/bin/env bash
# Runs inside the Xvfb display: a window manager (for title bars and placement), then the tests.
set -euo pipefail
wm_pid=
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  sleep 0.5
fi
status=0
node --test --test-concurrency=1 "$@" || status=$?
[ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
exit $status
