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
# No tiles made ahead around the view: once the zoomed view has settled the
# window has nothing left to upload, so a frame woken at rest changes nothing.
mkdir -p "$XDG_CONFIG_HOME/vornet"
printf '{"store":"settings","schema_version":1,"data":{"prefetch_rings":0}}' > "$XDG_CONFIG_HOME/vornet/settings.json"
"$shown" "$pdf"
