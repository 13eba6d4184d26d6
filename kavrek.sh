#!/usr/bin/env bash
# Runs Kavrek from the source tree: on first use (and after a source changes) installs the missing
# build packages (as root) and builds both programs, kavrek and kavrek-pack, as Release binaries in
# build/release, then runs kavrek with the given arguments, e.g.
#   ./kavrek.sh archive.zip password outdir
# kavrek-pack is then build/release/pack/kavrek-pack. What this script says goes to standard error,
# so that standard output holds only the program's own.
set -u
ROOT=$(cd "$(dirname "$0")" && pwd)
BUILD="$ROOT/build/release"
BIN="$BUILD/cli/kavrek"
PACK="$BUILD/pack/kavrek-pack"
LOG="$ROOT/build/release-build.log"

stale() {
  [ ! -x "$BIN" ] || [ ! -x "$PACK" ] && return 0
  [ -n "$(find "$ROOT" -path "$ROOT/build" -prune -o \( -name '*.cpp' -o -name '*.h' -o -name 'CMakeLists.txt' \
    -o -name '*.cmake' \) \( -newer "$BIN" -o -newer "$PACK" \) -print -quit)" ]
}

if stale; then
  mkdir -p "$ROOT/build"
  . "$ROOT/scripts/deps.sh"
  kv_need "${KV_NATIVE_DEPS[@]}" >&2 || exit 1
  if [ -x "$BIN" ]; then
    echo "kavrek.sh: sources changed, rebuilding kavrek and kavrek-pack in $BUILD (log: $LOG)" >&2
  else
    echo "kavrek.sh: building kavrek and kavrek-pack (Release) in $BUILD, under a minute on first use (log: $LOG)" >&2
  fi
  { cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREK_TESTS=OFF &&
    cmake --build "$BUILD" --target kavrek kavrek-pack; } >"$LOG" 2>&1 || {
    tail -n 30 "$LOG" >&2
    echo "kavrek.sh: the build failed (log: $LOG)" >&2
    exit 1
  }
  echo "kavrek.sh: built $BIN and $PACK" >&2
fi
exec "$BIN" "$@"
