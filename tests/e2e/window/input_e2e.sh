#!/bin/sh
# Under Xvfb: the wren manual shown in the window rests (no frames for 5 s
# once settled) and answers the wheel, "+" and F through SDL's queue.
# Usage: input_e2e.sh WINDOW_INPUT SAMPLES OUT
set -u
input=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$input" "$pdf"
