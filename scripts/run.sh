#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. When nothing answers on the
# default version-check address, a stand-in service is started there for this run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
bash scripts/deps.sh
# Its own build folder: build/ holds the test build.
bin=$(build_run_binary)

port=8765
service_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
  node tests/support/version-service.mjs --port "$port" >/dev/null &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    sleep 0.1
  done
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1 && [ "${BRIMBLE_HEADLESS:-0}" = 1 ]; then
  exec_cmd=(xvfb-run -a "$bin")
else
  exec_cmd=("$bin")
fi
"${exec_cmd[@]}"
