#!/bin/sh
# Under Xvfb: the first frame that shows a SketchUp model's 3D view already
# shows the model as it stands once settled.
# Usage: first_model_e2e.sh WINDOW_FIRST_MODEL SAMPLES OUT
set -u
first=$1 samples=$2 out=$3
model="$samples/skp/Cube.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$first" "$model" "$out"
