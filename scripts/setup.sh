#!/usr/bin/env bash
# Installs what building and testing need, and nothing twice: Debian packages that are
# missing (through sudo when not root) and the page's npm tools from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libbrotli-dev nlohmann-json3-dev libxxhash-dev
  libcurl4-openssl-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format clang libclang-rt-14-dev
  xvfb xauth x11-utils chromium dbus-daemon locales
  fonts-noto-cjk fonts-noto-color-emoji
  dpkg-dev file man-db lintian desktop-file-utils appstream librsvg2-bin
  g++-mingw-w64-x86-64-posix wine64 autoconf automake libtool
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.vastmere-lock.sha256
wanted=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$wanted" ]]; then
  npm ci --no-audit --no-fund
  echo "$wanted" >"$stamp"
fi
