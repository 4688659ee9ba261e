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

# Prints the path of the test build of the program in $1 (a build folder), building it when
# the binary is missing or lacks the test hooks.
ensure_test_build() {
  local here build=$1
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ ! -x "$build/brimble" ] || ! is_test_build "$build/brimble"; then
    echo "== building the test build of the program" >&2
    BUILD_DIR=$build bash "$here/scripts/build.sh" -DBRIMBLE_TEST_BUILD=ON >&2
  fi
  echo "$build/brimble"
}

# Runs a command under Xvfb (and a session bus when there is one) with HOME and the XDG
# folders in a temporary folder removed afterwards, so the program never sees the user's own.
in_private_display() {
  local tmp status wrap=()
  tmp=$(mktemp -d)
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  command -v dbus-run-session >/dev/null 2>&1 && wrap=(dbus-run-session --)
  (
    export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
    export XDG_RUNTIME_DIR=$tmp/runtime NO_AT_BRIDGE=1
    unset WAYLAND_DISPLAY
    xvfb-run -a -s "-screen 0 1280x900x24" "${wrap[@]}" "$@"
  ) && status=0 || status=$?
  rm -rf "$tmp"
  return $status
}
