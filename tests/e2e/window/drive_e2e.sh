#!/bin/sh
# Under Xvfb: Ctrl+Q closes the window (exit 0) and writes the window state;
# the next start comes back at the size the window had; a SketchUp file
# dropped on the window opens in it.
# Usage: drive_e2e.sh WINDOW_DRIVE KIT_BOOK SAMPLES OUT
set -u
drive=$1 kit_book=$2 samples=$3 out=$4
model="$samples/skp/Cube.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }
field() { printf '%s' "$1" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin).get(sys.argv[1])))' "$2"; }

"$kit_book" "$out/book.bimx" || fail "kit book"

# Resized, then closed by Ctrl+Q: the state file keeps the new size.
json=$("$drive" "$out/book.bimx" --resize 1000 700) || {
  code=$?; [ $code -eq 77 ] && exit 77; fail "resize run ($code): $json"; }
echo "resize: $json"
[ "$(field "$json" closed_by_key)" = true ] || fail "not closed by Ctrl+Q"
[ "$(field "$json" resized)" = "[1000, 700]" ] || fail "the window did not take the new size"
state="$XDG_STATE_HOME/vornet/window.json"
[ -f "$state" ] || fail "window state not written"
grep -q '"size":\[1000,700\]' "$state" || fail "window state: $(cat "$state")"

# The next start has that size; a dropped model opens; Ctrl+Q closes again.
json=$("$drive" "$out/book.bimx" --drop "$model") || fail "drop run: $json"
echo "drop: $json"
[ "$(field "$json" first_size)" = "[1000, 700]" ] || fail "the size was not restored"
case "$(field "$json" dropped)" in
  *Cube.skp\") ;;
  *) fail "the dropped file did not open" ;;
esac
[ "$(field "$json" closed_by_key)" = true ] || fail "not closed by Ctrl+Q"
echo "ok"
