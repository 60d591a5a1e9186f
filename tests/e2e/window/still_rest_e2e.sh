#!/bin/sh
# Under Xvfb: stills of a SketchUp model traced while the window rests
# (window-still-rest): an agent's, which the window does not draw for, and
# the still dialog's, drawn only as its progress moves; both cancelled. In a
# home of its own.
# Usage: still_rest_e2e.sh WINDOW_STILL_REST KESTRIN_CLI SAMPLES OUT
set -u
program=$1 cli=$2 samples=$3 out=$4
model="$samples/skp/Cube.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$program" "$model" "$cli"
