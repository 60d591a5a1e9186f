#!/bin/sh
# Under Xvfb: measuring on the wren manual with the magnifier beside the
# pointer and then at the pointer shows the sheet's pixels (captures in OUT).
# Usage: magnifier_e2e.sh WINDOW_MAGNIFIER SAMPLES OUT
set -u
magnifier=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$magnifier" "$pdf" "$out"
