#!/usr/bin/env bash
# Runs a command in an X server of its own (Xvfb) and ends with the command's
# status once that server has ended.
#
#   with_display.sh SCREEN COMMAND [ARGUMENT...]     SCREEN as WIDTHxHEIGHTxDEPTH
#
# The server takes the first free display number itself and tells it through
# -displayfd once it accepts clients: runs started together never pick the
# same number, and none waits for its server by time. At the end the server is
# ended and waited for, so a run started next never meets it or its lock file.
# Every program that needs an X server (the real-program tests, the
# screenshots) starts it here.
set -euo pipefail
screen="$1"
shift
work="$(mktemp -d)"
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT

# The server writes its number into the pipe, or closes it unwritten when it
# cannot start.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
server=$!
number=""
read -r number <"$work/display" || true
if [ -z "$number" ]; then
  echo "the X server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
export DISPLAY=":$number"

status=0
"$@" || status=$?
exit "$status"
