#!/usr/bin/env bash
# Cross-compiles the Windows build into build-win/ with mingw-w64 (docs/windows.md).
#   scripts/build_win.sh [BUILD_DIR]      JOBS=N sets the parallel jobs (default 2)
# Then: scripts/wine_test.sh build-win/unit_tests_win.exe
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  { echo "build_win: g++-mingw-w64-x86-64-posix is not installed (scripts/setup.sh)" >&2; exit 2; }

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S win -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
fi
cmake --build "$build" -j "${JOBS:-2}"
