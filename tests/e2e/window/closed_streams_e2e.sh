#!/bin/sh
# Under Xvfb: the viewer started with a standard stream closed shows a PDF and
# closes in order. Neither its log lines nor its launch events may go to a
# descriptor opened later under the closed stream's number (the display
# server's connection among them), and the PDF helper it starts must not
# inherit a closed standard error.
# Usage: closed_streams_e2e.sh KESTRIN SAMPLES OUT
set -u
kestrin=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

# Starts the viewer with the stream named by $1 closed, waits for the PDF to
# be remembered in the recent files (it was read and shown; the entry may be
# stored as hexadecimal bytes), then asks the viewer to close and expects exit
# 0 within 30 s.
run_closed() {
  label=$1
  rm -rf "$out/$label" && mkdir -p "$out/$label/home" "$out/$label/tmp" && chmod 700 "$out/$label/tmp"
  export HOME="$out/$label/home" XDG_CONFIG_HOME="$out/$label/home/config" \
         XDG_STATE_HOME="$out/$label/home/state" XDG_CACHE_HOME="$out/$label/home/cache" TMPDIR="$out/$label/tmp"
  case $label in
    stderr) "$kestrin" --json-events "$pdf" > "$out/$label/events.txt" 2>&- & ;;
    stdout) "$kestrin" --json-events "$pdf" >&- 2> "$out/$label/stderr.txt" & ;;
  esac
  pid=$!
  i=0
  while ! grep -q -e wren -e 7772656e "$XDG_STATE_HOME/vornet/recents.json" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || { wait $pid; fail "$label closed: the viewer ended ($?) before showing the PDF"; }
    i=$((i + 1)); [ $i -gt 600 ] && { kill -9 $pid; fail "$label closed: the PDF was not shown in 60 s"; }
    sleep 0.1
  done
  kill -TERM $pid
  i=0
  while kill -0 $pid 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 300 ] && { kill -9 $pid; fail "$label closed: the viewer does not close"; }
    sleep 0.1
  done
  wait $pid; code=$?
  [ $code -eq 0 ] || fail "$label closed: exit $code"
  echo "$label closed: shown and closed in order"
}

run_closed stderr
grep -q '"event":"read"' "$out/stderr/events.txt" || fail "stderr closed: no read event: $(cat "$out/stderr/events.txt")"
run_closed stdout
echo "ok"
