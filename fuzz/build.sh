#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into $FUZZ_BUILD_DIR (default build-fuzz/).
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
srcs=(
  "$here/fuzz/telnet_fuzz.cpp"
  "$here/src/telnet/styled_segment.cpp"
  "$here/src/telnet/output_event.cpp"
  "$here/src/telnet/telnet_protocol.cpp"
  "$here/src/base/unicode.cpp"
)
target="$out/telnet_fuzz"
newest=$(ls -t "${srcs[@]}" "$here"/src/telnet/*.hpp "$here"/src/base/*.hpp "$0" | head -1)
if [ ! -x "$target" ] || [ "$newest" -nt "$target" ] || [ "$here/src/base/json.cpp" -nt "$target" ]; then
  # Each file on its own, side by side, through ccache when present: a fresh clone links
  # objects built before.
  launch=()
  command -v ccache >/dev/null 2>&1 && launch=(env CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 ccache)
  # The JSON writer is only used, not fuzzed; clang rejects its recursive tree type, so g++ builds it.
  "${launch[@]}" g++ -std=c++20 -O1 -g -I"$here/src" -c "$here/src/base/json.cpp" -o "$out/json.o" &
  pids=($!)
  objs=("$out/json.o")
  for src in "${srcs[@]}"; do
    obj="$out/$(basename "${src%.cpp}").o"
    objs+=("$obj")
    "${launch[@]}" "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  "$cxx" "${flags[@]}" "${objs[@]}" $(pkg-config --libs icu-uc) -o "$target"
fi
echo "$target"
