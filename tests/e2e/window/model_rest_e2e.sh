#!/bin/sh
# Under Xvfb: the test kit's building with a published place, opened on its
# model with the sun's shadows on, rests once settled and keeps its picture
# while the interface repaints (window-model-rest), with a home of its own.
# Usage: model_rest_e2e.sh WINDOW_MODEL_REST WINDOW_KIT_BOOK OUT
set -u
program=$1 kit_book=$2 out=$3
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
"$kit_book" --sited "$out/sited.bimx" || { echo "FAIL: the kit could not write the book"; exit 1; }
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$program" "$out/sited.bimx"
