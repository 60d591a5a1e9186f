#!/bin/sh
# Under Xvfb: a SketchUp model saved with a far view, in the window: "+" with
# the pointer on the help card zooms in, two orbit drags keep the model in
# the renderer's picture, and the wheel away from the user zooms in, all
# through SDL's queue.
# Usage: navigation_e2e.sh WINDOW_NAVIGATION SAMPLES OUT
set -u
navigation=$1 samples=$2 out=$3
model="$samples/skp/opencutlist-test_axes.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$navigation" "$model"
