#!/bin/sh
# Under Xvfb: `kestrin` started in a home of its own (no driver cache, no
# record of an earlier warm-up), its start traced (VORNET_LOG=debug). On a
# PDF the programs of a model's first picture are not built while the first
# page comes in: the trace lets them go only after a presented frame has
# shown the settled page, and their warm-up ends after that. On a SketchUp
# model they are built from the start: their warm-up begins before the window
# and its graphics context are made (it runs while the window waits for the
# driver), nothing is held and the warm-up ends before the model's detail has
# settled or soon after, with no hold let go. Started again on the model in
# the same home, the record of that warm-up spares the start any: none begins
# ahead of the window and none is built after.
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
model|$model|model detail settled|free
model-again|$model|model detail settled|spared"

echo "$cases" | while IFS='|' read -r name file settled_word hold; do
  home="$out/${name%-again}"
  mkdir -p "$home/home" "$home/tmp" && chmod 700 "$home/tmp"
  log="$home/stderr-$name.txt"
  (
    export HOME="$home/home" XDG_CONFIG_HOME="$home/home/config" XDG_STATE_HOME="$home/home/state" \
           XDG_CACHE_HOME="$home/home/cache" TMPDIR="$home/tmp" VORNET_LOG=debug
    exec "$kestrin" "$file"
  ) 2>"$log" >/dev/null &
  pid=$!
  # The view settled and the warm-up finished (at most a minute); spared, the
  # view settled and a second more for any warm-up to show.
  for _ in $(seq 1 600); do
    if [ "$hold" = spared ]; then
      grep -q "$settled_word" "$log" && sleep 1 && break
    else
      grep -q "$settled_word" "$log" && grep -q 'Shader warm-up finished' "$log" && break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  settled=$(first_line "$log" "$settled_word")
  warmed=$(first_line "$log" 'Shader warm-up finished')
  let_go=$(first_line "$log" "model programs' warm-up let go")
  begun=$(first_line "$log" "model programs' warm-up begun")
  context=$(first_line "$log" 'window and context made')
  echo "$name: warm-up begun at line ${begun:-none}, context at ${context:-none}, view settled at ${settled:-none}," \
       "warm-up let go at ${let_go:-none}, finished at ${warmed:-none}"
  if [ "$hold" = spared ]; then
    if [ -z "$settled" ]; then
      fail "$name" "the view never settled"
    elif [ -n "$begun" ] || [ -n "$warmed" ]; then
      fail "$name" "a warm-up ran although the record of the last one names the same programs"
    fi
  elif [ -z "$settled" ] || [ -z "$warmed" ]; then
    fail "$name" "the view never settled or the warm-up never finished"
  elif [ "$hold" = held ]; then
    if [ -n "$begun" ]; then
      fail "$name" "the warm-up began ahead of the first page"
    elif [ -z "$let_go" ]; then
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
  elif [ -z "$begun" ] || [ -z "$context" ] || [ "$begun" -gt "$context" ]; then
    fail "$name" "a model's warm-up did not begin before the window's context was made"
  fi
  [ "$failed" = 0 ] || { grep -E 'warm-up|settled' "$log" | head -n 8; exit 1; }
done || exit 1
