#!/bin/sh
# Under Xvfb: the first frame that shows a SketchUp model's 3D view already
# shows the model as it stands once settled, on a first start (the programs
# compiled and kept) and on the next one with the same folders (the kept
# programs loaded instead).
# Usage: first_model_e2e.sh WINDOW_FIRST_MODEL SAMPLES OUT
set -u
first=$1 samples=$2 out=$3
model="$samples/skp/Cube.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$first" "$model" "$out" || exit $?
kept="$out/home/cache/vornet/programs"
[ -n "$(ls "$kept" 2>/dev/null)" ] || { echo "FAIL: the first start kept no programs in $kept"; exit 1; }
ls -i "$kept" > "$out/kept-first"
mkdir -p "$out/again"
"$first" "$model" "$out/again" || exit $?
# A program loaded from its file leaves the file as it was: one written anew
# (the kept program refused) would be another inode.
ls -i "$kept" > "$out/kept-again"
while read -r inode name; do
  grep -qx " *$inode $name" "$out/kept-again" || { echo "FAIL: the second start wrote $name again"; exit 1; }
done < "$out/kept-first"
echo "kept programs loaded: $(wc -l < "$out/kept-first")"
