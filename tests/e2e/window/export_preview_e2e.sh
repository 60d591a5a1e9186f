#!/bin/sh
# Under Xvfb: an outline measured on the sample manual's first page shows over
# the export dialog's preview once "Include measurements" is ticked.
# Usage: export_preview_e2e.sh WINDOW_EXPORT_PREVIEW SAMPLES OUT
set -u
drive=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$drive" "$pdf"
