#!/bin/sh
# Under Xvfb: an agent's first `state` request a second after the file was
# read leaves the window at rest from 3 s after its answer on
# (window-agent-rest), for the test kit's book with a published place and for
# the wren manual, each run in a home of its own.
# Usage: agent_rest_e2e.sh WINDOW_AGENT_REST WINDOW_KIT_BOOK KESTRIN_CLI SAMPLES OUT
set -u
program=$1 kit_book=$2 cli=$3 samples=$4 out=$5
rm -rf "$out" && mkdir -p "$out"
"$kit_book" --sited "$out/sited.bimx" || { echo "FAIL: the kit could not write the book"; exit 1; }
manual="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$manual" ] || { echo "skipped: no $manual"; exit 77; }
for file in "$out/sited.bimx" "$manual"; do
  name=$(basename "$file")
  home="$out/home-$name"
  mkdir -p "$home/home" "$home/tmp" && chmod 700 "$home/tmp"
  HOME="$home/home" XDG_CONFIG_HOME="$home/home/config" XDG_STATE_HOME="$home/home/state" \
    XDG_CACHE_HOME="$home/home/cache" TMPDIR="$home/tmp" "$program" "$file" "$cli"
  code=$?
  [ $code -eq 0 ] || { echo "FAIL: $name ($code)"; exit $code; }
done
