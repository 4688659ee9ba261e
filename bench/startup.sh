#!/usr/bin/env bash
# Start-up benchmark of the real program under Xvfb (test build); prints the median of 5
# beside the same shell's blank-page baseline.
# Uses the stand-in version service's fixed port: run it under the end-to-end lock,
#   flock /tmp/brimble-e2e.lock bash bench/startup.sh
BENCH_SCRIPT=bench/startup.mjs exec bash "$(dirname "$0")/flood.sh"
