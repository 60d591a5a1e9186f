#!/bin/sh
# Under Xvfb: a real agent connects to the window through the discovery
# record and its control socket, the agents panel names it, and Disconnect
# refuses its next call (window_agents.cpp). The screenshot of the window
# with the panel open is kept for looking at.
# Usage: agents_e2e.sh WINDOW_AGENTS KESTRIN_CLI SAMPLES OUT
set -u
prog=$1 cli=$2 samples=$3 out=$4
file="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$file" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$prog" "$file" "$cli" "$out" > "$out/report.json" 2> "$out/stderr.txt"
code=$?
cat "$out/report.json"
[ $code -eq 77 ] && { echo "skipped: $(tail -1 "$out/stderr.txt")"; exit 77; }
[ $code -eq 0 ] || { echo "FAIL ($code): $(tail -5 "$out/stderr.txt")"; exit 1; }
[ -s "$out/agents.png" ] || { echo "FAIL: no screenshot"; exit 1; }
[ ! -e "$out/tmp/kestrin/agent-endpoint.json" ] || { echo "FAIL: discovery record left behind"; exit 1; }
echo "ok"
