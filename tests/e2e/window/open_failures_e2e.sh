#!/bin/sh
# Under Xvfb: files that cannot be opened, dropped on the window one after
# another, each get the home screen's banner with their own explanation and
# their name: a missing file, a folder, a text file, a PDF cut short, a
# BIMx book cut short and, with the samples, a SketchUp model cut inside its
# banner and one with a bit flipped in it: damage is told as damage.
# Usage: open_failures_e2e.sh WINDOW_OPEN_FAILURES KIT_BOOK SAMPLES OUT
set -u
drive=$1 kit_book=$2 samples=$3 out=$4
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" "$out/files/a folder" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }
f="$out/files"
printf 'Minutes of the site meeting. Nothing to draw here.\n' > "$f/notes.txt"
printf '%%PDF-1.7\nthis drawing set lost everything after its first line\n' > "$f/damaged.pdf"
"$kit_book" "$f/whole.bimx" || fail "kit book"
head -c 2000 "$f/whole.bimx" > "$f/cut.bimx"
set -- "$f/missing.pdf" "$f/a folder" "$f/notes.txt" "$f/damaged.pdf" "$f/cut.bimx"
if [ -f "$samples/skp/Cube.skp" ]; then
  head -c 25 "$samples/skp/Cube.skp" > "$f/cut.skp"
  # One bit of the product name flipped.
  python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[12] ^= 0x20; open(sys.argv[2], "wb").write(d)' \
    "$samples/skp/Cube.skp" "$f/flip.skp"
  set -- "$@" "$f/cut.skp" "$f/flip.skp"
fi
json=$("$drive" "$@") || { code=$?; [ $code -eq 77 ] && exit 77; fail "drive ($code): $json"; }
echo "$json"
printf '%s' "$json" | python3 -c '
import json, sys
report = json.load(sys.stdin)
banners = report["banners"]
unreadable = "The file cannot be opened. Check that it still exists and that you may read it."
unsupported = "This project uses a format Kestrin cannot read yet."
damaged = "The project is damaged or incomplete, so this content cannot be shown."
another = "The file could not be read. Choose another file or try opening it again."
want = {"missing.pdf": unreadable, "a folder": another, "notes.txt": unsupported, "damaged.pdf": damaged,
        "cut.bimx": damaged, "cut.skp": damaged, "flip.skp": damaged}
want = {name: name + ": " + text for name, text in want.items()}
bad = [f"{name}: {banners.get(name)!r}, not {text!r}" for name, text in want.items()
       if (name in banners or not name.endswith(".skp")) and banners.get(name) != text]
if bad:
    print("FAIL:", "; ".join(bad))
    sys.exit(1)
print("ok")
'
