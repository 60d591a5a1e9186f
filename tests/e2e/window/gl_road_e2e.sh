#!/bin/sh
# Under Xvfb: `kestrin` on the wren manual, its start traced (VORNET_LOG=debug),
# once on the default road and once with the user's SDL_VIDEO_X11_FORCE_EGL=1.
# Each start must name the road its window's context took in the trace (a GLX
# context made directly on SDL's window by default, SDL's EGL context when
# forced; SDL's own GLX road only where the first cannot be made, which names
# itself and its reason), on the default road also when the graphics driver
# its own thread loaded was ready (no later than the context made on it) and
# that its load began before the window module was entered (the program
# opens the window's connection and loads the driver while the module loads),
# present frames until the page's first view has
# settled, and show that on the screen: the window is neither black nor one
# colour, and its middle holds the page's ink on white paper.
# Usage: gl_road_e2e.sh KESTRIN SAMPLES OUT
set -u
kestrin=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
for tool in xdotool import convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$out" && mkdir -p "$out"

failed=0
fail() { echo "FAIL ($1): $2"; failed=1; }

# Cases: name | environment given | the road the trace must name | whether the
# trace names when the graphics driver, loaded on a thread of its own, was
# loaded (before the context made on it)
cases='default|-|GLX direct|driver
forced-egl|SDL_VIDEO_X11_FORCE_EGL=1|EGL through SDL|-'

echo "$cases" | while IFS='|' read -r name given road driver; do
  home="$out/$name"
  mkdir -p "$home/home" "$home/tmp" && chmod 700 "$home/tmp"
  log="$home/stderr.txt"
  (
    export HOME="$home/home" XDG_CONFIG_HOME="$home/home/config" XDG_STATE_HOME="$home/home/state" \
           XDG_CACHE_HOME="$home/home/cache" TMPDIR="$home/tmp" VORNET_LOG=debug
    [ "$given" = - ] || export "$given"
    exec "$kestrin" "$pdf"
  ) 2>"$log" >/dev/null &
  pid=$!
  # The page's first view settled and the frame after it presented.
  settled=
  for _ in $(seq 1 300); do
    if grep -q 'sheet settled' "$log" && [ "$(grep -c 'presentation [0-9]* swapped' "$log")" -ge 2 ]; then
      settled=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 1  # the window at rest
  made=$(grep -o 'window and context made ([^)]*)' "$log" | head -n 1)
  if [ "$made" != "window and context made ($road)" ]; then
    fail "$name" "the trace names the road as '${made:-nothing}', not '$road'"
    grep -i 'context' "$log" | grep -v DEBUG | head -n 5
  fi
  # The milliseconds of the first trace line that names the stage.
  stage_ms() { grep "stage=\"$1" "$log" | head -n 1 | sed -n 's/.*since_process_start_ms=\([0-9.]*\).*/\1/p'; }
  loaded=$(stage_ms 'graphics driver loaded')
  begun=$(stage_ms 'graphics driver load begun')
  entered=$(stage_ms 'window module entered')
  context=$(stage_ms 'window and context made')
  if [ "$driver" = driver ]; then
    if [ -z "$loaded" ] || [ -z "$context" ]; then
      fail "$name" "the trace names no driver load ('${loaded:-none}') or no context ('${context:-none}')"
    elif ! awk -v l="$loaded" -v c="$context" 'BEGIN { exit !(l > 0 && l <= c) }'; then
      fail "$name" "the driver is named loaded at $loaded ms, not before the context made on it at $context ms"
    fi
    if [ -z "$begun" ] || [ -z "$entered" ]; then
      fail "$name" "the trace names no start of the driver's load ('${begun:-none}') or no module entered ('${entered:-none}')"
    elif ! awk -v b="$begun" -v e="$entered" -v l="$loaded" 'BEGIN { exit !(b < e && b <= l) }'; then
      fail "$name" "the driver's load began at $begun ms, not before the window module was entered at $entered ms (loaded at ${loaded:-none} ms)"
    fi
  elif [ -n "$loaded$begun" ]; then
    fail "$name" "the trace names a driver load (begun ${begun:-never}, loaded ${loaded:-never} ms) on a road that loads none of its own"
  fi
  [ -n "$settled" ] || fail "$name" "the page's first view never settled and presented"
  window=$(xdotool search --onlyvisible --name Kestrin 2>/dev/null | head -n 1)
  if [ -z "$window" ]; then
    fail "$name" "no window shown"
  else
    import -window "$window" "$home/window.ppm" 2>/dev/null
    # The whole window: the interface was presented (not black, not one colour).
    whole=$(convert "$home/window.ppm" -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info:)
    # The middle of the canvas (the fitted page's upper part): dark ink on white.
    middle=$(convert "$home/window.ppm" -gravity center -crop 30%x30%+80-100 +repage -colorspace gray \
               -format '%[fx:minima] %[fx:maxima]' info:)
    echo "$name: $made; window mean and spread $whole; page middle darkest and lightest $middle"
    echo "$whole" | awk '{ exit !($1 > 0.2 && $2 > 0.05) }' || fail "$name" "the window shows no interface ($whole)"
    echo "$middle" | awk '{ exit !($1 < 0.3 && $2 > 0.9) }' || fail "$name" "the page shows no ink on paper ($middle)"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$failed" = 0 ] || exit 1
done || exit 1
