#!/usr/bin/env bash
# Runs the four thread configurations of bench/RecorderDeviceBench in one go,
# each as a process of its own with its own bare decode loop as the baseline:
#   16 channels of 704x576 on 8 cores, and on 2 cores (taskset -c 0,1)
#   16 channels of 1920x1080 on 8 cores
#   32 channels of 1920x1080 on 2 cores (overload)
# and the same channels shown by device grids in a 1280x800 window (real tiles):
#   16 channels of 704x576 in 4x4 tiles, and one of them full screen, on 8 cores
#   32 channels of 1920x1080 in two 4x4 windows on 2 cores (overload)
# For each it prints the load before and after (`uptime`) and the benchmark's
# figures: delivered/offered pictures per second, CPU per picture as a ratio to
# the bare loop, frame-to-viewer latency, main-queue timer lateness, drops and
# memory. Last, bench/ViewerWorkBench: the viewer's work per picture by step
# (decode, conversion, the view's picture, painting) against the bare loop, in a
# tight loop on one core. It builds the Release-like `default` preset first
# (SKIP_BUILD=1 skips that). Exit status 1 when a run missed a goal the
# benchmark checks.
#
# Run it on a quiet machine: every figure depends on nothing else running.
set -u
cd "$(dirname "$0")/.." || exit 2

if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  cmake --preset default > /dev/null || exit 2
  cmake --build --preset default -j4 --target RecorderDeviceBench ViewerWorkBench > /dev/null || exit 2
fi
bench=build/default/bench/RecorderDeviceBench
[[ -x $bench ]] || { echo "no $bench" >&2; exit 2; }

cores=$(nproc)
all="0-$(( (cores < 8 ? cores : 8) - 1 ))"
two="0,1"
(( cores < 2 )) && two="0"

failed=0
run() {
  local label=$1 cpus=$2 filter=$3 output status
  echo "=== ${label} (taskset -c ${cpus}) ==="
  echo "uptime before: $(uptime)"
  output=$(taskset -c "$cpus" "$bench" --benchmark_filter="$filter" 2>&1)
  status=$?
  echo "uptime after:  $(uptime)"
  # The benchmark's own summary: bare loop, then the live run's figures.
  sed -n '/^CPU per picture: bare loop and live runs/,$p' <<< "$output" | tail -n +2
  if (( status != 0 )) || grep -q "ERROR OCCURRED" <<< "$output" || ! grep -qE "^(DeviceLive|Grid)/" <<< "$output"; then
    grep "ERROR OCCURRED" <<< "$output" | sed 's/^/FAILED: /'
    grep -qE "^(DeviceLive|Grid)/" <<< "$output" || echo "FAILED: no live run (filter '${filter}')"
    (( status != 0 )) && echo "FAILED: exit status ${status}"
    failed=1
  else
    echo "result: goals checked by the benchmark met"
  fi
  echo
}

started=$SECONDS
run "16 x 704x576, 8 cores" "$all" '^(BareDecode/704x576|DeviceLive/16ch/704x576)/'
run "16 x 704x576, 2 cores" "$two" '^(BareDecode/704x576|DeviceLive/16ch/704x576)/'
run "16 x 1920x1080, 8 cores" "$all" '^(BareDecode/1920x1080|DeviceLive/16ch/1920x1080)/'
run "32 x 1920x1080 overload, 2 cores" "$two" '^(BareDecode/1920x1080|DeviceLive/32ch/1920x1080)/'
run "grid: 16 x 704x576 in 4x4 tiles and 1 full screen, 8 cores" "$all" '^(BareDecode/704x576|Grid/16ch/704x576|Grid/1ch/704x576)/'
run "grid: 32 x 1920x1080 in 4x4 tiles overload, 2 cores" "$two" '^(BareDecode/1920x1080|Grid/32ch/1920x1080)/'
echo "=== work per picture by step, one core (taskset -c 0) ==="
echo "uptime before: $(uptime)"
taskset -c 0 build/default/bench/ViewerWorkBench 2>&1 | sed -n '/^CPU per picture by step/,$p'
echo "uptime after:  $(uptime)"
echo "all runs: $(( SECONDS - started )) s"
exit $failed
