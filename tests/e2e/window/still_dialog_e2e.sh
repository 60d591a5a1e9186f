#!/bin/sh
# Under Xvfb: the still dialog of the real window renders a path-traced still
# of a SketchUp model on the tracing workers, shows its progress while the
# window keeps drawing, and saves it through a stand-in save dialog as a PNG
# of the asked size (sRGB, not one flat colour). With the denoiser shipped
# beside the viewer the still comes out denoised, and the dialog's "Denoise"
# switch turns back to the raw picture of the same trace, which is noisier
# with the same edges. The screenshots of the dialog while tracing and when
# ready, and both stills, are kept in OUT for a look. A second save to the
# same file asks first, naming the file, and replaces it. With a denoiser of
# the user's (VORNET_OIDN_EXECUTABLE) that fails, the still is ready with the
# raw picture, the switch off and disabled, and the dialog gives the
# program's own reason.
# Usage: still_dialog_e2e.sh WINDOW_STILL SAMPLES OUT
set -u
tool=$1 samples=$2 out=$3
model="$samples/skp/Cube.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" "$out/stills" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }

# The save dialog answers with the file the test chose, as zenity would.
cat > "$out/dialog.sh" <<SCRIPT
#!/bin/sh
echo "$out/stills/still.png"
SCRIPT
chmod +x "$out/dialog.sh"

json=$("$tool" "$out/dialog.sh" "$model" "$out/tracing.png" "$out/ready.png" "$out/stills/still.png") || {
  code=$?; [ $code -eq 77 ] && exit 77; fail "still window ($code): $json"; }
echo "still: $json"
[ -f "$out/stills/still.png" ] || fail "no still written"
python3 "$(dirname "$0")/still_png.py" "$out/stills/still.png" 160 120 || fail "the still PNG is wrong"
[ -f "$out/ready.png" ] || fail "no screenshot of the ready dialog"
# The window drew while the still traced, and the dialog saw it progress.
printf '%s' "$json" | python3 -c 'import json,sys
r = json.load(sys.stdin)
assert r["frames_while_tracing"] >= 3, r
assert r["progress_values"] >= 2, r
assert r["total"] == 128 and r["samples"] == r["total"], r' || fail "no progress seen while tracing"
printf '%s' "$json" | python3 -c 'import json,sys
assert json.load(sys.stdin).get("question_named_file") is True' || fail "the replacement question did not name the file"
python3 "$(dirname "$0")/still_denoised.py" "$out/still-raw.png" "$out/still-denoised.png" ||
  fail "the denoise switch did not show a denoised still"

mkdir -p "$out/failing"
cat > "$out/failing/oidnDenoise" <<'SCRIPT'
#!/bin/sh
echo "oidnDenoise: this stand-in cannot denoise" >&2
exit 1
SCRIPT
chmod +x "$out/failing/oidnDenoise"
cat > "$out/failing/dialog.sh" <<SCRIPT
#!/bin/sh
echo "$out/stills/undenoised.png"
SCRIPT
chmod +x "$out/failing/dialog.sh"
json=$(VORNET_OIDN_EXECUTABLE="$out/failing/oidnDenoise" "$tool" --denoiser-fails "oidnDenoise: this stand-in cannot denoise" \
         "$out/failing/dialog.sh" "$model" "$out/failing/tracing.png" "$out/failing/ready.png") || {
  code=$?; [ $code -eq 77 ] && exit 77; fail "still window with a failing denoiser ($code): $json"; }
echo "failing denoiser: $json"
python3 "$(dirname "$0")/still_png.py" "$out/stills/undenoised.png" 160 120 || fail "the raw still PNG is wrong"
echo "ok"
