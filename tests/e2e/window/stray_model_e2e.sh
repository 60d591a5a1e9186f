#!/bin/sh
# Under Xvfb: a model opens about as fast with one small part 50 km away as
# without it. The kit's textured house model is written twice, plain and
# with the stray panel. Each is opened in the windowless agent session
# (kestrin-cli --headless), where the stray one may take at most three
# times as long as the plain one to be presented (it took twelve times,
# preparing a scene whose bounds the stray part stretched), and in the
# window until its picture settles, where it may take at most twice as long.
# Usage: stray_model_e2e.sh WINDOW_MODEL_OPEN WINDOW_KIT_BOOK KESTRIN_CLI KESTRIN OUT
set -u
open=$1 kit=$2 cli=$3 viewer=$4 out=$5
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$kit" --textured-skp "$out/plain.skp" || exit 1
"$kit" --stray-skp "$out/stray.skp" || exit 1
presented() {
  "$cli" --headless --viewer "$viewer" run open path="$1" > "$2" 2>&1 || { cat "$2"; return 1; }
  sed -n 's/.*"presented_ms":\([0-9]*\).*/\1/p' "$2"
}
plain=$(presented "$out/plain.skp" "$out/plain-headless.json") || exit 1
stray=$(presented "$out/stray.skp" "$out/stray-headless.json") || exit 1
echo "windowless: presented after $stray ms with the stray part, $plain ms without"
[ -n "$plain" ] && [ -n "$stray" ] || { echo "FAIL: no windowless times"; exit 1; }
[ "$stray" -le $((3 * plain + 100)) ] || { echo "FAIL: windowless open took $stray ms with a part 50 km away, $plain ms without"; exit 1; }
# The plain one twice: the first start compiles and keeps the programs both
# then load.
"$open" "$out/plain.skp" > "$out/first.json" || { cat "$out/first.json"; exit 1; }
"$open" "$out/plain.skp" > "$out/plain.json" || { cat "$out/plain.json"; exit 1; }
"$open" "$out/stray.skp" > "$out/stray.json" || { cat "$out/stray.json"; exit 1; }
settled() { sed -n 's/.*"ms_to_settled":\([0-9]*\).*/\1/p' "$1"; }
plain=$(settled "$out/plain.json") stray=$(settled "$out/stray.json")
echo "plain: $(cat "$out/plain.json")"
echo "stray: $(cat "$out/stray.json")"
[ -n "$plain" ] && [ -n "$stray" ] || { echo "FAIL: no times"; exit 1; }
[ "$stray" -le $((2 * plain)) ] || { echo "FAIL: the model with a part 50 km away took $stray ms to settle, the plain one $plain ms"; exit 1; }
echo "ok: $stray ms against $plain ms"
