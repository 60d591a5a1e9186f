#!/bin/sh
# Under Xvfb: F11 twice, with no window manager to carry it out, makes the
# window cover the screen and then gives it back its own size, the interface
# laid out at the window's real size both times; Ctrl+Q closes
# the window (exit 0) and writes the window state;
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

# Full screen and back, resized, then closed by Ctrl+Q: the state file keeps the new size.
json=$("$drive" "$out/book.bimx" --fullscreen-twice --resize 1000 700) || {
  code=$?; [ $code -eq 77 ] && exit 77; fail "resize run ($code): $json"; }
echo "resize: $json"
first=$(field "$json" first_size)
screen=$(xwininfo -root | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print "[" w ", " h "]"}')
for phase in fullscreen windowed; do
  shown=$(printf '%s' "$json" | python3 -c 'import json,sys; p=json.load(sys.stdin)[sys.argv[1]]; print(json.dumps(p["layout"]), json.dumps(p["server"]), json.dumps(p["flag"]))' "$phase") ||
    fail "no $phase step"
  set -- $shown
  [ "$1 $2" = "$3 $4" ] || fail "$phase: the interface is laid out at $1 $2 in a window of $3 $4"
  # With no window manager the window covers the screen itself, and comes back.
  want=$first
  [ "$phase" = fullscreen ] && want=$screen
  [ "$3 $4" = "$want" ] || fail "$phase: the window is $3 $4, not $want"
done
[ "$(printf '%s' "$json" | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["fullscreen"]["flag"], j["windowed"]["flag"])')" = "True False" ] ||
  fail "F11 did not turn full screen on and off"
[ "$(field "$json" closed_by_key)" = true ] || fail "not closed by Ctrl+Q"
[ "$(field "$json" resized)" = "[1000, 700]" ] || fail "the window did not take the new size"
state="$XDG_STATE_HOME/vornet/window.json"
[ -f "$state" ] || fail "window state not written"
grep -q '"size":\[1000,700\]' "$state" || fail "window state: $(cat "$state")"

# The next start has that size; made smaller than 800 x 600 behind the
# toolkit's back, the window grows back to it and shows its whole
# interface; a dropped model opens; Ctrl+Q closes again.
json=$("$drive" "$out/book.bimx" --shrink 480 320 --drop "$model") || fail "drop run: $json"
echo "drop: $json"
[ "$(field "$json" first_size)" = "[1000, 700]" ] || fail "the size was not restored"
shrunk=$(printf '%s' "$json" | python3 -c 'import json,sys; p=json.load(sys.stdin)["shrunk"]; print(json.dumps(p["layout"]), json.dumps(p["server"]), json.dumps(p["black_edges"]))') ||
  fail "no shrink step"
set -- $shrunk
[ "$3 $4" = "[800, 600]" ] || fail "the window kept $3 $4, below its minimum of 800 x 600"
[ "$1 $2" = "$3 $4" ] || fail "after shrinking, the interface is laid out at $1 $2 in a window of $3 $4"
[ "$5" = 0 ] || fail "after shrinking, the window shows $5 black pixels at its top and bottom edges"
case "$(field "$json" dropped)" in
  *Cube.skp\") ;;
  *) fail "the dropped file did not open" ;;
esac
[ "$(field "$json" closed_by_key)" = true ] || fail "not closed by Ctrl+Q"
echo "ok"
