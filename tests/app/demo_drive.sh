#!/usr/bin/env bash
# The program as a new user meets it, in a real X server: `scripts/run --demo`
# starts the fake devices and the viewer; one SIGTERM or SIGINT to the script
# ends the whole run with status 0 and leaves no process behind; the demo's
# connection archive is still whole afterwards. With a session bus the viewer
# asks the screen saver to keep the screen awake, without one it says so once.
# The archive holds a third connection that cannot be read: the window starts
# with the other two listed and a notice saying so, which the user dismisses.
# In between:
# - phone: the list shows live previews; a row opens the viewer; a playback of
#   the recorder ends in live pictures that move again, brought by the way back
#   to live, not by a reconnect (after the end of a recording, a start at a time
#   with no recording, and on the list's row after going back from a playback;
#   the connection of the start that could not be made is closed by the viewer
#   at once); the back button returns; minimising
#   the window closes every stream to the fake devices and
#   showing it again brings them back; editing mode and the settings form with
#   its nearby devices show.
# - tablet: the summary shows live tiles; the "Connections" button opens the
#   list with live previews in a popover; a row opens the viewer on the detail
#   side and closes the popover; a playback ends in live pictures as in the
#   phone run (the summary's tile after going back), the viewer's toolbar live
#   again after a start that could not be made; the back button returns
#   to the summary; the list's popover is used twice more so.
#
# - tablet-first-start: the demo with nothing saved; the summary opens the form,
#   the nearby demo camera is chosen and its "Connect" row saves; the summary
#   ends showing the camera live, the form not opening again meanwhile; with
#   the fake devices gone, the camera's row paints its error text orange.
#
# Then each run starts the program once more and ends it another way (see
# "every way of ending" below).
#
#   demo_drive.sh SOURCE_DIR BUILD_DIR [phone|tablet|tablet-first-start] [SHOTS_FOLDER]   (under with_display.sh)
#
# Pictures of each step go to SHOTS_FOLDER (default: a temporary folder).
set -euo pipefail
source_dir="$1"
build_dir="$2"
idiom="${3:-phone}"
work="$(mktemp -d)"
shots="${4:-$work/shots}"
mkdir -p "$shots"
export VIEWER_DEMO_DATA="$work/data"
# What the demo recorder was asked, and who closed the connections that sent it
# nothing (see refused_start_closed).
recorder_log="$work/recorder.log"
export VIEWER_DEMO_RECORDER_LOG="$recorder_log"
export VIEWER_BUILD_DIR="$build_dir"
export VIEWER_NO_BUILD=1
export QT_QPA_PLATFORM=xcb
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$source_dir/tests/lsan.supp}"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

run_pid=""
monitor_pid=""
cleanup() {
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if [ -n "$monitor_pid" ]; then kill "$monitor_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  tail -n 40 "$work/run.log" >&2 || true
  exit 1
}

# --- Looking at the window -------------------------------------------------------
# `import` waits for ever on a window that has gone, so each grab has a limit
# and a program that has ended fails the run at once.
# A picture of the part `$1` (WxH+X+Y) of the window in the file `$2`.
grab() {
  kill -0 "$viewer_pid" 2>/dev/null || fail "the program ended"
  timeout 20 import -silent -window "$window" -crop "$1" +repage "png:$2" 2>/dev/null
}
# Whether the picture in the file `$1` is more than a plain fill.
varied() { [ "$(identify -format '%k' "$1")" -gt 4 ]; }
# Whether the pictures in the files `$1` and `$2` differ.
differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != 0 ]; }
# Whether the part `$1` of the window shows more than a plain fill.
filled() { grab "$1" "$work/filled.png" && varied "$work/filled.png"; }
# Whether the part `$2` of the window now differs from `$1`, a picture of it
# taken before (`unchanged`: is the same); either is false when no picture can
# be taken.
changed() { grab "$2" "$work/now.png" && differs "$1" "$work/now.png"; }
unchanged() { grab "$2" "$work/now.png" && ! differs "$1" "$work/now.png"; }
# Whether the fx expression `$2` holds over the part `$1` of the window, after
# convert's options `$3...` (such as `-colorspace gray`).
holds() {
  local area="$1" expression="$2"
  shift 2
  grab "$area" "$work/fx.png" &&
    [ "$(convert "$work/fx.png" "$@" -format "%[fx:$expression ? 1 : 0]" info:)" = 1 ]
}
# Whether a part of the window is mostly light (an alert over the dark summary).
light() { holds "$1" 'mean > 0.6' -colorspace gray; }
# Whether a part of the window is live: it shows a moving picture (the fake
# devices' pictures move): two grabs `$2` seconds apart (default 1) differ, and
# the first is not a plain fill.
live() {
  grab "$1" "$work/a.png" || return 1
  sleep "${2:-1}"
  grab "$1" "$work/b.png" || return 1
  varied "$work/a.png" && differs "$work/a.png" "$work/b.png"
}
shot() {
  kill -0 "$viewer_pid" 2>/dev/null || fail "the program ended"
  timeout 20 import -silent -window "$window" "png:$shots/$1.png" 2>/dev/null || fail "no picture of the window"
}
# A click (button `$3`, default 1) at `$1`,`$2` in the window.
click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; }
source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"
# --- end of looking at the window ------------------------------------------------

# --- Session bus ---------------------------------------------------------------
# With a session bus (the test runs under dbus-run-session) the viewer asks the
# screen saver over it: a monitor on the bus writes down what it is sent. Without
# one it says so once and goes on.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-monitor --session >"$work/bus.log" 2>&1 &
  monitor_pid=$!
  monitor_ready() { grep -q "member=NameLost" "$work/bus.log"; }
  wait_for "the bus monitor did not start" 20 monitor_ready
fi
check_session_bus() {
  local lines
  lines="$(grep -c "Screen saver:" "$work/run.log" || true)"
  if [ -n "$monitor_pid" ]; then
    grep -q "interface=org.freedesktop.ScreenSaver; member=Inhibit" "$work/bus.log" ||
      fail "the viewer did not ask the session bus's screen saver to keep the screen awake"
    ! grep -q "no session bus" "$work/run.log" || fail "the viewer did not find the session bus"
  else
    grep -q "Screen saver: cannot keep the screen awake (no session bus)" "$work/run.log" ||
      fail "the viewer did not say that there is no session bus"
  fi
  [ "$lines" -le 1 ] || fail "the screen saver's trouble is logged $lines times"
}
# --- end of session bus --------------------------------------------------------

# As from a terminal: SIGINT has its default handling (a background job of a
# script would start with it ignored).
layout="$idiom"
if [ "$idiom" = tablet-first-start ]; then
  layout=tablet
  export VIEWER_DEMO_FIRST_START=1
else
  # A saved list with a connection that cannot be read (see archive_notice).
  export VIEWER_DEMO_BAD_ENTRY=1
fi
env --default-signal=INT "$source_dir/scripts/run" --demo --idiom="$layout" >"$work/run.log" 2>&1 &
run_pid=$!

window=""
viewer_pid=""
find_window() {
  kill -0 "$run_pid" 2>/dev/null || fail "the demo ended before its window appeared"
  window="$(xdotool search --onlyvisible --name '^Parvane\+$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ]
}
wait_for "the viewer's window did not appear" 240 find_window
viewer_pid="$(xdotool getwindowpid "$window")"
[ -n "$viewer_pid" ] || fail "no process for the window"

# The viewer's connections to the fake devices (their ports are in the demo's
# first lines of output).
port_of() { sed -n "s/^$1 127\.0\.0\.1:\([0-9]*\)$/\1/p" "$work/run.log" | head -n 1; }
streams() {
  local total=0 port count
  for port in "$(port_of recorder)" "$(port_of camera)"; do
    count="$(ss -Htn state established "( dport = :$port )" | wc -l)"
    total=$((total + count))
  done
  echo "$total"
}

# Minimising the window (a window manager does that) stops every stream: no
# connection to the recorder or the camera stays open. Shown again, the
# previews come back. `$1` tells whether the window shows live pictures.
minimise_and_restore() {
  local shows_live="$1"
  twm -display "$DISPLAY" >"$work/twm.log" 2>&1 &
  local wm=$!
  managed() { xprop -id "$window" WM_STATE 2>/dev/null | grep -q Normal; }
  wait_for "the window manager did not take the window" 40 managed
  [ "$(streams)" -gt 0 ] || fail "no stream to the fake devices before minimising"
  xdotool windowminimize "$window"
  no_streams() { [ "$(streams)" = 0 ]; }
  wait_for "streams stayed open with the window minimised ($(streams))" 60 no_streams
  xdotool windowmap "$window"
  streams_back() { [ "$(streams)" -gt 0 ] && "$shows_live"; }
  wait_for "the streams did not come back with the window" 60 streams_back
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
}

# --- Window icon: the window carries the application's icon ------------------
icon_set() { xprop -id "$window" _NET_WM_ICON | grep -q "^_NET_WM_ICON(CARDINAL) = "; }
wait_for "the window carries no icon (_NET_WM_ICON)" 20 icon_set
# --- end of window icon --------------------------------------------------------

# --- Where each layout shows what ----------------------------------------------
# Phone layout, 375 by 667: the list's bar is 44 high and each row 112, with its
# grid from x 8 to 144; the viewer's back button is at the bar's left.
# Tablet layout, 1024 by 768: the list is always kept in a popover, opened by
# the bar's "Connections" button; it hangs below the button, 320 wide, its bar
# 44 high from y 48, and the grid of its rows from x 22 to 158. The detail side
# starts on the summary.
summary_title="200x30+412+6"
summary_tile="400x300+40+60"      # the summary's first tile (the recorder)
list_part="250x200+40+380"        # where the popover covers the detail side
phone_viewer_part="300x200+40+300" # the viewer's tile where the phone's list is empty
# The grid of the list's row `$1` (from 0).
row_grid() {
  if [ "$layout" = tablet ]; then
    echo "136x96+22+$((48 + 44 + 1 + $1 * 113 + 8))"
  else
    echo "136x96+8+$((44 + 1 + $1 * 113 + 8))"
  fi
}
live_previews() { live "$(row_grid 0)" && live "$(row_grid 1)"; }
first_row_live() { live "$(row_grid 0)"; }
# The form for a new connection is up: its first nearby device's icon shows.
form_up() { filled "60x60+10+313"; }
# The playback controls: the tile's picture (a moving part of it), the
# toolbar's selector button and fastest-speed button, a light part of the
# selector that shows it open, its Play button, the x of its pickers, the
# tile's progress bar and the bar's back button.
if [ "$layout" = tablet ]; then
  playback_tile="700x90+150+58"
  selector_button=(24 746)
  fastest_button=(1000 746)
  selector_light="260x24+44+671"
  play_button=(174 683)
  picker_x=174
  playback_bar="400x4+300+606"  # the progress bar's track across the picture
  back_button=(55 21)
else
  playback_tile="300x200+40+150"  # above its progress bar
  selector_button=(24 645)
  fastest_button=(350 645)
  selector_light="280x30+20+385"  # a light bar across the middle: Play
  play_button=(160 400)
  picker_x=160
  playback_bar="300x40+30+470"  # below the picture: black while live
  back_button=(30 22)
fi
# Whether the tile's progress bar shows (a playback has started).
playback_bar_shown() {
  if [ "$layout" = tablet ]; then holds "$playback_bar" 'mean.r < 0.5'; else filled "$playback_bar"; fi
}
press_back() { click "${back_button[@]}"; }
# --- end of where each layout shows what ---------------------------------------

# --- Live pictures after a playback ----------------------------------------------
# The viewer is open on the recorder's first channel. However a playback ends,
# live pictures move again, and the way back to live brought them: after the
# end of a recording, after a playback that cannot start (a time with no
# recording) and after the user goes back (on the phone's list row, on the
# tablet's summary tile). Called with the viewer open; it leaves the viewer
# open again. The proof is in the logs, not in a time limit (a busy machine is
# slow, not wrong): the recorder was asked for its live stream again after the
# step began, and the viewer's log says no recorder stream was lost meanwhile,
# so the pictures did not come back by the source's reconnect after a loss.
live_requests() { grep -c "stream live accepted" "$recorder_log" 2>/dev/null || true; }
losses() { grep -c "Recorder live stream lost" "$work/run.log" 2>/dev/null || true; }
# A step begins: what the logs hold so far, and when.
step_begins() {
  step_live_requests="$(live_requests)"
  step_losses="$(losses)"
  step_since=${EPOCHREALTIME/./}
}
# Fails unless the part `$1` moves again after the step that began last (`$2`
# names it), by the way back to live.
moves_again() {
  local area="$1" what="$2"
  live_asked_again() { [ "$(live_requests)" -gt "$step_live_requests" ]; }
  wait_for "the recorder was not asked for its live stream again after $what" 120 live_asked_again
  moving() { live "$area" 0.3; }
  wait_for "no live pictures after $what" 120 moving
  echo "live again $(((${EPOCHREALTIME/./} - step_since) / 1000)) ms after $what"
  [ "$(losses)" = "$step_losses" ] ||
    fail "a recorder stream was lost after $what: live pictures came back only by the reconnect"
}
open_selector() {
  click "${selector_button[@]}"
  selector_up() { light "$selector_light"; }
  wait_for "the playback selector did not open" 40 selector_up
  sleep 1  # the recorded days and minutes are looked up as it opens
}
press_play() { click "${play_button[@]}"; }
# Scrolls the selector's picker at row `$1` by `$2` steps (negative: back).
scroll_picker() {
  local y="$1" steps="$2" button=5
  if [ "$steps" -lt 0 ]; then button=4; steps=$((-steps)); fi
  for _ in $(seq 1 "$steps"); do
    click "$picker_x" "$y" "$button"
    sleep 0.2
  done
}
# The end of a recording: the selector opens at the present minute, whose
# recording ends now; the fastest speed reaches that end in a few seconds.
play_to_the_end() {
  open_selector
  press_play
  wait_for "the playback did not start" 60 playback_bar_shown
  step_begins
  for _ in 1 2 3 4 5; do
    click "${fastest_button[@]}"
    sleep 0.5
  done
  bar_hidden() { ! playback_bar_shown; }
  wait_for "the recording did not end" 240 bar_hidden
  moves_again "$playback_tile" "the end of a recording"
}
# A start the recorder turns down comes after the viewer opened the playback
# connection: the viewer closes that connection at once, so the recorder never
# has to close it for its silence (which the viewer would count as a lost
# connection). `$1`: the number of such closes before the start.
refused_closes() {
  local n
  n="$(grep -c "connection without a request closed by the client" "$recorder_log" 2>/dev/null)"
  echo "${n:-0}"
}
refused_start_closed() {
  local before="$1"
  closed() { [ "$(refused_closes)" -gt "$before" ]; }
  wait_for "the viewer did not close the connection of the refused start" 20 closed
  ! grep -q "closed by the recorder" "$recorder_log" || fail "the recorder had to close a connection left open"
}
# Play at the time set in the open selector, where nothing was recorded: the
# viewer closes the refused start's connection, and the tile stays live.
play_where_nothing_was_recorded() {
  local closes
  closes="$(refused_closes)"
  step_begins
  press_play
  refused_start_closed "$closes"
  moves_again "$playback_tile" "a playback that could not start"
  ! playback_bar_shown || fail "a playback started where nothing was recorded"
}
# Going back during a playback at the time set in the open selector: `$1`
# waits for the screen below (`$3` names it), whose part `$2` moves again.
leave_playback() {
  press_play
  wait_for "the playback to leave did not start" 60 playback_bar_shown
  step_begins
  press_back
  wait_for "the back button did not return to the $3" 40 "$1"
  moves_again "$2" "going back from a playback"
}

playback_then_live_phone() {
  local hour minute back_hour
  play_to_the_end
  shot live-after-end-1
  sleep 1
  shot live-after-end-2

  # A time with no recording: an hour later (the recordings end now). In the
  # last minutes of a day no later time is left on it: that case waits.
  read -r hour minute < <(date +'%-H %-M')
  if [ "$hour" -lt 23 ] || [ "$minute" -lt 56 ]; then
    open_selector
    if [ "$hour" -lt 23 ]; then scroll_picker 194 1; else scroll_picker 251 3; fi
    play_where_nothing_was_recorded
    if [ "$hour" -lt 23 ]; then back_hour=-1; else back_hour=0; fi
  else
    echo "no later time today: the start at a time with no recording is not tried"
    back_hour=0
  fi

  # Going back during a playback: the list's row of the recorder moves again.
  open_selector
  if [ "$back_hour" != 0 ]; then scroll_picker 194 "$back_hour"; fi
  scroll_picker 251 -4
  # The list's text beside the row (black picture there while the viewer shows).
  list_shown() { filled "120x20+150+58"; }
  leave_playback list_shown "$(row_grid 0)" list
  # The viewer again, live, for the steps that follow.
  click 260 100
  viewer_live_again() { live "$phone_viewer_part" && ! playback_bar_shown; }
  wait_for "the viewer did not open again live" 40 viewer_live_again
}

# The same on the detail side, with the tablet's selector in its popover: after
# the end of a recording, after going back from a playback (the summary's tile
# of the recorder) and at a day of next month (no recording).
playback_then_live_tablet() {
  play_to_the_end

  open_selector
  scroll_picker 541 -4
  on_summary() { ! changed "$work/summary-title.png" "$summary_title"; }
  leave_playback on_summary "$summary_tile" summary

  # The viewer again, from the list.
  open_viewer_from_popover

  # A day of next month holds no recording.
  open_selector
  click 302 153
  sleep 0.5
  click 130 303
  sleep 1
  # (Live, the toolbar's middle holds no light button; a playback request
  # turns it into the playback buttons.)
  toolbar_buttons() { holds "120x36+452+728" 'maxima > 0.7' -colorspace gray; }
  ! toolbar_buttons || fail "the viewer shows playback buttons before any playback"
  play_where_nothing_was_recorded
  # The viewer is live again, as after the user leaves a playback: its toolbar
  # without the playback buttons.
  no_toolbar_buttons() { ! toolbar_buttons; }
  wait_for "the playback buttons stayed after a start that could not be made" 20 no_toolbar_buttons
}
# --- end of live pictures after a playback ---------------------------------------

# The list's popover from the bar's "Connections" button, over the summary,
# with live previews (a picture of it is taken as `$1` when given); its first
# row opens the viewer on the detail side: the title changes, and the popover
# closes by itself: the list's empty part gives way to the viewer.
open_viewer_from_popover() {
  click 60 21
  wait_for "the list's popover shows no live previews" 60 live_previews
  if [ -n "${1:-}" ]; then shot "$1"; fi
  grab "$list_part" "$work/list-part.png" || fail "no picture of the list"
  click 220 140
  viewer_open() { changed "$work/summary-title.png" "$summary_title" && live "600x600+380+50"; }  # the picture, without the date strip (a clock)
  wait_for "the viewer did not open on the detail side" 60 viewer_open
  popover_closed() { changed "$work/list-part.png" "$list_part"; }
  wait_for "the popover stayed over the viewer after the pick" 30 popover_closed
}
summary_live() { live "$summary_tile" && live "400x300+560+420"; }
on_the_summary() { unchanged "$work/summary-title.png" "$summary_title"; }
# The back button returns to the summary (`$1`, when given, holds there too).
back_to_the_summary() {
  local also="${1:-true}"
  press_back
  back_on_the_summary() { on_the_summary && "$also"; }
  wait_for "the back button did not return to the summary" 60 back_on_the_summary
}

tablet_drive() {
  wait_for "the summary shows no live tiles" 120 summary_live
  grab "$summary_title" "$work/summary-title.png" || fail "no picture of the title"
  shot summary
  open_viewer_from_popover list-popover
  shot viewer
  playback_then_live_tablet
  back_to_the_summary summary_live
}

# A row opens the viewer on its first channel: a picture across the whole
# width; the list's empty part below the rows goes live once the viewer is up.
# `$1` says what failed.
open_phone_viewer() {
  click 260 100
  phone_viewer_up() { live "$phone_viewer_part"; }
  wait_for "$1" 40 phone_viewer_up
}
back_to_the_phone_list() {
  press_back
  on_the_list() { ! live "$phone_viewer_part" && first_row_live; }
  wait_for "$1" 30 on_the_list
}

phone_drive() {
  wait_for "the list shows no live previews" 60 live_previews
  shot list
  open_phone_viewer "the viewer did not open"
  shot viewer
  playback_then_live_phone
  back_to_the_phone_list "the back button did not return to the list"
  minimise_and_restore live_previews
  sleep 1

  # Editing mode: the snapshot buttons give way to the reorder handles.
  click 30 22
  sleep 1
  shot list-editing
  click 30 22
  sleep 0.5

  # The form for a new connection lists the demo camera among the nearby devices.
  click 345 22
  sleep 4
  shot form-nearby
}

# --- The list's popover again and again, and every way of ending -------------
# The tablet's list is used twice more (a row, back to the summary, a row, back)
# before the program ends (SIGTERM, from scripts/run); the phone's list opens
# the viewer twice. A further round starts the program again on a data folder
# of its own (the two demo connections) and ends it another way: the phone and
# the tablet by closing the window as a window manager's close button does (the
# program's last and only window), the tablet's first start by SIGINT to the
# viewer itself. Each ends with status 0.
popover_twice() {
  grab "$summary_title" "$work/summary-title.png" || fail "no picture of the summary's title"
  local round
  for round in 1 2; do
    open_viewer_from_popover
    shot "twice-viewer-$round"
    back_to_the_summary
  done
}
viewer_twice() {
  local round
  for round in 1 2; do
    open_phone_viewer "the viewer did not open (round $round)"
    back_to_the_phone_list "the back button did not return to the list (round $round)"
  done
}
# Ends the viewer one way (TERM, INT or close) and checks that scripts/run
# ends with status 0 and without a sanitizer report.
end_by() {
  local way="$1"
  case "$way" in
    TERM | INT) kill "-$way" "$viewer_pid" ;;
    close) "$build_dir/tests/close_window" "$window" || fail "the window could not be asked to close" ;;
  esac
  run_ended() { ! kill -0 "$run_pid" 2>/dev/null; }
  wait_for "the program did not end ($way)" 120 run_ended
  local status=0
  wait "$run_pid" || status=$?
  run_pid=""
  ! grep -q "Sanitizer" "$work/run.log" || { cat "$work/run.log" >&2; fail "a sanitizer report at the end ($way)"; }
  [ "$status" = 0 ] || { cat "$work/run.log" >&2; fail "the program ended with status $status ($way)"; }
}
# Starts the demo again on the data folder `$1` (made anew: the two demo
# connections, or none when `$4` is "first") in the layout `$2`; `$3` names the round.
start_again() {
  cp "$work/run.log" "$work/run-before-$3.log" 2>/dev/null || true
  local options=(-u VIEWER_DEMO_BAD_ENTRY --default-signal=INT) settings=(VIEWER_DEMO_DATA="$1")
  if [ "${4:-}" = first ]; then settings+=(VIEWER_DEMO_FIRST_START=1); else options+=(-u VIEWER_DEMO_FIRST_START); fi
  env "${options[@]}" "${settings[@]}" "$source_dir/scripts/run" --demo --idiom="$2" >"$work/run.log" 2>&1 &
  run_pid=$!
  window=""
  wait_for "the viewer's window did not appear again ($2, $3)" 240 find_window
  viewer_pid="$(xdotool getwindowpid "$window")"
}
# A first start on a tablet: the form opens by itself; its "< Summary" button
# leaves the user on the summary, where the list opens from its button, and the
# form does not come back. Then the program gets SIGINT.
first_start_back_round() {
  start_again "$work/round-first-start" tablet first-start first
  wait_for "the first start did not open the form" 120 form_up
  shot first-start-form-again
  press_back
  form_gone() { ! form_up; }
  wait_for "the form's back button did not leave the form" 60 form_gone
  grab "$list_part" "$work/empty-summary.png" || fail "no picture of the summary"
  click 60 21
  list_over_summary() { changed "$work/empty-summary.png" "$list_part"; }
  wait_for "the summary's Connections button did not open the list" 60 list_over_summary
  shot first-start-summary-reached
  click 700 400
  list_closed() { unchanged "$work/empty-summary.png" "$list_part"; }
  wait_for "the list's popover did not close" 30 list_closed
  form_gone || fail "the form came back over the summary"
  shot first-start-summary-stays
  end_by INT
}
# One more run of the program in the layout `$1`, used, then ended by `$2`.
run_round() {
  local layout="$1" way="$2"
  cp "$work/run.log" "$work/run-before-$way.log" 2>/dev/null || true
  start_again "$work/round-$layout-$way" "$layout" "$way"
  if [ "$layout" = tablet ]; then
    summary_up() { live "$summary_tile"; }
    wait_for "the summary shows no live tiles ($way)" 120 summary_up
    popover_twice
  else
    wait_for "the list shows no live previews ($way)" 60 first_row_live
    viewer_twice
  fi
  end_by "$way"
}
# --- end of the popover and the ways of ending ---------------------------------

# How many pixels of a part of the window are the orange of an error text.
orange_pixels() {
  grab "$1" "$work/orange.png" || { echo 0; return; }
  convert "$work/orange.png" -fx 'r > 0.9 && g > 0.5 && g < 0.7 && b < 0.15 ? 1 : 0' \
    -format '%[fx:round(mean * w * h)]' info:
}

# Tablet, first start with nothing saved: the summary opens the form; the demo
# camera is chosen among the nearby devices and its "Connect" row saves; the
# summary stays (the form does not come back while the save runs), asks the
# camera set-up question and then shows the camera live. Its row in the list
# turns its status line orange once the fake devices are gone.
tablet_first_start_drive() {
  wait_for "the summary did not open the form with the demo camera nearby" 120 form_up
  shot first-start-form
  click 200 340
  sleep 1
  click 511 201
  # The alert's light button over the dark summary (the white form is gone).
  question() { light "200x30+411+455" && ! light "200x40+700+600"; }
  wait_for "the camera set-up question did not come" 60 question
  shot first-start-question
  # "Keep Current Settings".
  click 511 469
  summary_shows_camera() { live "400x250+40+80"; }
  wait_for "the summary does not show the new connection" 60 summary_shows_camera
  # A form that came back would stay over it: the camera must show again. (One
  # look can miss a picture on a busy machine: the camera's pictures are 0.1 s
  # apart, and two grabs a second apart can then be alike.)
  sleep 2
  wait_for "the summary left the new connection" 30 summary_shows_camera
  shot first-start-summary

  click 60 21
  wait_for "the list does not show the new connection" 60 first_row_live
  local status_line="120x60+164+150"
  [ "$(orange_pixels "$status_line")" = 0 ] || fail "the row's status line is orange without an error"
  local port peers
  port="$(port_of camera)"
  peers="$(ss -Hltnp "( sport = :$port )" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1)"
  [ -n "$peers" ] || fail "no process serves the demo camera"
  kill "$peers"
  error_shown() { [ "$(orange_pixels "$status_line")" -gt 30 ]; }
  wait_for "the row's error text is not orange" 120 error_shown
  shot row-error
}

# The row of the notice's button: a little above where the light panel ends,
# going down the middle of the window from its centre.
notice_button_row() {
  local width="$1" height="$2"
  # A column just inside the panel's left edge, clear of its text.
  grab "1x$((height / 2))+$((width / 2 - 130))+$((height / 2))" "$work/column.png" || return 1
  local bottom
  bottom="$(convert "$work/column.png" -colorspace Gray -depth 8 txt:- |
    awk -F'[,:() ]+' 'NR > 1 { if ($3 + 0 > 200) seen = 1; else if (seen && $3 + 0 < 120) { print $2; exit } }')"
  [ -n "$bottom" ] || return 1
  echo $((height / 2 + bottom - 18))
}
# The notice about the connection that could not be read: a panel in the
# middle of the window, over the list, until its button is pressed. The
# program logs what it kept.
archive_notice() {
  local width height
  read -r width height < <(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
  local middle="200x40+$((width / 2 - 100))+$((height / 2 - 20))"
  notice_up() { grep -q "1 of 3 connections lost" "$work/run.log" && grab "$middle" "$work/notice.png"; }
  wait_for "no notice about the damaged archive" 60 notice_up
  shot archive-notice
  # The panel's button sits at its bottom: find where the panel ends, and
  # press the button.
  local button_y
  button_y="$(notice_button_row "$width" "$height")" || fail "the notice has no button"
  click "$((width / 2))" "$button_y"
  notice_gone() { changed "$work/notice.png" "$middle"; }
  wait_for "the notice did not go" 20 notice_gone
}

[ "$idiom" = tablet-first-start ] || archive_notice
case "$idiom" in
  phone) phone_drive ;;
  tablet) tablet_drive && popover_twice ;;
  tablet-first-start) tablet_first_start_drive ;;
  *) fail "unknown idiom $idiom" ;;
esac

# --- The end of the run: one signal to scripts/run ends all of it --------------
# The phone run sends SIGTERM, the tablet run SIGINT (Ctrl-C); afterwards no
# process of the run is left (the viewer, the fake devices).
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
run_processes="$(descendants "$run_pid" | tr '\n' ' ')"
grep -qw "$viewer_pid" <<<"$run_processes" || fail "the viewer is not a process of scripts/run"
case "$idiom" in
  phone) kill -TERM "$run_pid" ;;
  *) kill -INT "$run_pid" ;;
esac
run_ended() { ! kill -0 "$run_pid" 2>/dev/null; }
wait_for "scripts/run did not end after the signal" 120 run_ended
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" = 0 ] || { cat "$work/run.log" >&2; fail "the demo ended with status $status"; }
ended() { [ ! -e /proc/"$1" ] || grep -q '^State:.*zombie' /proc/"$1"/status 2>/dev/null; }
for pid in $run_processes; do
  if ! ended "$pid"; then
    fail "process $pid of the run is left after it ended: $(tr '\0' ' ' </proc/"$pid"/cmdline)"
  fi
done
check_session_bus
# --- end of the run's end ------------------------------------------------------

archive="$VIEWER_DEMO_DATA/parvaneplus/devices.archive"
[ -f "$archive" ] || fail "no archive"
[ "$(stat -c %a "$archive")" = 600 ] || fail "the archive is not private"
plistutil -i "$archive" -f xml -o "$work/archive.xml" 2>/dev/null || plistutil -i "$archive" -o "$work/archive.xml"
grep -q "Demo camera" "$work/archive.xml" || fail "the camera's connection is gone"
if [ "$idiom" = tablet-first-start ]; then
  grep -q "ZIC-2200" "$work/archive.xml" || fail "the new connection's type is not stored"
  ! grep -q "Demo recorder" "$work/archive.xml" || fail "a first start stored the recorder"
else
  grep -q "Demo recorder" "$work/archive.xml" || fail "the recorder's connection is gone"
  grep -q "RYX-Axo" "$work/archive.xml" || fail "the recorder's type is gone"
  # The damaged original is kept beside it, as the notice said.
  cmp -s "$archive" "$archive.unreadable" || fail "the damaged original was not kept"
fi
# The ways of ending, each in a run of its own (see popover_twice).
case "$idiom" in
  phone) run_round phone close ;;
  tablet) run_round tablet close ;;
  tablet-first-start) first_start_back_round ;;
esac
echo "1 passed, 0 failed"
