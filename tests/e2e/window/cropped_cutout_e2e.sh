#!/bin/sh
# A cut-out of a page whose fractional crop box lies inside a larger media
# box is placed as the PDF engine of record places it: the kit writes the
# page, the windowless agent session (kestrin-cli --headless) cuts out the
# bottom of the page at its finest source pixels (600 dpi) and the whole
# page shrunk eightfold, and each is compared with `mutool draw` of the
# same region. The rules 10 to 30 pt above the crop box's bottom edge lie in
# the cut-out's lowest rows, and nothing of what lies outside the crop box
# shows.
# Usage: cropped_cutout_e2e.sh WINDOW_KIT_BOOK WINDOW_COMPARE KESTRIN_CLI KESTRIN OUT
set -u
kit=$1 compare=$2 cli=$3 viewer=$4 out=$5
command -v mutool > /dev/null || { echo "skipped: no mutool"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$kit" --cropped-pdf "$out/page.pdf" || exit 1
# 612.75 x 396.3 pt at 600 dpi: 5106 x 3302 source pixels (the height, 3302.5,
# read as the single-precision 396.29999 rounds down).
"$cli" --headless --viewer "$viewer" run open path="$out/page.pdf" \
  cutout session=1 occurrence=0 'rect=[0,2902,1600,3302]' 'size=[1600,400]' artifact_root="$out" output=bottom \
  cutout session=1 occurrence=0 'rect=[0,0,5104,3296]' 'size=[638,412]' artifact_root="$out" output=whole \
  > "$out/cutouts.json" 2>&1 || { cat "$out/cutouts.json"; exit 1; }
mutool draw -q -r 600 -o "$out/mutool-600.png" "$out/page.pdf" 1 2> /dev/null || exit 1
mutool draw -q -r 75 -o "$out/mutool-75.png" "$out/page.pdf" 1 2> /dev/null || exit 1
echo "bottom 1600 x 400 at 600 dpi:"
"$compare" "$out/mutool-600.png" "$out/bottom/frame.png" 0 2902 || exit 1
echo "whole page at 75 dpi:"
"$compare" "$out/mutool-75.png" "$out/whole/frame.png" 0 0 0 0 638 412 || exit 1
