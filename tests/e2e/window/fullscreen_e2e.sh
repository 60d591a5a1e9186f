#!/bin/sh
# Under Xvfb, the viewer itself on a book: F11 typed at its window (xdotool,
# through the X server) makes the X window cover the screen, and F11 again
# gives it back its place and size, read by xwininfo; Ctrl+Q then closes it
# and the window state says windowed. Once with no window manager (the
# viewer covers the screen itself), once so from a start in full screen (the
# stored window state's), and once under openbox, which carries the request
# out (skipped there when openbox is not installed).
# Usage: fullscreen_e2e.sh KESTRIN KIT_BOOK OUT
set -u
kestrin=$1 kit_book=$2 out=$3
for tool in xdotool xwininfo xprop; do
  command -v $tool >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$out" && mkdir -p "$out"
fail() { echo "FAIL: $*"; exit 1; }
"$kit_book" "$out/book.bimx" >/dev/null || fail "kit book"

# "X Y W H" of a window as the X server places it.
geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X:/ {x = $4} /Absolute upper-left Y:/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2} END {print x, y, w, h}'
}
screen="0 0 $(xwininfo -root | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}')"

# Waits up to 15 s for window $1 to reach geometry $2 (or, with "not", to
# leave it and stay still); prints where it is.
settle() {
  wid=$1 want=$2 i=0 last= now=
  while [ $i -lt 150 ]; do
    now=$(geometry "$wid")
    if [ "${3:-}" = not ]; then
      [ "$now" != "$want" ] && [ "$now" = "$last" ] && break
    else
      [ "$now" = "$want" ] && break
    fi
    last=$now
    sleep 0.1
    i=$((i + 1))
  done
  echo "$now"
}

viewer=
run_case() {
  name=$1 start=$2
  home="$out/$name"
  mkdir -p "$home/tmp" "$home/state/vornet" && chmod 700 "$home/tmp"
  [ "$start" = fullscreen ] &&
    printf '{"store":"window","schema_version":1,"data":{"fullscreen":true}}' >"$home/state/vornet/window.json"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
    TMPDIR="$home/tmp" "$kestrin" "$out/book.bimx" >"$home/stdout" 2>"$home/stderr" &
  viewer=$!
  wid= i=0
  while [ -z "$wid" ] && [ $i -lt 300 ]; do
    kill -0 $viewer 2>/dev/null || fail "$name: the viewer ended before its window showed: $(tail -n 5 "$home/stderr")"
    wid=$(xdotool search --onlyvisible --pid $viewer 2>/dev/null | head -n 1)
    sleep 0.1
    i=$((i + 1))
  done
  [ -n "$wid" ] || fail "$name: no window"
  if [ "$start" = fullscreen ]; then
    # Full screen from its first frame; F11 makes it a window of its own.
    full=$(settle "$wid" "$screen")
    [ "$full" = "$screen" ] || fail "$name: started full screen, the window is at $full, not over the screen ($screen)"
    xdotool mousemove --window "$wid" 200 200 windowfocus --sync "$wid" 2>/dev/null || true
    sleep 1
    xdotool key F11
    back=$(settle "$wid" "$screen" not)
    [ "$back" != "$screen" ] || fail "$name: after F11 the window still covers the screen"
    windowed=$back
  else
    # The window as it opened, once it stays still; the keys go to it.
    windowed=$(settle "$wid" "" not)
    xdotool mousemove --window "$wid" 200 200 windowfocus --sync "$wid" 2>/dev/null || true
    sleep 1
    xdotool key F11
    full=$(settle "$wid" "$screen")
    [ "$full" = "$screen" ] || fail "$name: after F11 the window is at $full, not over the screen ($screen)"
    xdotool key F11
    back=$(settle "$wid" "$windowed")
    [ "$back" = "$windowed" ] || fail "$name: after F11 again the window is at $back, not back at $windowed"
  fi
  xdotool key ctrl+q
  i=0
  while kill -0 $viewer 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  kill -0 $viewer 2>/dev/null && fail "$name: Ctrl+Q did not close the viewer"
  wait $viewer || fail "$name: the viewer ended with $?: $(tail -n 5 "$home/stderr")"
  viewer=
  grep -q '"fullscreen":false' "$home/state/vornet/window.json" 2>/dev/null ||
    fail "$name: the window state does not say windowed: $(cat "$home/state/vornet/window.json" 2>/dev/null)"
  echo "$name: windowed at $windowed, full screen at $full, back at $back"
}

wm=
finish() {
  [ -n "$viewer" ] && kill $viewer 2>/dev/null
  [ -n "$wm" ] && kill $wm 2>/dev/null
}
trap finish EXIT

run_case bare windowed
run_case bare-started-full fullscreen

command -v openbox >/dev/null 2>&1 || { echo "skipped: openbox is not installed (the bare display passed)"; exit 77; }
openbox --sm-disable >"$out/openbox.log" 2>&1 &
wm=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  [ $i -lt 100 ] || fail "openbox did not start: $(tail -n 5 "$out/openbox.log")"
  sleep 0.1
  i=$((i + 1))
done
run_case openbox windowed
echo "ok"
