#!/usr/bin/env bash
# Runs Kavrek: on first use installs the missing build packages (as root), builds a Release binary
# and runs it with the given arguments, e.g. ./kavrek.sh archive.zip password outdir
set -u
ROOT=$(cd "$(dirname "$0")" && pwd)
BIN="$ROOT/build/release/cli/kavrek"
if [ ! -x "$BIN" ] || [ -n "$(find "$ROOT" -path "$ROOT/build" -prune -o \( -name '*.cpp' -o -name '*.h' -o -name 'CMakeLists.txt' -o -name '*.cmake' \) -newer "$BIN" -print -quit)" ]; then
  mkdir -p "$ROOT/build"
  . "$ROOT/scripts/deps.sh"
  kv_need "${KV_NATIVE_DEPS[@]}" || exit 1
  { cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREK_TESTS=OFF &&
    cmake --build "$ROOT/build/release" --target kavrek; } >"$ROOT/build/release-build.log" 2>&1 || {
    tail -n 30 "$ROOT/build/release-build.log" >&2
    exit 1
  }
fi
exec "$BIN" "$@"
