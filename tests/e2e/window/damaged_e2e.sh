#!/bin/sh
# Under Xvfb: the wren manual cut after 60 kB (which keeps only its last page's
# content) opens at that page, and asking for the page before says in the
# status line that the content is damaged; the whole manual turns the page
# without a word of damage.
# Usage: damaged_e2e.sh WINDOW_DAMAGED SAMPLES OUT
set -u
damaged=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
head -c 60000 "$pdf" > "$out/cut.pdf" || exit 1
"$damaged" "$out/cut.pdf" cut || exit $?
"$damaged" "$pdf" whole
