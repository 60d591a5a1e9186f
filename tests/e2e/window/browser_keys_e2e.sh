#!/bin/sh
# Under Xvfb: the arrow keys walk the content browser of a book with more
# sheets than it shows at once, in the list and in the thumbnail grid.
# Usage: browser_keys_e2e.sh WINDOW_BROWSER_KEYS KIT_BOOK OUT
set -u
drive=$1 kit_book=$2 out=$3
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$kit_book" --sheets 24 "$out/book.bimx" || { echo "FAIL: kit book"; exit 1; }
"$drive" "$out/book.bimx"
