#!/bin/sh
# Under Xvfb: the room zone of the kit's rich book is drawn and acts as a
# mark, in a home of its own.
# Usage: sheet_marks_e2e.sh WINDOW_SHEET_MARKS KIT_BOOK OUT
set -u
drive=$1 kit_book=$2 out=$3
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$kit_book" --rich "$out/rich.bimx" || { echo "FAIL: kit book"; exit 1; }
"$drive" "$out/rich.bimx"
