#!/usr/bin/env bash
# Installs the package made in BUILD with dpkg, runs the installed program (--version, a
# scan of a small tree whose totals must match du, and its window, whose class must be the
# one the menu entry names), removes the package and checks that nothing of it is left.
# Needs root: as another user it only says that it skipped. A vastmere package that was
# installed before is left alone, and the check skipped.
#   packaging/check_install.sh [BUILD]      (BUILD defaults to build)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-build}

if [[ $(id -u) -ne 0 ]]; then
  echo "check_install: skipped: installing the package needs root, and this runs as $(id -un)"
  exit 0
fi
status() { dpkg-query -W -f='${db:Status-Status}' vastmere 2>/dev/null; }
before=$(status)
if [[ -n "$before" && "$before" != not-installed ]]; then
  echo "check_install: skipped: a vastmere package is already here ($before); it is left as it is"
  exit 0
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/vastmere_${version}_$(dpkg --print-architecture).deb"
[[ -n "$version" && -f "$deb" ]] || { echo "check_install: no package at $deb" >&2; exit 1; }

problems=0
fail() {
  echo "check_install: $*" >&2
  problems=$((problems + 1))
}

work=$(mktemp -d)
cleanup() {
  [[ "$(status)" == not-installed || -z "$(status)" ]] || dpkg -r vastmere >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Which of the package's folders were here before: those stay after the removal.
dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ { sub(/^\./, "", $6); sub(/\/$/, "", $6); print $6 }' |
  while read -r dir; do [[ -z "$dir" || -d "$dir" ]] && echo "$dir"; done >"$work/dirs-before"

echo "check_install: dpkg -i $deb"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; echo "check_install: dpkg -i failed" >&2; exit 1; }
[[ "$(status)" == installed ]] || fail "after dpkg -i the package is '$(status)'"
[[ "$(dpkg-query -W -f='${Version}' vastmere)" == "$version" ]] || fail "the installed version is not $version"
dpkg -L vastmere | grep -v '^/\.$' >"$work/listed"
while read -r path; do
  [[ -e "$path" ]] || fail "dpkg lists $path, which is not there"
done <"$work/listed"

program=/usr/bin/vastmere
missing=$(ldd "$program" 2>&1 | grep "not found")
[[ -z "$missing" ]] || fail "the installed program lacks libraries: $missing"
[[ "$(man -w vastmere 2>/dev/null)" == /usr/share/man/man1/vastmere.1.gz ]] ||
  fail "man does not find the installed page: $(man -w vastmere 2>&1)"

# --version: one line on standard output, exit 0.
printed=$("$program" --version 2>"$work/version.err")
code=$?
[[ $code -eq 0 && "$printed" == "vastmere $version" ]] ||
  fail "$program --version printed '$printed' (exit $code, stderr: $(cat "$work/version.err")), not 'vastmere $version'"

# A scan of a small tree, with a sparse file so that the two totals differ.
tree="$work/tree"
mkdir -p "$tree/sub/deeper" "$tree/empty"
head -c 12345 /dev/urandom >"$tree/a"
head -c 100 /dev/urandom >"$tree/sub/b"
head -c 70000 /dev/urandom >"$tree/sub/deeper/c"
truncate -s 5000000 "$tree/sub/sparse"
XDG_DATA_HOME="$work/data" "$program" scan "$tree" >"$work/scan.out" 2>"$work/scan.err"
code=$?
[[ $code -eq 0 ]] || fail "$program scan exited $code: $(cat "$work/scan.err")"
expect_line() {
  grep -qE "$1" "$work/scan.out" || fail "the scan did not print a line like '$1':"$'\n'"$(cat "$work/scan.out")"
}
expect_line "^size +$(du -sxb "$tree" | cut -f1) bytes"
expect_line "^allocated +$(du -sxB1 "$tree" | cut -f1) bytes"
expect_line '^files +4$'
expect_line '^directories +4$'

# The window belongs to the menu entry: its WM_CLASS instance is the entry's id (on Wayland
# the app id) and its class the entry's StartupWMClass.
entry=/usr/share/applications/com.vastmere.app.desktop
if command -v xvfb-run >/dev/null && command -v xprop >/dev/null; then
  wanted="com.vastmere.app $(sed -n 's/^StartupWMClass=//p' "$entry")"
  shown=$(xvfb-run -a packaging/window_class.sh "$program")
  [[ "$shown" == "$wanted" ]] ||
    fail "the installed program's window has WM_CLASS '$shown'; the menu entry wants '$wanted'"
else
  echo "check_install: skipped: the window check needs xvfb-run and xprop"
fi

echo "check_install: dpkg -r vastmere"
dpkg -r vastmere >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
[[ -z "$(status)" || "$(status)" == not-installed ]] || fail "after dpkg -r the package is '$(status)'"
while read -r path; do
  if [[ -d "$path" && ! -L "$path" ]]; then
    grep -qxF "$path" "$work/dirs-before" || fail "the folder $path is left behind"
  elif [[ -e "$path" || -L "$path" ]]; then
    fail "$path is left behind"
  fi
done <"$work/listed"

if ((problems)); then
  echo "check_install: $problems problem(s)" >&2
  exit 1
fi
echo "check_install: installed, ran and removed without a trace"
