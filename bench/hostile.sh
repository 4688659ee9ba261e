#!/usr/bin/env bash
# Hostile lines through the real program under Xvfb (test build); prints figures.
# Uses the stand-in version service's fixed port: run it under the end-to-end lock,
#   flock /tmp/brimble-e2e.lock bash bench/hostile.sh
set -euo pipefail
BENCH_SCRIPT=bench/hostile.mjs exec bash "$(dirname "$0")/flood.sh"
