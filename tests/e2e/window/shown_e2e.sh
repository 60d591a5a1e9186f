#!/bin/sh
# Under Xvfb: the wren manual's frames while its tiles come in, and the
# screen against the interface's own frame once the window rests.
# Usage: shown_e2e.sh WINDOW_SHOWN SAMPLES OUT
set -u
shown=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$shown" "$pdf"
