#!/bin/sh
# Runs a command under an X server of its own: Xvfb picks a free display
# number itself (-displayfd) and answers only this run's cookie.
#
# `xvfb-run -a` is not safe beside other window checks started at the same
# moment: it guesses a number from the lock files in /tmp, and two runs that
# guess alike can both go on to the same server, one of them with a cookie the
# server never heard of. That run's window then finds no display, and its
# check is skipped instead of run. The server's own choice takes the lock
# before it answers, so no two runs share it.
#
# The server keeps running when its last client leaves (-noreset), as a
# desktop's does. A resetting server refuses connections for a moment, and
# SDL opens the display twice in a row (a probe, then the connection it
# keeps): with no other client the probe's close starts the reset and the
# second open fails often (about a third of such pairs on a busy machine),
# so a window made after another had closed found "no display server".
#
# Usage: under_xvfb.sh SCREEN COMMAND...   (SCREEN e.g. 1600x1000x24)
# Exit: the command's; 77 (skip) when no X server could start, except under
# CI (CI=true), where a display that could not be made fails the check.
set -u
[ $# -ge 2 ] || { echo "usage: under_xvfb.sh SCREEN COMMAND..." >&2; exit 2; }
screen=$1
shift

strict() { [ "${CI:-}" = true ] || [ "${CI:-}" = 1 ]; }
no_display() {
  echo "under_xvfb: $1" >&2
  if strict; then exit 1; fi
  echo "skipped: $1"
  exit 77
}

command -v Xvfb >/dev/null 2>&1 || no_display "Xvfb is not installed"
command -v xauth >/dev/null 2>&1 || no_display "xauth is not installed"

dir=$(mktemp -d "${TMPDIR:-/tmp}/under-xvfb.XXXXXX") || no_display "no scratch folder for the X server"
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

if command -v mcookie >/dev/null 2>&1; then
  cookie=$(mcookie)
else
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
fi
# The server reads every cookie in its file whatever display the entry names;
# the client's entry, under the number the server chose, follows below.
touch "$dir/server-auth" "$dir/auth"
xauth -q -f "$dir/server-auth" add :0 . "$cookie" 2>/dev/null || no_display "xauth could not write the cookie"

# The number arrives through a pipe once the server accepts connections; a
# server that ends first closes the pipe unwritten.
mkfifo "$dir/display" || no_display "no pipe for the display number"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$dir/server-auth" \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
server=$!
number=
read -r number <"$dir/display" || true
case "$number" in
  '' | *[!0-9]*)
    tail -n 6 "$dir/xvfb.log" | sed 's/^/  Xvfb: /' >&2
    no_display "Xvfb did not start" ;;
esac

xauth -q -f "$dir/auth" add ":$number" . "$cookie" 2>/dev/null || no_display "xauth could not write the cookie"
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@"
exit $?
