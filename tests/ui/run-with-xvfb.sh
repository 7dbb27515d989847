#!/bin/sh
# Runs one program on a private virtual display with openbox as the window manager, so tests
# see real stacking and focus. Usage: run-with-xvfb.sh PROGRAM [ARGS...]
# Each start waits for the sign that it is done, however long a loaded machine takes: Xvfb writes
# its display number once it takes clients, and openbox runs its startup command once it manages
# windows. A program that exits first is a failure; the test's own timeout bounds the whole.
set -u
tmp=$(mktemp -d)
xvfb=""
wm=""
stop() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
until [ -s "$tmp/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; stop; exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(cat "$tmp/display")"
export DISPLAY
unset WAYLAND_DISPLAY
openbox --sm-disable --startup "touch $tmp/openbox-started" >"$tmp/openbox.log" 2>&1 &
wm=$!
until [ -e "$tmp/openbox-started" ]; do
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "openbox did not start" >&2; cat "$tmp/openbox.log" >&2; stop; exit 1
  fi
  sleep 0.05
done
QT_QPA_PLATFORM=xcb "$@"
status=$?
stop
exit $status
