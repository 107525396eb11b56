#!/usr/bin/env bash
# Runs Windows test programs under Wine in one fresh prefix (docs/windows.md):
#   scripts/wine_test.sh build-win/unit_tests_win.exe [more.exe ...] [-- --gtest_filter=...]
#   scripts/wine_test.sh --command PROGRAM [ARGUMENT...]
# The second form runs a Linux program that starts Windows ones itself, with the prefix set
# up and Wine's loader named in WINE.
# The prefix is made once per run in a temporary directory and removed afterwards, so no run
# sees another's state. Each program gets the arguments after "--" and WINE_TEST_TIMEOUT
# seconds (default 600). The exit status is the first failing program's, 0 when all pass.
# VASTMERE_WINEPREFIX names a prefix to keep and reuse instead (quicker while developing).
set -euo pipefail

command=()
if [[ "${1:-}" == "--command" ]]; then
  shift
  command=("$@")
  set --
fi
programs=()
while (($#)) && [[ "$1" != "--" ]]; do
  programs+=("$1")
  shift
done
(($#)) && shift
if ((${#programs[@]} == 0 && ${#command[@]} == 0)); then
  echo "usage: $0 PROGRAM.exe... [-- ARGUMENT...] | --command PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
for program in "${programs[@]}"; do
  [[ -f "$program" ]] || { echo "wine_test: no such program: $program" >&2; exit 2; }
done

# Debian's wine64 package puts the loader outside PATH; the wine package adds a wrapper.
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[[ -n "$wineserver" ]] || wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" && -x "$wineserver" ]] || { echo "wine_test: wine64 is not installed" >&2; exit 2; }

export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would wait for a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [[ -n "${VASTMERE_WINEPREFIX:-}" ]]; then
  export WINEPREFIX="$VASTMERE_WINEPREFIX"
  keep=1
else
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vastmere-wine.XXXXXX")
  export WINEPREFIX
  keep=0
fi
mkdir -p "$WINEPREFIX"
# The wineserver's socket directory, named after the prefix's device and inode; Wine leaves
# it in /tmp (under wine-XXXXXX or .wine-UID) when the server ends.
server_dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
finish() {
  "$wineserver" -k >/dev/null 2>&1 || true
  ((keep)) && return
  rm -rf "$WINEPREFIX"
  local dir
  for dir in /tmp/wine-*/"$server_dir" "/tmp/.wine-$(id -u)/$server_dir"; do
    [[ -d "$dir" ]] || continue
    rm -rf "$dir"
    rmdir "$(dirname "$dir")" 2>/dev/null || true
  done
}
trap finish EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  started=$(now)
  "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
  echo "wine_test: prefix made in $(elapsed "$started") s" >&2
fi

if ((${#command[@]})); then
  code=0
  WINE="$wine" timeout --kill-after=10 "${WINE_TEST_TIMEOUT:-600}" "${command[@]}" || code=$?
  echo "wine_test: ${command[*]} exited $code" >&2
  exit "$code"
fi

status=0
for program in "${programs[@]}"; do
  started=$(now)
  code=0
  timeout --kill-after=10 "${WINE_TEST_TIMEOUT:-600}" "$wine" "$program" "$@" || code=$?
  echo "wine_test: $(basename "$program") exited $code after $(elapsed "$started") s" >&2
  if ((code == 124 || code == 137)); then
    echo "wine_test: $(basename "$program") timed out" >&2
    "$wineserver" -k >/dev/null 2>&1 || true
  fi
  ((status != 0 || code == 0)) || status=$code
done
exit "$status"
