#!/usr/bin/env bash
# Cross-compiles the Windows build into build-win/ with mingw-w64 (docs/windows.md).
#   scripts/build_win.sh [BUILD_DIR]      JOBS=N sets the parallel jobs (default 2)
# Then: scripts/wine_test.sh build-win/unit_tests_win.exe
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build=${1:-build-win}

command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  { echo "build_win: g++-mingw-w64-x86-64-posix is not installed (scripts/setup.sh)" >&2; exit 2; }

# Debian builds neither brotli nor libsodium for mingw-w64, so the build compiles them from
# Debian's source packages: the versions of the installed -dev packages, fetched once into
# the build tree with apt through a source list of its own (the machine's apt configuration
# stays as it is). Prints the unpacked folder.
deps="$(realpath -m "$build")/deps"
debian_source() {
  local source=$1 dev_package=$2 version apt_dir
  version=$(dpkg-query -W -f='${source:Version}' "$dev_package")
  local dir="$deps/$source-${version%%-*}"
  if [[ ! -d "$dir" ]]; then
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
    (cd "$apt_dir" && apt-get "${options[@]}" source "$source=$version" >&2)
    mv "$apt_dir/$source-${version%%-*}" "$dir"
    rm -rf "$apt_dir"
  fi
  echo "$dir"
}

# libsodium through its own cross build (it knows mingw-w64), static and minimal: the update
# check needs only detached Ed25519 signatures and base64. Prints the install folder.
sodium_library() {
  local source install
  source=$(debian_source libsodium libsodium-dev)
  install="$source-mingw"
  if [[ ! -f "$install/lib/libsodium.a" ]]; then
    # The source package carries no generated configure script.
    [[ -x "$source/configure" ]] || (cd "$source" && autoreconf -fi >/dev/null 2>&1)
    local work
    work=$(mktemp -d)
    (cd "$work" && CC=x86_64-w64-mingw32-gcc-posix "$source/configure" \
      --host=x86_64-w64-mingw32 --prefix="$install" --enable-minimal --disable-shared \
      --enable-static --disable-pie >/dev/null &&
      make -j "${JOBS:-2}" >/dev/null && make install >/dev/null) >&2
    rm -rf "$work"
  fi
  echo "$install"
}

brotli=$(debian_source brotli libbrotli-dev)
sodium=$(sodium_library)
cmake -S win -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DBROTLI_SOURCE_DIR="$brotli" -DSODIUM_DIR="$sodium" >/dev/null
cmake --build "$build" -j "${JOBS:-2}"
