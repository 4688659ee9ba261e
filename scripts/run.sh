#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. When nothing answers on the
# default version-check or community address, its stand-in service is started there for this run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source scripts/common.sh
bash scripts/deps.sh
# Its own build folder: build/ holds the test build.
bin=$(build_run_binary)

# Stand-ins for this run on their default addresses, when nothing answers there.
service_pids=()
trap 'for p in "${service_pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
start_standin() {
  local port=$1 script=$2
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && return 0
  node "$script" --port "$port" >/dev/null &
  service_pids+=($!)
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
    sleep 0.1
  done
}
start_standin 8765 tests/support/version-service.mjs
start_standin 8766 tests/support/community-service.mjs

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1 && [ "${BRIMBLE_HEADLESS:-0}" = 1 ]; then
  exec_cmd=(xvfb-run -a "$bin")
else
  exec_cmd=("$bin")
fi
"${exec_cmd[@]}"
