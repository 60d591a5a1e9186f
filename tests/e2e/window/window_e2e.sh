#!/bin/sh
# Under Xvfb: the window shows a PDF sheet that matches pdftoppm of the same
# page at the same size, and a SketchUp model that is not blank; `kestrin
# --json-events` prints exactly one "read" line, idles without drawing, and
# closes in order (exit 0, window state written, size restored next start).
# Usage: window_e2e.sh WINDOW_SHOT WINDOW_COMPARE KESTRIN KIT_BOOK SAMPLES OUT
set -u
shot=$1 compare=$2 kestrin=$3 kit_book=$4 samples=$5 out=$6
[ -d "$samples/pdf" ] && [ -d "$samples/skp" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }

# Whether the interface drew the content itself: the sheet's tiles or the 3D
# view's picture. A window that shows neither fails.
drawn() { printf '%s' "$1" | grep -q '"drawn":true'; }

# A PDF sheet against pdftoppm of the same page at the drawn size.
pdf="$samples/pdf/wren-assembly-manual.pdf"
json=$("$shot" "$pdf" "$out/pdf.png") || { code=$?; [ $code -eq 77 ] && exit 77; fail "pdf window ($code)"; }
echo "pdf: $json"
printf '%s' "$json" | grep -q '"shown":"sheet"' || fail "the pdf's sheet is not shown"
drawn "$json" || fail "the pdf's sheet tiles were not drawn"
set -- $(printf '%s' "$json" | python3 -c 'import json,sys; j=json.load(sys.stdin); r=j["sheet"]; print(round(r[0]), round(r[1]), round(r[2]), round(r[3]))')
pdftoppm -f 1 -l 1 -singlefile -png -scale-to-x "$3" -scale-to-y "$4" "$pdf" "$out/pdf-reference" || fail "pdftoppm"
# The plan controls float over the sheet's lower part: compare the upper three quarters.
"$compare" "$out/pdf.png" "$out/pdf-reference.png" "$1" "$2" 0 0 "$3" $(($4 * 3 / 4)) || fail "pdf differs from pdftoppm"

# A SketchUp model: the 3D view shows the renderer's own picture of the same camera.
json=$("$shot" "$samples/skp/2021_lc.skp" "$out/skp.png") || fail "skp window"
echo "skp: $json"
printf '%s' "$json" | grep -q '"model":true' || fail "skp is not shown as a model"
LIMIT=250 "$compare" "$out/skp.png" "$out/skp.png.model.png" 0 0 0 0 1 1 >/dev/null || fail "no model picture"
drawn "$json" || fail "the 3D view's picture was not drawn"
set -- $(printf '%s' "$json" | python3 -c 'import json,sys; j=json.load(sys.stdin); v=j["view"]; print(round(v[0]), round(v[1]))')
"$compare" "$out/skp.png" "$out/skp.png.model.png" "$1" "$2" || fail "window differs from the renderer"

# A BIMx book built by the test kit: its first sheet is shown.
"$kit_book" "$out/book.bimx" || fail "kit book"
json=$("$shot" "$out/book.bimx" "$out/book.png") || fail "book window"
echo "book: $json"
printf '%s' "$json" | grep -q '"shown":"sheet"' || fail "the book's sheet is not shown"
drawn "$json" || fail "the book's sheet tiles were not drawn"

# The command line: one read line, idle without frames, orderly close.
# Debug logging: the memory probe logs each of its measurements, which the
# idle check below counts.
VORNET_LOG=debug "$kestrin" --json-events "$samples/skp/Cube.skp" > "$out/events.txt" 2> "$out/stderr.txt" &
pid=$!
i=0
while ! grep -q '"event"' "$out/events.txt" 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 600 ] && { kill $pid; fail "no launch event"; }
  sleep 0.1
done
grep -q '"event":"read"' "$out/events.txt" || fail "launch event: $(cat "$out/events.txt")"
[ "$(grep -c '"event"' "$out/events.txt")" -eq 1 ] || fail "more than one launch event"
# CPU ticks of every thread but the memory probe, which measures the machine
# every 2 s by design (its measurements are counted separately below).
ticks() {
  probe=0
  for t in /proc/$pid/task/*; do
    [ "$(cat "$t/comm" 2>/dev/null)" = vornet-memory ] && probe=$(awk '{print $14 + $15}' "$t/stat")
  done
  echo $(($(awk '{print $14 + $15}' "/proc/$pid/stat") - probe))
}
# The probe's measurements so far, from its own log lines. (Its thread's
# context switches are no count of them: on a loaded machine reading the
# kernel's memory files may sleep on the kernel's own locks.)
probe_samples() { grep -c 'vornet-memory: Memory admission observation' "$out/stderr.txt"; }
# Settled: the frames after the read (software rendering takes a while) are
# done once two seconds pass without CPU use.
quiet=0 i=0 last=$(ticks)
while [ $quiet -lt 2 ] && [ $i -lt 120 ]; do
  sleep 1; i=$((i + 1)); now=$(ticks)
  if [ "$now" -eq "$last" ]; then quiet=$((quiet + 1)); else quiet=0; fi
  last=$now
done
hz=$(getconf CLK_TCK)
# The window wakes once a minute when nothing else is due; a frame drawn on
# that wake may fall into one window of ten seconds, never into two running.
for try in 1 2; do
  t0=$(ticks); w0=$(probe_samples); sleep 10; t1=$(ticks); w1=$(probe_samples)
  echo "idle: $((t1 - t0)) ticks of CPU in 10 s at $hz Hz; memory probe measured $((${w1:-0} - ${w0:-0})) times"
  [ $((t1 - t0)) -lt $((hz / 10)) ] && break
  [ $try -eq 2 ] && fail "idle uses $((t1 - t0)) ticks in 10 s"
done
[ "${w0:-0}" -gt 0 ] || fail "the memory probe logged no measurement: $(head -c 2000 "$out/stderr.txt")"
[ $((${w1:-0} - ${w0:-0})) -le 8 ] || fail "the memory probe measured $((${w1:-0} - ${w0:-0})) times in 10 s"
kill -TERM $pid; wait $pid; code=$?
[ $code -eq 0 ] || fail "close exit $code: $(tail -c 4000 "$out/stderr.txt")"
[ -f "$XDG_STATE_HOME/vornet/window.json" ] || fail "window state not written"
grep -q '"size":\[1280,800\]' "$XDG_STATE_HOME/vornet/window.json" || fail "window state: $(cat "$XDG_STATE_HOME/vornet/window.json")"
echo "ok"
