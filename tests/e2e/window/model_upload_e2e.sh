#!/bin/sh
# Under Xvfb: a whole house uploads over many frames; its loading panel is
# shown while it does, the frames that only move the panel's progress are not
# all painted, and the first frame of the 3D view is presented at once.
# Usage: model_upload_e2e.sh WINDOW_MODEL_UPLOAD SAMPLES OUT
set -u
drive=$1 samples=$2 out=$3
model="$samples/skp-extra/opentinyhome-nano.skp"
[ -f "$model" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
exec "$drive" "$model"
