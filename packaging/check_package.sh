#!/usr/bin/env bash
# Checks the Debian package that `cmake --build BUILD --target package` made: its control
# fields, that it holds exactly the program's files and nothing else (no tests, benches or
# libraries), the files themselves (stripped program, reproducible gzip, a man page without
# warnings, valid desktop entry and AppStream data, icons of the sizes they claim, versions
# that agree), and lintian with no error. Exits non-zero naming every problem it found.
#   packaging/check_package.sh [BUILD]      (BUILD defaults to build)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-build}

problems=0
fail() {
  echo "check_package: $*" >&2
  problems=$((problems + 1))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/vastmere_${version}_${arch}.deb"
[[ -n "$version" && -f "$deb" ]] || { echo "check_package: no package at $deb" >&2; exit 1; }
echo "check_package: $deb"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package)" == vastmere ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version" ]] || fail "Version '$(field Version)' is not the project's $version"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Section)" == utils ]] || fail "Section is '$(field Section)'"
[[ "$(field Priority)" == optional ]] || fail "Priority is '$(field Priority)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is no name <address>"
# Computed from the binary, so the libraries it links must all be named.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for library in libc6 libstdc++6 libglib2.0-0 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 \
  libbrotli1 libxxhash0; do
  grep -qxF "$library" <<<"$depends" || fail "Depends lacks $library: $(field Depends)"
done
description=$(field Description)
synopsis=$(head -n1 <<<"$description")
[[ -n "$synopsis" && ${#synopsis} -le 80 ]] || fail "synopsis '$synopsis' is empty or too long"
(($(wc -l <<<"$description") >= 4)) || fail "the long description is missing"

# Exactly these files; any other (a test program, a bench, a static library) is a fault.
icons=""
for size in 16 22 24 32 48 64 128 256 512; do
  icons+="./usr/share/icons/hicolor/${size}x${size}/apps/com.vastmere.app.png"$'\n'
done
expected=$(sort <<EOF
./usr/bin/vastmere
./usr/share/applications/com.vastmere.app.desktop
./usr/share/doc/vastmere/changelog.gz
./usr/share/doc/vastmere/copyright
${icons}./usr/share/icons/hicolor/scalable/apps/com.vastmere.app.svg
./usr/share/lintian/overrides/vastmere
./usr/share/man/man1/vastmere.1.gz
./usr/share/metainfo/com.vastmere.app.metainfo.xml
EOF
)
listing=$(dpkg-deb --contents "$deb")
actual=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
if [[ "$actual" != "$expected" ]]; then
  fail "the package's files differ from the expected ones (< missing, > unexpected):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' >&2
fi
awk '$2 != "root/root" { print "check_package: not owned by root: " $6; bad = 1 } END { exit bad }' \
  <<<"$listing" >&2 || problems=$((problems + 1))

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"

# The program: stripped, its debug information left behind, and runnable without a display.
program="$root/usr/bin/vastmere"
if readelf -S "$program" | grep -qE ' \.(symtab|debug_info|comment) '; then
  fail "usr/bin/vastmere is not stripped"
fi

# Compressed with gzip -9n: no stored name nor time, so that two builds are the same bytes.
for gz in usr/share/man/man1/vastmere.1.gz usr/share/doc/vastmere/changelog.gz; do
  header=$(od -An -tx1 -N8 "$root/$gz" | tr -d ' \n')
  [[ "$header" == 1f8b080000000000 ]] ||
    fail "$gz carries a name or a time stamp (header $header)"
done

# The man page renders without a single warning, in UTF-8 as lintian reads it.
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
  "$root/usr/share/man/man1/vastmere.1.gz" 2>&1 >/dev/null)
[[ -z "$man_warnings" ]] || fail "the man page has warnings: $man_warnings"
man_page=$(zcat "$root/usr/share/man/man1/vastmere.1.gz")
grep -q "^\.TH VASTMERE 1 [0-9-]* \"vastmere $version\"" <<<"$man_page" ||
  fail "the man page's .TH line does not name version $version"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
  grep -q "^\.SH \"\?$section\"\?$" <<<"$man_page" || fail "the man page has no $section section"
done

# The changelog and the AppStream releases start with this version.
zcat "$root/usr/share/doc/vastmere/changelog.gz" | head -n1 | grep -q "^vastmere ($version) " ||
  fail "the changelog does not begin with version $version"
metainfo="$root/usr/share/metainfo/com.vastmere.app.metainfo.xml"
grep -A1 '<releases>' "$metainfo" | grep -q "<release version=\"$version\"" ||
  fail "the AppStream file's newest release is not $version"

# The desktop entry, the AppStream file and the icon name agree with one another.
desktop="$root/usr/share/applications/com.vastmere.app.desktop"
# Its one hint is about the categories System and Utility, both asked for on purpose.
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
validation=$(grep -v 'hint: .*"System;Filesystem;Utility;" .* more than one main category' <<<"$validation")
[[ -z "$validation" ]] || fail "desktop-file-validate: $validation"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate failed"
grep -qx 'Icon=com.vastmere.app' "$desktop" || fail "the desktop entry names another icon"
grep -qx 'Exec=vastmere %F' "$desktop" || fail "the desktop entry does not start vastmere %F"
grep -q '<launchable type="desktop-id">com.vastmere.app.desktop</launchable>' "$metainfo" ||
  fail "the AppStream file launches another desktop entry"

# Each PNG is of the size its folder says, and was rendered from the SVG sources as they
# are now (packaging/render_icons.sh).
for png in "$root"/usr/share/icons/hicolor/*x*/apps/com.vastmere.app.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "${png#"$root"/} is not $size"
done
(cd packaging && sha256sum --quiet --check icons/sources.sha256) ||
  fail "the icon PNGs are older than their SVG sources: run packaging/render_icons.sh"

# The screenshots the AppStream file names are in the repository.
images=$(grep -oP '<image[^>]*>https://vastmere\.invalid/\K[^<]+' packaging/com.vastmere.app.metainfo.xml)
[[ -n "$images" ]] || fail "the AppStream file names no screenshot"
for image in $images; do
  [[ -f "$image" ]] || fail "no screenshot at $image"
done

# Lintian as a user would run it; warnings are printed, errors fail.
lintian_output=$(lintian --fail-on error --display-info "$deb" 2>&1) || fail "lintian found errors"
grep -v '^running with root privileges' <<<"$lintian_output"

if ((problems)); then
  echo "check_package: $problems problem(s)" >&2
  exit 1
fi
echo "check_package: the package is complete and clean"
