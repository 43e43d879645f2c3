#!/usr/bin/env bash
# The program's first window on a screen of a laptop's size, under a window
# manager that frames it with a title bar (twm), as a new user starts it: in
# the tablet and the phone layout the window, frame included, lies inside the
# screen, so its bottom (where the viewer keeps its toolbar) shows; the window
# has the size its layout asks for (1024 by 768, 375 by 667) where the screen
# has room for it with the frame, and as much of it as fits where not.
#
#   window_fits.sh SOURCE_DIR BUILD_DIR [SHOTS_FOLDER]   (under with_display.sh, with the screen to try)
#
# A picture of the screen with each window goes to SHOTS_FOLDER (default: a
# temporary folder).
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d)"
shots="${3:-$work/shots}"
mkdir -p "$shots"
export QT_QPA_PLATFORM=xcb
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$source_dir/tests/lsan.supp}"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/config"
# A first start searches the local network: here it asks a port on this
# machine that answers nothing.
export PARVANEPLUS_SEARCH_TARGET=127.0.0.1:9:9
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

wm=""
viewer=""
cleanup() {
  local pid
  for pid in $viewer $wm; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  tail -n 20 "$work/viewer.log" >&2 2>/dev/null || true
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"
# "X Y WIDTH HEIGHT BORDER" of a window: the place of its outer corner (its
# border's) on the screen, the size of its inside and its border's width.
window_box() {
  timeout 10 xwininfo "$@" | awk '
    /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } /Border width:/ { b = $NF }
    END { print x, y, w, h, b }'
}

read -r _ _ screen_width screen_height _ < <(window_box -root)

# The window manager runs first, as on a desktop; it shows its icon manager
# once it has taken the screen.
printf 'ShowIconManager\n' >"$work/twmrc"
twm -display "$DISPLAY" -f "$work/twmrc" >"$work/twm.log" 2>&1 &
wm=$!
twm_up() { xwininfo -root -tree | grep -q '"TWM Icon Manager"'; }
wait_for "the window manager did not start" 60 twm_up

try_layout() {
  local layout="$1" wanted_width="$2" wanted_height="$3"
  export XDG_DATA_HOME="$work/data-$layout"
  "$build_dir/app/parvaneplus" --idiom="$layout" >"$work/viewer.log" 2>&1 &
  viewer=$!
  local window=""
  find_window() {
    kill -0 "$viewer" 2>/dev/null || fail "the program ended before its window appeared"
    window="$(xdotool search --onlyvisible --pid "$viewer" --name '^Parvane\+$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ]
  }
  wait_for "the $layout window did not appear" 240 find_window
  # Taken by the window manager (not waiting to be placed by hand).
  managed() { xprop -id "$window" WM_STATE 2>/dev/null | grep -q Normal; }
  wait_for "the window manager did not take the $layout window" 60 managed
  local frame
  frame="$(xwininfo -tree -id "$window" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')"
  [ -n "$frame" ] && [ "$frame" != "$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')" ] ||
    fail "the $layout window has no frame"
  local fx fy fw fh fb x y w h
  inside() {
    read -r fx fy fw fh fb < <(window_box -id "$frame")
    read -r x y w h _ < <(window_box -id "$window")
    [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] &&
      [ $((fx + fw + 2 * fb)) -le "$screen_width" ] && [ $((fy + fh + 2 * fb)) -le "$screen_height" ]
  }
  wait_for "the $layout window's frame reaches past the ${screen_width}x$screen_height screen" 60 inside
  import -silent -window root "png:$shots/$layout-${screen_width}x$screen_height.png" 2>/dev/null || true
  echo "$layout on ${screen_width}x$screen_height: window ${w}x$h at $x,$y; frame $((fw + 2 * fb))x$((fh + 2 * fb)) at $fx,$fy"
  # What the frame takes beside the window, and so the room left for it.
  local room_width=$((screen_width - (fw + 2 * fb - w))) room_height=$((screen_height - (fh + 2 * fb - h)))
  local expected_width=$((wanted_width < room_width ? wanted_width : room_width))
  local expected_height=$((wanted_height < room_height ? wanted_height : room_height))
  [ "$w" = "$expected_width" ] && [ "$h" = "$expected_height" ] ||
    fail "the $layout window is ${w}x$h, not ${expected_width}x$expected_height"
  kill "$viewer"
  wait "$viewer" 2>/dev/null || true
  viewer=""
}

try_layout tablet 1024 768
try_layout phone 375 667
echo "1 passed, 0 failed"
