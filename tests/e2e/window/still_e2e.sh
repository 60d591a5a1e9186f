#!/bin/sh
# Under Xvfb: an agent reached through `kestrin-cli --connect` renders a small
# path-traced still of a SketchUp model shown in the window: `render_still`
# names a settled operation, `still_status` reports progress until "ready",
# and the PNG it returns has the asked size and shows the model (not one
# flat colour). The PNG is kept in OUT for a look.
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
# The value of a member anywhere in the last JSON line of a file.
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
r = find(json.loads(lines[-1]), sys.argv[2]) if lines else None
print(r) if r is not None else sys.exit(1)' "$1" "$2"
}

"$kestrin" --agent-access "$model" 2> "$out/stderr.txt" &
pid=$!
wait_for "$out/tmp/kestrin/agent-endpoint.json"
"$cli" --connect run state > "$out/state.txt" || fail "state: $(cat "$out/state.txt")"

# A still names a current settled operation; the state may still move on
# while the first frames add detail, so a refused start is tried again after
# a new view change, as a client would.
attempt=0
while :; do
  attempt=$((attempt + 1)); [ $attempt -gt 8 ] && fail "render_still: $(cat "$out/render.txt")"
  i=0
  until "$cli" --connect run navigate 'action={"action":"orbit","value":[0.4,0.2]}' > "$out/navigate.txt" 2>&1 &&
        grep -q '"settled"' "$out/navigate.txt"; do
    i=$((i + 1)); [ $i -gt 60 ] && fail "navigate: $(cat "$out/navigate.txt")"; sleep 1
  done
  op=$(member "$out/navigate.txt" operation) || fail "no operation in: $(cat "$out/navigate.txt")"
  "$cli" --connect run render_still "operation=$op" \
    'options={"size":[160,120],"samples":64,"max_bounces":4,"denoise":false}' > "$out/render.txt" 2>&1
  job=$(member "$out/render.txt" job) && break
  sleep 1
done
grep -q '"preparing"' "$out/render.txt" || fail "start reply: $(cat "$out/render.txt")"

# Progress until ready (the tracer runs on workers while the window keeps drawing).
i=0
while :; do
  i=$((i + 1)); [ $i -gt 600 ] && fail "never ready: $(cat "$out/status.txt")"
  "$cli" --connect run still_status "job=$job" > "$out/status.txt" 2>&1 || fail "status: $(cat "$out/status.txt")"
  status=$(member "$out/status.txt" status) || fail "no status in: $(cat "$out/status.txt")"
  echo "$status $(member "$out/status.txt" samples)" >> "$out/progress.txt"
  [ "$status" = ready ] && break
  [ "$status" = failed ] || [ "$status" = canceled ] && fail "still $status: $(cat "$out/status.txt")"
  sleep 0.5
done
"$cli" --connect run still_status "job=$job" image=true > "$out/image.txt" 2>&1 || fail "image: $(head -c 400 "$out/image.txt")"
python3 - "$out/image.txt" "$out/still.png" <<'PY' || fail "the still PNG is wrong"
import base64, json, struct, sys, zlib
line = [l for l in open(sys.argv[1]) if l.strip()][-1]
def find(v):
    if isinstance(v, dict):
        if "png_base64" in v: return v
        for x in v.values():
            r = find(x)
            if r: return r
result = find(json.loads(line))
assert result and result["status"] == "ready", line[:300]
assert isinstance(result["state"], dict)
data = base64.b64decode(result["png_base64"])
open(sys.argv[2], "wb").write(data)
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat, size = 8, b"", None
srgb = False
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR": size = struct.unpack(">II", body[:8]) + (body[8], body[9])
    if kind == b"sRGB": srgb = True
    if kind == b"IDAT": idat += body
    pos += 12 + n
assert size == (160, 120, 8, 6), size
assert srgb, "no sRGB chunk"
raw = zlib.decompress(idat)
w, h, stride = 160, 120, 160 * 4
rows, prev = [], bytearray(stride)
for y in range(h):
    f = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for x in range(stride):
        a = line[x - 4] if x >= 4 else 0
        b = prev[x]
        c = prev[x - 4] if x >= 4 else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
lum = [0.3 * r[x] + 0.59 * r[x + 1] + 0.11 * r[x + 2] for r in rows for x in range(0, stride, 4)]
mean = sum(lum) / len(lum)
spread = (sum((v - mean) ** 2 for v in lum) / len(lum)) ** 0.5
distinct = len({(r[x], r[x + 1], r[x + 2]) for r in rows for x in range(0, stride, 4)})
print(f"mean {mean:.1f} spread {spread:.1f} colours {distinct}")
assert spread > 8 and distinct > 50, "a flat picture"
PY
kill -TERM $pid; wait $pid; code=$?
[ $code -eq 0 ] || fail "close exit $code: $(cat "$out/stderr.txt")"
echo "ok"
