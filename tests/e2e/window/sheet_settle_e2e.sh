#!/bin/sh
# Under Xvfb: the wren manual shown in the window, zoomed in three times by
# the wheel through SDL's queue while tiles are made ahead: each new zoom's
# tiles are all at work in the frame that first shows it.
# Usage: sheet_settle_e2e.sh WINDOW_SHEET_SETTLE SAMPLES OUT
set -u
settle=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$settle" "$pdf"
