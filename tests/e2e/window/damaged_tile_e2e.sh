#!/bin/sh
# Under Xvfb: a PDF sheet shown once leaves its tiles in the display cache.
# Each cached tile then has blocks of its payload flipped (its header left
# whole, so the file still reads as a tile), and the sheet is shown again:
# it must look as it did the first time, every damaged tile it asks for
# refused and drawn afresh (its file replaced), never drawn as it was found.
# Usage: damaged_tile_e2e.sh WINDOW_SHOT WINDOW_COMPARE SAMPLES OUT
set -u
shot=$1 compare=$2 samples=$3 out=$4
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }
tiles="$XDG_CACHE_HOME/vornet/display-p4-r1"

json=$("$shot" "$pdf" "$out/first.png") || { code=$?; [ $code -eq 77 ] && exit 77; fail "first window ($code)"; }
echo "first: $json"
# Compressed tiles (.ktx2), or plain pixels (.rgb) where the device decodes
# block compression in software.
count=$(ls "$tiles" 2> /dev/null | grep -c -e '\.ktx2$' -e '\.rgb$')
[ "$count" -gt 0 ] || fail "no tile was cached"

# Flips 64 runs of 16 bytes spread over each tile's pixel data (a KTX2
# tile's level data, whose offset and length its level index holds at bytes
# 80 and 88; a plain tile's pixels after its 44-byte header), and keeps a
# copy of each damaged file.
python3 - "$tiles" "$out/damaged" <<'PY' || fail "damaging the tiles"
import os, shutil, struct, sys
tiles, kept = sys.argv[1], sys.argv[2]
os.makedirs(kept)
for name in os.listdir(tiles):
    if not name.endswith((".ktx2", ".rgb")):
        continue
    path = os.path.join(tiles, name)
    data = bytearray(open(path, "rb").read())
    if name.endswith(".ktx2"):
        offset, length = struct.unpack_from("<QQ", data, 80)
    else:
        offset, length = 44, len(data) - 44
    blocks = length // 16
    for i in range(64):
        at = offset + (i * blocks // 64) * 16
        data[at:at + 16] = bytes(b ^ 0xFF for b in data[at:at + 16])
    with open(path, "r+b") as f:
        f.write(data)
    shutil.copyfile(path, os.path.join(kept, name))
PY

json=$("$shot" "$pdf" "$out/second.png") || fail "second window ($?)"
echo "second: $json"
set -- $(printf '%s' "$json" | python3 -c 'import json,sys; r=json.load(sys.stdin)["sheet"]; print(round(r[0]), round(r[1]), round(r[2]), round(r[3]))')
# The same tiles drawn from the same bytes: the sheet's pixels are the same.
# The plan controls float over the sheet's lower part: the upper three quarters.
LIMIT=0.2 "$compare" "$out/second.png" "$out/first.png" 0 0 "$1" "$2" "$3" $(($4 * 3 / 4)) ||
  fail "the sheet shown over damaged tiles differs from the sheet first shown"
kept=0
for damaged in "$out/damaged"/*; do
  name=$(basename "$damaged")
  [ -f "$tiles/$name" ] && cmp -s "$damaged" "$tiles/$name" && kept=$((kept + 1))
done
# Tiles of other levels the second showing did not ask for stay as they were.
[ $kept -lt "$count" ] || fail "none of the $count damaged tiles was drawn again"
echo "ok: $count tiles damaged, $((count - kept)) of them asked for, refused and drawn again"
