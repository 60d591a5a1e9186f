#!/bin/sh
# Under Xvfb: `kestrin` started in a home of its own (no driver cache, no
# record of an earlier warm-up), its start traced (VORNET_LOG=debug). On a
# PDF the programs of a model's first picture are not built while the first
# page comes in: the trace lets them go only after a presented frame has
# shown the settled page, and their warm-up ends after that. On a SketchUp model they are
# built from the start: nothing is held and the warm-up ends before the
# model's detail has settled or soon after, with no hold let go.
# Usage: first_sheet_warm_up_e2e.sh KESTRIN SAMPLES OUT
set -u
kestrin=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
model="$samples/skp/face.skp"
[ -f "$pdf" ] && [ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out"

failed=0
fail() { echo "FAIL ($1): $2"; failed=1; }

# Line number of the first line of the log matching a pattern, or empty.
first_line() { grep -n -m 1 -- "$2" "$1" | cut -d: -f1; }

# Cases: name | file | the trace's word for its settled view | whether the warm-up is held
cases="pdf|$pdf|sheet settled|held
model|$model|model detail settled|free"

echo "$cases" | while IFS='|' read -r name file settled_word hold; do
  home="$out/$name"
  mkdir -p "$home/home" "$home/tmp" && chmod 700 "$home/tmp"
  log="$home/stderr.txt"
  (
    export HOME="$home/home" XDG_CONFIG_HOME="$home/home/config" XDG_STATE_HOME="$home/home/state" \
           XDG_CACHE_HOME="$home/home/cache" TMPDIR="$home/tmp" VORNET_LOG=debug
    exec "$kestrin" "$file"
  ) 2>"$log" >/dev/null &
  pid=$!
  # The view settled and the warm-up finished (at most a minute).
  for _ in $(seq 1 600); do
    grep -q "$settled_word" "$log" && grep -q 'Shader warm-up finished' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  settled=$(first_line "$log" "$settled_word")
  warmed=$(first_line "$log" 'Shader warm-up finished')
  let_go=$(first_line "$log" "model programs' warm-up let go")
  echo "$name: view settled at line ${settled:-none}, warm-up let go at ${let_go:-none}, finished at ${warmed:-none}"
  if [ -z "$settled" ] || [ -z "$warmed" ]; then
    fail "$name" "the view never settled or the warm-up never finished"
  elif [ "$hold" = held ]; then
    if [ -z "$let_go" ]; then
      fail "$name" "the warm-up was not held for the first page"
    elif [ "$warmed" -lt "$let_go" ]; then
      fail "$name" "the warm-up finished before it was let go"
    elif [ "$let_go" -lt "$settled" ] &&
         sed -n "${let_go},$((settled - 1))p" "$log" | grep -q 'update [0-9]* ended'; then
      # Let go in the frame that settled the page (its end is marked after
      # the frame's draw) or later, never in an earlier frame.
      fail "$name" "the warm-up was let go before the frame that settled the first page"
    elif [ "$hold" = held ] && ! sed -n "${settled},${let_go}p" "$log" | grep -q 'presentation [0-9]* swapped'; then
      # The frame that settled the page is swapped before anything held for
      # it is let go.
      fail "$name" "the warm-up was let go before a presented frame showed the settled page"
    fi
  elif [ -n "$let_go" ]; then
    fail "$name" "a model's warm-up was held"
  fi
  [ "$failed" = 0 ] || { grep -E 'warm-up|settled' "$log" | head -n 8; exit 1; }
done || exit 1
