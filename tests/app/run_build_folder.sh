#!/usr/bin/env bash
# scripts/run builds and starts the program of one build folder: the one
# VIEWER_BUILD_DIR names, else the preset's own (build/PRESET). The folder it
# looks at for a configured build, the one it configures, the one it builds
# and the one whose program it starts are that folder; no other folder is
# made; a second start configures nothing again.
#
# It runs on a copy of the scripts and the presets, over a project of its own
# whose "program" is made by each build and says which folder built it: no
# real build is made.
#
#   run_build_folder.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tree="$work/tree"
mkdir -p "$tree/scripts"
cp "$source_dir/scripts/run" "$source_dir/scripts/deps.sh" "$tree/scripts/"
cp "$source_dir/CMakePresets.json" "$tree/"
cat >"$tree/make_program.sh" <<'SH'
# Writes the build folder's program, which tells where it was built, and
# counts the builds.
mkdir -p "$1/app"
printf '#!/bin/sh\necho "built in %s:" "$@"\n' "$1" >"$1/app/parvaneplus"
chmod +x "$1/app/parvaneplus"
echo build >>"$1/builds"
SH
cat >"$tree/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(run_build_folder NONE)
add_custom_target(parvaneplus ALL COMMAND sh ${CMAKE_SOURCE_DIR}/make_program.sh ${CMAKE_BINARY_DIR})
CMAKE

run() { (cd "$work" && env -u VIEWER_PRESET -u VIEWER_NO_BUILD "$@" "$tree/scripts/run" --idiom=tablet 2>&1); }
configured_at() { stat -c %y "$1/build.ninja" 2>/dev/null || echo none; }

# A folder elsewhere, given by VIEWER_BUILD_DIR, twice.
elsewhere="$work/elsewhere"
out="$(run VIEWER_BUILD_DIR="$elsewhere")" || fail "the first start failed: $out"
grep -qx "built in $elsewhere: --idiom=tablet" <<<"$out" || fail "the program started is not the one built in $elsewhere: $out"
[ ! -e "$tree/build" ] || fail "a start with VIEWER_BUILD_DIR made $tree/build: $(ls "$tree/build")"
first="$(configured_at "$elsewhere")"
[ "$first" != none ] || fail "$elsewhere was not configured"
out="$(run VIEWER_BUILD_DIR="$elsewhere")" || fail "the second start failed: $out"
grep -qx "built in $elsewhere: --idiom=tablet" <<<"$out" || fail "the second start ran another program: $out"
[ "$(configured_at "$elsewhere")" = "$first" ] || fail "the second start configured $elsewhere again"
[ "$(wc -l <"$elsewhere/builds")" = 2 ] || fail "each start does not build $elsewhere once: $(wc -l <"$elsewhere/builds")"
[ ! -e "$tree/build" ] || fail "the second start made $tree/build"

# The preset's own folder.
out="$(run)" || fail "the start without VIEWER_BUILD_DIR failed: $out"
grep -qx "built in $tree/build/default: --idiom=tablet" <<<"$out" ||
  fail "the program started is not the one built in the preset's folder: $out"
[ "$(wc -l <"$elsewhere/builds")" = 2 ] || fail "the start without VIEWER_BUILD_DIR built $elsewhere"
echo "1 passed, 0 failed"
