#!/usr/bin/env bash
# Starts PROGRAM (with a data directory of its own) on the X display, waits until its window
# is shown, prints the window's WM_CLASS as "instance class" and ends the program.
# Exits 1 when no window came within 60 s. Run it under xvfb-run without a display.
#   packaging/window_class.sh PROGRAM
set -uo pipefail
program=$1

work=$(mktemp -d)
pid=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

XDG_DATA_HOME="$work/data" "$program" --no-focus >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 120); do
  for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $pid" || continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    xprop -id "$id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\1 \2/p'
    exit 0
  done
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
echo "window_class: no window of $program appeared" >&2
cat "$work/log" >&2
exit 1
