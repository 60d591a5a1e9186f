#!/bin/sh
# Under Xvfb: the test kit's complete book in the window; R over the 3D view
# takes the plan and its cut away and brings back the opening camera, also
# while the plan is being placed.
# Usage: reset_e2e.sh WINDOW_RESET WINDOW_KIT_BOOK OUT
set -u
reset=$1 kit_book=$2 out=$3
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$kit_book" --complete "$out/building.bimx" || { echo "FAIL: the kit book"; exit 1; }
"$reset" "$out/building.bimx"
