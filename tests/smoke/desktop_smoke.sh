#!/usr/bin/env bash
# Starts the desktop program on an X display and waits for its main window to be mapped.
# The window is created hidden and only the page's start-up maps it (show_window over the
# bridge, after the volumes are listed), so a viewable window means the page was served,
# its modules ran and the bridge carried calls both ways. Then the program is asked to end
# (SIGTERM) and must leave its event loop normally with exit code 0.
#
# The window carries the page's title, which is in the page's language. The program runs in
# the C locale, which WebKit reports to the page as English: the window must come to carry
# the English title, replacing the Chinese one the program gives it before the page loads.
#
# Needs xwininfo and xprop (x11-utils); without a DISPLAY it re-runs itself under
# `xvfb-run -a` (xvfb). The focus checks use python3 with libX11 when python3 is present.
# The program is $VASTMERE_BIN, or build/vastmere in this repository.
set -u

if [[ -z "${DISPLAY:-}" ]]; then
  command -v xvfb-run >/dev/null || { echo "desktop smoke: no DISPLAY and no xvfb-run" >&2; exit 1; }
  exec xvfb-run -a bash "$0" "$@"
fi

repo=$(cd "$(dirname "$0")/../.." && pwd)
bin=${VASTMERE_BIN:-$repo/build/vastmere}
title='Vastmere — Disk Space Analyzer'
deadline_s=60

for tool in xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "desktop smoke: $tool missing (x11-utils)" >&2; exit 1; }
done
[[ -x "$bin" ]] || { echo "desktop smoke: no program at $bin" >&2; exit 1; }

work=$(mktemp -d)
app_pid=""
cleanup() {
  if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
case_ok=1

# The X window that carries our title and belongs to process $1, or nothing.
window_of() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}'); do
    if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $1"; then
      echo "$id"
      return
    fi
  done
}

# The window holding the keyboard focus, as a decimal X id (1 is PointerRoot), or empty
# when python3 cannot ask.
focus_window() {
  command -v python3 >/dev/null || return 0
  python3 - <<'EOF' 2>/dev/null
import ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x.XOpenDisplay(None))
window, revert = ctypes.c_ulong(), ctypes.c_int()
x.XGetInputFocus(display, ctypes.byref(window), ctypes.byref(revert))
print(window.value)
EOF
}

# Reports one failed check of a case, with what the program printed.
fail() {
  local name=$1 why=$2
  echo "FAIL $name: $why" >&2
  echo "--- program output ---" >&2
  cat "$work/app.log" >&2
  echo "--- top-level windows ---" >&2
  xwininfo -root -children 2>&1 | tail -n +6 >&2
  case_ok=0
}

stop_app() {
  if [[ -n "$app_pid" ]]; then
    kill -KILL "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=""
  fi
}

# run_case NAME FOCUS ARGS...: FOCUS is "takes" (the window must get the focus) or "keeps"
# (the focus must stay where it was before the program started).
run_case() {
  case_ok=1
  check_case "$@"
  stop_app
  if ((case_ok)); then
    echo "ok $1"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

check_case() {
  local name=$1 focus=$2
  shift 2
  local data="$work/$name"
  mkdir -p "$data/data" "$data/cache" "$data/config"
  local before
  before=$(focus_window)

  LC_ALL=C LANGUAGE= \
    XDG_DATA_HOME="$data/data" XDG_CACHE_HOME="$data/cache" XDG_CONFIG_HOME="$data/config" \
    "$bin" "$@" >"$work/app.log" 2>&1 &
  app_pid=$!

  local id="" end=$((SECONDS + deadline_s))
  while ((SECONDS < end)); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid"
      fail "$name" "the program ended (exit code $?) before its window was shown"
      app_pid=""
      return
    fi
    [[ -n "$id" ]] || id=$(window_of "$app_pid")
    if [[ -n "$id" ]] && xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
      break
    fi
    sleep 0.2
  done
  if [[ -z "$id" ]] || ! xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
    fail "$name" "no viewable window titled \"$title\" within ${deadline_s}s (window: ${id:-none})"
    return
  fi

  local size
  size=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  if [[ "$size" != "1280x820" ]]; then
    fail "$name" "window is $size, expected 1280x820"
  fi
  if ! xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 900 by 560"; then
    fail "$name" "minimum size is not 900x560: $(xprop -id "$id" WM_NORMAL_HINTS | tr -s '\n\t' ' ')"
  fi

  local after
  after=$(focus_window)
  if [[ -n "$after" ]]; then
    if [[ "$focus" == takes && "$after" != "$((id))" ]]; then
      fail "$name" "the window did not take the focus (focus on $after, window $((id)))"
    elif [[ "$focus" == keeps && "$after" != "$before" ]]; then
      fail "$name" "the focus moved from $before to $after"
    fi
  else
    echo "note $name: python3 unavailable, focus not checked"
  fi

  kill -TERM "$app_pid"
  end=$((SECONDS + deadline_s))
  while kill -0 "$app_pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.2; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "$name" "still running ${deadline_s}s after SIGTERM"
    return
  fi
  wait "$app_pid"
  local code=$?
  app_pid=""
  if ((code != 0)); then
    fail "$name" "exit code $code after SIGTERM, expected 0"
  fi
}

run_case normal-start takes
run_case no-focus-start keeps --no-focus

echo "desktop smoke: $passed passed, $failed failed"
((failed == 0))
