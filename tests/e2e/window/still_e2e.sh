#!/bin/sh
# Under Xvfb: an agent reached through `kestrin-cli --connect` renders a small
# path-traced still of a SketchUp model shown in the window: `render_still`
# names a settled operation, `still_status` reports progress until "ready",
# and the PNG it returns has the asked size and shows the model (not one
# flat colour). A second still of the same view with "denoise" on goes
# through the denoiser program shipped beside the viewer: smoother, with its
# edges kept. A viewer whose denoiser (VORNET_OIDN_EXECUTABLE) fails still
# delivers the raw picture, but says it is not denoised and gives the
# program's own reason. The PNGs are kept in OUT for a look. The ray tracer's library is
# not one the window module brings: the loader's own account starts it after
# the module, on its own (the window's start does not wait for it).
# Usage: still_e2e.sh KESTRIN KESTRIN_CLI SAMPLES OUT
set -u
kestrin=$1 cli=$2 samples=$3 out=$4
model="$samples/skp/Cube.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; [ -n "${pid:-}" ] && kill $pid 2>/dev/null; exit 1; }
wait_for() { i=0; while [ ! -e "$1" ]; do i=$((i + 1)); [ $i -gt 600 ] && fail "no $1"; sleep 0.1; done; }
# The value of a member anywhere in the result of the last JSON line of a file.
member() {
  python3 -c 'import json,sys
def find(v, k):
    if isinstance(v, dict):
        if k in v and not isinstance(v[k], (dict, list)): return v[k]
        for x in v.values():
            r = find(x, k)
            if r is not None: return r
    if isinstance(v, list):
        for x in v:
            r = find(x, k)
            if r is not None: return r
lines = [l for l in open(sys.argv[1]) if l.strip()]
# The command line wraps the viewer'"'"'s reply; its own "operation" is the step name.
doc = json.loads(lines[-1]) if lines else None
r = find(doc.get("result", doc) if isinstance(doc, dict) else doc, sys.argv[2]) if lines else None
print(r) if r is not None else sys.exit(1)' "$1" "$2"
}

LD_DEBUG=libs LD_DEBUG_OUTPUT="$out/loader" "$kestrin" --agent-access "$model" 2> "$out/stderr.txt" &
pid=$!
wait_for "$out/tmp/kestrin/agent-endpoint.json"
"$cli" --connect run state > "$out/state.txt" || fail "state: $(cat "$out/state.txt")"
# The line of the viewer's loader account (the denoiser it starts writes its
# own, named by its own process number) that starts a library, or 0.
started_at() { grep -n "calling init: .*$1" "$out/loader.$pid" | head -n 1 | cut -d: -f1 | grep . || echo 0; }
[ "$(started_at kestrin-window)" -gt 0 ] || fail "the loader gave no account of the window module"
tracer=$(started_at libembree)
[ "$tracer" -eq 0 ] || [ "$tracer" -gt "$(started_at kestrin-window)" ] || fail "the window module brings the ray tracer"

# One still of the view operation $op with the options $1, its PNG fetched
# through the command line's artifact bundle into OUT/$2.png; status 2 when
# the start was refused (the view moved on).
still() {
  "$cli" --connect run render_still "operation=$op" "options=$1" > "$out/render.txt" 2>&1
  job=$(member "$out/render.txt" job) || return 2
  grep -q '"preparing"' "$out/render.txt" || fail "start reply: $(cat "$out/render.txt")"
  # Progress until ready (the tracer runs on workers while the window keeps drawing).
  i=0
  while :; do
    i=$((i + 1)); [ $i -gt 600 ] && fail "never ready: $(cat "$out/status.txt")"
    "$cli" --connect run still_status "job=$job" > "$out/status.txt" 2>&1 || fail "status: $(cat "$out/status.txt")"
    status=$(member "$out/status.txt" status) || fail "no status in: $(cat "$out/status.txt")"
    echo "$2 $status $(member "$out/status.txt" samples)" >> "$out/progress.txt"
    [ "$status" = ready ] && break
    [ "$status" = failed ] || [ "$status" = canceled ] && fail "still $status: $(cat "$out/status.txt")"
    sleep 0.5
  done
  rm -rf "$out/bundle"
  "$cli" --connect still-status --job "$job" --artifact-root "$out" --output bundle > "$out/image.txt" 2>&1 ||
    fail "image: $(head -c 400 "$out/image.txt")"
  [ "$(member "$out/image.txt" status)" = ready ] || fail "image reply: $(head -c 400 "$out/image.txt")"
  [ "$(member "$out/image.txt" denoise)" = "$3" ] || fail "denoise is not $3: $(head -c 400 "$out/image.txt")"
  [ "$(member "$out/image.txt" denoised)" = "$4" ] || fail "denoised is not $4: $(head -c 400 "$out/image.txt")"
  [ -f "$out/bundle/complete.json" ] && [ -f "$out/bundle/state.json" ] || fail "incomplete bundle"
  cp "$out/bundle/frame.png" "$out/$2.png" || fail "no still PNG in the bundle"
}

# A still names a current settled operation; the state may still move on
# while the first frames add detail, so a refused start is tried again after
# a new view change, as a client would. The raw and the denoised still are
# traced from the same view, so they differ only by the denoiser.
# A view change settled: its operation in $op.
settled_view() {
  i=0
  until "$cli" --connect run navigate 'action={"action":"orbit","value":[0.4,0.2]}' > "$out/navigate.txt" 2>&1 &&
        grep -q '"settled"' "$out/navigate.txt"; do
    i=$((i + 1)); [ $i -gt 60 ] && fail "navigate: $(cat "$out/navigate.txt")"; sleep 1
  done
  op=$(member "$out/navigate.txt" operation) || fail "no operation in: $(cat "$out/navigate.txt")"
}
size='"size":[160,120],"samples":64,"max_bounces":4'
attempt=0
while :; do
  attempt=$((attempt + 1)); [ $attempt -gt 8 ] && fail "render_still: $(cat "$out/render.txt")"
  settled_view
  still "{$size,\"denoise\":false}" still False False && still "{$size,\"denoise\":true}" denoised True True && break
  sleep 1
done
python3 "$(dirname "$0")/still_png.py" "$out/still.png" 160 120 || fail "the still PNG is wrong"
python3 "$(dirname "$0")/still_denoised.py" "$out/still.png" "$out/denoised.png" || fail "the still was not denoised well"
[ "$(started_at libembree)" -gt "$(started_at kestrin-window)" ] || fail "the still was traced without the ray tracer"
kill -TERM $pid; wait $pid; code=$?
[ $code -eq 0 ] || fail "close exit $code: $(cat "$out/stderr.txt")"

# The user's own denoiser, which fails: the still is the raw picture, and the
# reply says so with the program's reason.
cat > "$out/failing-oidn" <<'SCRIPT'
#!/bin/sh
echo "oidnDenoise: this stand-in cannot denoise" >&2
echo "a second line that is not the reason" >&2
exit 1
SCRIPT
chmod +x "$out/failing-oidn"
rm -f "$out/tmp/kestrin/agent-endpoint.json"
VORNET_OIDN_EXECUTABLE="$out/failing-oidn" "$kestrin" --agent-access "$model" 2> "$out/stderr-failing.txt" &
pid=$!
wait_for "$out/tmp/kestrin/agent-endpoint.json"
attempt=0
while :; do
  attempt=$((attempt + 1)); [ $attempt -gt 8 ] && fail "render_still: $(cat "$out/render.txt")"
  settled_view
  still "{$size,\"denoise\":true}" undenoised True False && break
  sleep 1
done
detail=$(member "$out/image.txt" denoise_detail) || fail "no reason given: $(head -c 400 "$out/image.txt")"
[ "$detail" = "Open Image Denoise exited with exit status: 1: oidnDenoise: this stand-in cannot denoise" ] ||
  fail "the reason is not the program's: $detail"
python3 "$(dirname "$0")/still_png.py" "$out/undenoised.png" 160 120 || fail "the raw still PNG is wrong"
kill -TERM $pid; wait $pid; code=$?
[ $code -eq 0 ] || fail "close exit $code: $(cat "$out/stderr-failing.txt")"
echo "ok"
