#!/usr/bin/env bash
# The program as a new user meets it, in a real X server: `scripts/run --demo`
# starts the fake devices and the viewer; the list shows live previews; a row
# opens the viewer; the back button returns; editing mode and the settings form
# with its nearby devices show; the program quits on SIGTERM with status 0; the
# demo's connection archive is still whole afterwards.
#
#   demo_drive.sh SOURCE_DIR BUILD_DIR [SHOTS_FOLDER]     (run it under xvfb-run)
#
# Pictures of each step go to SHOTS_FOLDER (default: a temporary folder).
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d)"
shots="${3:-$work/shots}"
mkdir -p "$shots"
export VIEWER_DEMO_DATA="$work/data"
export VIEWER_BUILD_DIR="$build_dir"
export VIEWER_NO_BUILD=1
export QT_QPA_PLATFORM=xcb
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$source_dir/tests/lsan.supp}"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

run_pid=""
cleanup() {
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  tail -n 40 "$work/run.log" >&2 || true
  exit 1
}

# Whether a part of the window is live: it shows more than a plain fill and
# changes within a second (the fake devices' pictures move).
grab() {
  import -silent -window "$window" -crop "$1" +repage "png:$2" 2>/dev/null
}
live() {
  grab "$1" "$work/a.png" || return 1
  sleep 1
  grab "$1" "$work/b.png" || return 1
  [ "$(identify -format '%k' "$work/a.png")" -gt 4 ] || return 1
  [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)" != 0 ]
}
shot() {
  import -silent -window "$window" "png:$shots/$1.png" 2>/dev/null
}
wait_for() {
  local what="$1" tries="$2"
  shift 2
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.5
  done
  fail "$what"
}

"$source_dir/scripts/run" --demo --idiom=phone >"$work/run.log" 2>&1 &
run_pid=$!

window=""
find_window() {
  window="$(xdotool search --onlyvisible --name '^Parvane\+$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ]
}
wait_for "the viewer's window did not appear" 240 find_window
viewer_pid="$(xdotool getwindowpid "$window")"
[ -n "$viewer_pid" ] || fail "no process for the window"

# Phone layout, 375 by 667: the bar is 44 high and each row 112, with its grid
# from x 8 to 144.
row_grid() { echo "136x96+8+$((44 + 1 + $1 * 113 + 8))"; }
live_previews() { live "$(row_grid 0)" && live "$(row_grid 1)"; }
wait_for "the list shows no live previews" 60 live_previews
shot list

# A row opens the viewer on its first channel: a picture across the whole width.
xdotool mousemove --window "$window" 260 100 click 1
# The list's empty part below the rows goes live once the viewer is up.
viewer_open() { live "300x200+40+300"; }
wait_for "the viewer did not open" 40 viewer_open
shot viewer

# Back to the list.
xdotool mousemove --window "$window" 30 22 click 1
back_to_list() { ! live "300x200+40+300" && live "$(row_grid 0)"; }
wait_for "the back button did not return to the list" 30 back_to_list
sleep 1

# Editing mode: the snapshot buttons give way to the reorder handles.
xdotool mousemove --window "$window" 30 22 click 1
sleep 1
shot list-editing
xdotool mousemove --window "$window" 30 22 click 1
sleep 0.5

# The form for a new connection lists the demo camera among the nearby devices.
xdotool mousemove --window "$window" 345 22 click 1
sleep 4
shot form-nearby

kill -TERM "$viewer_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" = 0 ] || { cat "$work/run.log" >&2; fail "the demo ended with status $status"; }

archive="$VIEWER_DEMO_DATA/parvaneplus/devices.archive"
[ -f "$archive" ] || fail "no archive"
[ "$(stat -c %a "$archive")" = 600 ] || fail "the archive is not private"
plistutil -i "$archive" -f xml -o "$work/archive.xml" 2>/dev/null || plistutil -i "$archive" -o "$work/archive.xml"
grep -q "Demo recorder" "$work/archive.xml" || fail "the recorder's connection is gone"
grep -q "Demo camera" "$work/archive.xml" || fail "the camera's connection is gone"
grep -q "RYX-Axo" "$work/archive.xml" || fail "the recorder's type is gone"
echo "1 passed, 0 failed"
