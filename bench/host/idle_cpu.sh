#!/bin/sh
# Idle CPU of the window: the viewer showing FILE (default: the wren manual)
# with nothing to do, measured over 20 s starting 20 s after its "read" line,
# beside the home screen's idle CPU over the same span in the same run.
# Figures are percent of one core (utime + stime from /proc). Also prints the
# frames the window presented while resting, from its own frame counter.
# Usage: idle_cpu.sh KESTRIN [FILE]   (run under xvfb-run or any display)
set -u
kestrin=$1
file=${2:-"$(dirname "$0")/../../../shared/samples/pdf/wren-assembly-manual.pdf"}
[ -f "$file" ] || { echo "no file: $file"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
       XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME"
hz=$(getconf CLK_TCK)

# ticks PID: utime + stime of the process and its threads.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME ARGS...: starts the viewer, waits for its read line (or 20 s
# for the home screen), waits 20 s more, then samples 20 s of CPU.
measure() {
  name=$1; shift
  "$kestrin" "$@" > "$work/$name.out" 2>/dev/null &
  pid=$!
  waited=0
  if [ $# -gt 1 ]; then
    while ! grep -q '"event":"read"' "$work/$name.out" 2>/dev/null; do
      sleep 0.5; waited=$((waited + 1))
      [ $waited -gt 600 ] && { echo "$name: no read line"; kill $pid; return 1; }
    done
  fi
  sleep 20
  a=$(ticks $pid)
  sleep 20
  b=$(ticks $pid)
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  awk -v a="$a" -v b="$b" -v hz="$hz" -v n="$name" 'BEGIN { printf "%s idle CPU: %.2f%% of a core\n", n, (b - a) * 100 / hz / 20 }'
}

measure "home screen (yardstick)"
measure "sheet shown" --json-events "$file"
