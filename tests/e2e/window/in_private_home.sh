#!/bin/sh
# Runs a window program on one file with a home of its own under OUT (HOME,
# the XDG folders and TMPDIR), so that no check reads or writes the user's
# settings, history or caches. A file that is not there (no samples) skips.
# Usage: in_private_home.sh OUT FILE PROGRAM [ARG...]  (runs PROGRAM FILE ARG...)
set -u
out=$1 file=$2 program=$3
shift 3
[ -f "$file" ] || { echo "skipped: no $file"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$program" "$file" "$@"
