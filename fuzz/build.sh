#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into $FUZZ_BUILD_DIR (default build-fuzz/)
# and prints their paths, one a line: the telnet target, then the record target.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD_DIR:-$here/build-fuzz}
mkdir -p "$out"
# clang 16 (14 trips over libstdc++ 12); Asio only detects coroutines with libc++ under clang, hence the defines.
cxx=${CXX_FUZZ:-clang++-16}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1 -DBRIMBLE_VERSION=\"1.16.0\"
       -I"$here/src" -pthread)

# Each file on its own, side by side, through ccache when present: a fresh clone links
# objects built before.
launch=()
command -v ccache >/dev/null 2>&1 && launch=(env CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 ccache)

# build TARGET SOURCES...: rebuilds when a source, a header or this script is newer than the target.
build() {
  local target=$out/$1
  shift
  local newest
  newest=$(ls -t "$@" "$here"/src/telnet/*.hpp "$here"/src/base/*.hpp "$here"/src/settings/*.hpp "$0" | head -1)
  if [ ! -x "$target" ] || [ "$newest" -nt "$target" ]; then
    local pids=() objs=() src obj
    for src in "$@"; do
      obj="$out/$(basename "${src%.cpp}").o"
      objs+=("$obj")
      "${launch[@]}" "$cxx" "${flags[@]}" -c "$src" -o "$obj" >&2 &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p"; done
    "$cxx" "${flags[@]}" "${objs[@]}" $(pkg-config --libs icu-uc) -lcrypto -o "$target" >&2
  fi
  echo "$target"
}

build telnet_fuzz "$here/fuzz/telnet_fuzz.cpp" "$here/src/telnet/styled_segment.cpp" "$here/src/telnet/mxp.cpp" \
  "$here/src/telnet/output_event.cpp" "$here/src/telnet/telnet_protocol.cpp" "$here/src/base/unicode.cpp" \
  "$here/src/base/json.cpp"
build record_fuzz "$here/fuzz/record_fuzz.cpp" "$here/src/base/json.cpp" "$here/src/base/record.cpp" \
  "$here/src/base/uuid.cpp" "$here/src/base/unicode.cpp"
