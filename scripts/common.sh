# Sourced by the scripts: what they share.

# The test hooks exist only in a test build, so their name marks one.
is_test_build() { grep -qaF "__test_emit_events" "$1"; }

# Builds the program to start (no automation, no test hooks, no tests) into build-run/
# and prints its path; refuses, with one line, a binary that is a test build.
build_run_binary() {
  local here build bin
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$here/build-run
  BUILD_DIR=$build bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMBLE_TEST_BUILD=OFF \
    -DBRIMBLE_BUILD_TESTS=OFF -DBRIMBLE_BUILD_BENCH=OFF -DBRIMBLE_SANITIZE=OFF >&2
  bin=$build/brimble
  if is_test_build "$bin"; then
    echo "refusing to start $bin: it is a test build (automation and test hooks are on)" >&2
    return 1
  fi
  echo "$bin"
}
