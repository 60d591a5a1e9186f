#!/bin/sh
# Under Xvfb: `kestrin --control-socket S FILE` serves the control protocol in
# the window; kestrin-cli reaches it, a settled operation is captured as a
# bundle (frame.png, state.json, complete.json) whose frame is the window as
# it shows, the agents' diagnostics of a PDF then shown count the memory its
# tiles hold, and `--agent-access` publishes the discovery record that
# `kestrin-cli --connect` finds (under TMPDIR, else in the session's runtime
# folder), withdrawn again when the window closes.
# Usage: control_e2e.sh KESTRIN KESTRIN_CLI SAMPLES OUT
set -u
kestrin=$1 cli=$2 samples=$3 out=$4
[ -f "$samples/skp/Cube.skp" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" "$out/shots" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; [ -n "${pid:-}" ] && kill $pid 2>/dev/null; exit 1; }
wait_for() { i=0; while [ ! -e "$1" ]; do i=$((i + 1)); [ $i -gt 600 ] && fail "no $1"; sleep 0.1; done; }

sock="$out/tmp/window.sock"
"$kestrin" --control-socket "$sock" "$samples/skp/Cube.skp" 2> "$out/stderr.txt" &
pid=$!
wait_for "$sock"
# The launch's open settles; then a view change gives a current settled operation.
"$cli" --socket "$sock" run state > "$out/state.txt" || fail "state: $(cat "$out/state.txt")"
# A capture names a current settled operation; the state may still move on
# (late detail of the first frames), so a refused capture is tried again
# after a new change, as a client would.
attempt=0
while :; do
  attempt=$((attempt + 1)); [ $attempt -gt 5 ] && fail "capture: $(cat "$out/capture.txt")"
  i=0
  until "$cli" --socket "$sock" run navigate 'action={"action":"orbit","value":[0.3,0.1]}' > "$out/navigate.txt" 2>&1 &&
        grep -q '"settled"' "$out/navigate.txt"; do
    i=$((i + 1)); [ $i -gt 60 ] && fail "navigate: $(cat "$out/navigate.txt")"; sleep 1
  done
  op=$(python3 -c 'import json,sys
def find(v):
    if isinstance(v, dict):
        if isinstance(v.get("operation"), int): return v["operation"]
        for x in v.values():
            r = find(x)
            if r is not None: return r
    if isinstance(v, list):
        for x in v:
            r = find(x)
            if r is not None: return r
ops = [find(json.loads(l)) for l in open(sys.argv[1]) if l.strip()]
ops = [o for o in ops if o is not None]
print(ops[-1]) if ops else sys.exit(1)' "$out/navigate.txt") || fail "no operation id in: $(cat "$out/navigate.txt")"
  "$cli" --socket "$sock" capture --operation "$op" --artifact-root "$out/shots" --output shot > "$out/capture.txt" \
    || continue
  break
done
for f in frame.png state.json complete.json; do [ -s "$out/shots/shot/$f" ] || fail "bundle lacks $f"; done
python3 - "$out/shots/shot/frame.png" <<'PY' || fail "frame.png is not the window"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
w, h = struct.unpack(">II", data[16:24])
assert (w, h) == (1280, 800), (w, h)
PY
# A PDF shown in the window: the agents' diagnostics count what its sheet
# tiles hold and what the application's resources hold with them, not zeros.
"$cli" --socket "$sock" run open path="$samples/pdf/wren-assembly-manual.pdf" > "$out/open-pdf.txt" 2>&1 \
  || fail "open the PDF: $(cat "$out/open-pdf.txt")"
i=0
until "$cli" --socket "$sock" run diagnostics > "$out/diagnostics.txt" 2>&1 && python3 - "$out/diagnostics.txt" <<'PY'
import json, sys
d = [json.loads(l) for l in open(sys.argv[1]) if l.strip()][-1]["result"]["result"]
sheets, resources = d["sheet_cache_bytes"], d["resource_memory_bytes"]
held = sheets["gpu_accounted"] > 0 and sheets["cpu_accounted"] > 0
sys.exit(0 if held and resources["gpu_accounted"] >= sheets["gpu_accounted"] and resources["cpu_accounted"] > 0 else 1)
PY
do
  i=$((i + 1)); [ $i -gt 60 ] && fail "diagnostics of the shown PDF: $(cat "$out/diagnostics.txt")"; sleep 1
done
kill -TERM $pid; wait $pid; code=$?
[ $code -eq 0 ] || fail "close exit $code: $(cat "$out/stderr.txt")"
[ ! -e "$sock" ] || fail "socket left behind"

# Agent access: the record is published for --connect and withdrawn at close.
"$kestrin" --agent-access "$samples/skp/Cube.skp" 2> "$out/stderr2.txt" &
pid=$!
wait_for "$out/tmp/kestrin/agent-endpoint.json"
"$cli" --connect run state > "$out/connect.txt" || fail "connect: $(cat "$out/connect.txt")"
grep -q '"api":1' "$out/connect.txt" || fail "connect reply: $(cat "$out/connect.txt")"
kill -TERM $pid; wait $pid; code=$?
[ $code -eq 0 ] || fail "close exit $code: $(cat "$out/stderr2.txt")"
[ ! -e "$out/tmp/kestrin/agent-endpoint.json" ] || fail "discovery record left behind"

# A session without TMPDIR (as most Linux desktops run) keeps the record in
# its private runtime folder, where --connect finds it too.
mkdir -p "$out/run" && chmod 700 "$out/run"
env -u TMPDIR XDG_RUNTIME_DIR="$out/run" "$kestrin" --agent-access "$samples/skp/Cube.skp" 2> "$out/stderr5.txt" &
pid=$!
wait_for "$out/run/kestrin/agent-endpoint.json"
env -u TMPDIR XDG_RUNTIME_DIR="$out/run" "$cli" --connect run state > "$out/connect5.txt" \
  || fail "connect without TMPDIR: $(cat "$out/connect5.txt")"
grep -q '"api":1' "$out/connect5.txt" || fail "connect reply without TMPDIR: $(cat "$out/connect5.txt")"
kill -TERM $pid; wait $pid; code=$?
[ $code -eq 0 ] || fail "close exit $code: $(cat "$out/stderr5.txt")"

# An endpoint the command line asked for that cannot be made is told on
# standard error (and as the error event with --json-events), naming the
# folder and the mode it needs; the window runs on.
wait_for_text() { i=0; until grep -q "$2" "$1" 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 600 ] && fail "no '$2' in $1: $(cat "$1")"; sleep 0.1; done; }
mkdir -p "$out/open" && chmod 755 "$out/open"
"$kestrin" --json-events --control-socket "$out/open/s.sock" "$samples/skp/Cube.skp" > "$out/events3.txt" \
  2> "$out/stderr3.txt" &
pid=$!
wait_for_text "$out/stderr3.txt" "Kestrin: control socket $out/open/s.sock not bound"
grep -q "$out/open has mode 0755; it needs mode 0700" "$out/stderr3.txt" || fail "no folder mode: $(cat "$out/stderr3.txt")"
wait_for_text "$out/events3.txt" '"event":"error"'
kill -0 $pid || fail "the window ended"
kill -TERM $pid; wait $pid
[ ! -e "$out/open/s.sock" ] || fail "a socket was bound in the open folder"
chmod 755 "$out/tmp/kestrin"
"$kestrin" --agent-access "$samples/skp/Cube.skp" 2> "$out/stderr4.txt" &
pid=$!
wait_for_text "$out/stderr4.txt" "Kestrin: AI agents cannot connect: $out/tmp/kestrin must be a folder only you can open"
grep -q "has mode 0755" "$out/stderr4.txt" || fail "no folder mode: $(cat "$out/stderr4.txt")"
kill -TERM $pid; wait $pid
chmod 700 "$out/tmp/kestrin"
echo "ok"
