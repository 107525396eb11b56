#!/usr/bin/env bash
# Cross-compiles the Windows build into build-win/ with mingw-w64 (docs/windows.md).
#   scripts/build_win.sh [BUILD_DIR]      JOBS=N sets the parallel jobs (default 2)
# Then: scripts/wine_test.sh build-win/unit_tests_win.exe
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  { echo "build_win: g++-mingw-w64-x86-64-posix is not installed (scripts/setup.sh)" >&2; exit 2; }

# Debian has no mingw-w64 brotli, so the build compiles the decoder from Debian's source
# package: the version of the installed libbrotli-dev, fetched once into the build tree with
# apt through a source list of its own (the machine's apt configuration stays as it is).
brotli_source() {
  local version deps apt_dir
  version=$(dpkg-query -W -f='${source:Version}' libbrotli-dev)
  deps="$(realpath -m "$build")/deps"
  local dir="$deps/brotli-${version%%-*}"
  if [[ ! -f "$dir/c/include/brotli/decode.h" ]]; then
    mkdir -p "$deps"
    apt_dir=$(mktemp -d)
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    local suite keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    {
      echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main"
      echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite-updates main"
      echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $suite-security main"
    } >"$apt_dir/sources.list"
    local options=(-qq -o "Dir::Etc::SourceList=$apt_dir/sources.list"
      -o Dir::Etc::SourceParts=/nonexistent -o "Dir::State::Lists=$apt_dir/lists"
      -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
    apt-get "${options[@]}" update >&2
    (cd "$apt_dir" && apt-get "${options[@]}" source "brotli=$version" >&2)
    rm -rf "$dir"
    mv "$apt_dir/brotli-${version%%-*}" "$dir"
    rm -rf "$apt_dir"
  fi
  echo "$dir"
}

brotli=$(brotli_source)
cmake -S win -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DBROTLI_SOURCE_DIR="$brotli" >/dev/null
cmake --build "$build" -j "${JOBS:-2}"
