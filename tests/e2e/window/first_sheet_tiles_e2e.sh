#!/bin/sh
# Under Xvfb: `kestrin` started on a PDF in a home of its own, its start
# traced (VORNET_LOG=debug), four times in a row with the display cache
# emptied before each (the driver's shader cache and the warm-up record stay,
# as every start after the first has them). The read begun before the window
# draws the first page's tiles meanwhile; the first frame that shows the
# sheet shows them too, settled, rather than the sheet's small picture
# followed by a second frame with the tiles. The browser's thumbnails start in
# that same frame and take the content session: they must not keep those
# tiles from it.
# Usage: first_sheet_tiles_e2e.sh KESTRIN SAMPLES OUT
set -u
kestrin=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"

failed=0
for round in 1 2 3 4; do
  rm -rf "$out/home/cache/vornet/display-"*
  log="$out/stderr-$round.txt"
  (
    export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
           XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp" VORNET_LOG=debug
    exec "$kestrin" "$pdf"
  ) 2>"$log" >/dev/null &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q 'sheet settled' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # A while on the page, as a user's look at it: what the viewer keeps of
  # the visit (the recent file, the window) is there for the next start.
  sleep 2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  # The first frame's end that shows the sheet at all.
  first=$(grep -m 1 -o 'update [0-9]* ended (read, sheet [a-z]*[^)]*)' "$log")
  echo "round $round: ${first:-no frame showed the sheet}"
  case "$first" in
    *"sheet settled"*) ;;
    *) echo "FAIL (round $round): the first frame that showed the sheet did not show its tiles"; failed=1 ;;
  esac
done
exit "$failed"
