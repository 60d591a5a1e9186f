#!/bin/sh
# Under Xvfb: a PDF whose document information names its title and author is
# opened in the window; the next start shows it on the home screen with that
# title and author in its details.
# Usage: home_details_e2e.sh WINDOW_HOME_DETAILS OUT
set -u
details=$1 out=$2
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
"$details" --write "$out/described.pdf" || exit 1
"$details" --open "$out/described.pdf" || exit $?
"$details" --home
