# Shared by the real-program runs (sourced): `wait_for WHAT TRIES COMMAND...`
# runs COMMAND every half second until it succeeds, at most TRIES times, and
# otherwise ends the run through the caller's `fail` with WHAT.
wait_for() {
  local what="$1" tries="$2"
  shift 2
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.5
  done
  fail "$what"
}
