#!/bin/sh
# Under Xvfb: the previews of a PDF of many pages, the content browser showing
# its thumbnail grid, all come while the window rests (window-preview-walk),
# with a home of its own.
# Usage: preview_walk_e2e.sh WINDOW_PREVIEW_WALK WINDOW_KIT_BOOK OUT
set -u
drive=$1 kit_book=$2 out=$3
rm -rf "$out" && mkdir -p "$out/home/config/vornet" "$out/tmp" && chmod 700 "$out/tmp"
"$kit_book" --pages 200 "$out/pages.pdf" || { echo "FAIL: the kit could not write the PDF"; exit 1; }
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
printf '%s' '{"store":"settings","schema_version":1,"data":{"browser":{"mode":"thumbnails"}}}' \
  > "$out/home/config/vornet/settings.json"
"$drive" "$out/pages.pdf"
