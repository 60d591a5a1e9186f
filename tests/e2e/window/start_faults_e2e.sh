#!/bin/sh
# Under Xvfb: `kestrin --json-events BOOK` started over a damaged state or
# cache entry, one case a start, each in a home of its own. Every start must
# read the book (its "read" line), close in order on SIGTERM (exit 0), and
# say what it found exactly once on stderr (or nothing, for a cache entry it
# passes over and makes again). The damage: settings or window state that
# is garbage, too deep, cut short, a folder or a FIFO; the shader warm-up
# record and the interface's kept program as a folder or a FIFO (a FIFO read
# blocking would hold the start for good); and the cache on a filesystem with
# no room or almost none (the graphics driver maps its shader cache's index
# there, and a write into the mapping kills the process before the window).
# The filesystem cases mount a small tmpfs in a mount namespace of their own
# (`unshare -m`, as root); without that they are skipped with a line saying so.
# Usage: start_faults_e2e.sh KESTRIN KIT_BOOK OUT
# (Inside its namespace a filesystem case runs as start_faults_e2e.sh --case
# KESTRIN OUT NAME DAMAGE.)
set -u

settings_told='Settings could not be read: state.unreadable'
window_told='Window state could not be read: state.unreadable'
driver_told="Graphics driver's shader disk cache turned off"

# Each case: name | what it damages (a function below) | the line told once, or "-" for none.
cases='settings-garbage|settings_garbage|'"$settings_told"'
settings-deep|settings_deep|'"$settings_told"'
settings-cut|settings_cut|'"$settings_told"'
settings-folder|settings_folder|'"$settings_told"'
settings-fifo|settings_fifo|'"$settings_told"'
window-garbage|window_garbage|'"$window_told"'
window-fifo|window_fifo|'"$window_told"'
warm-up-folder|warm_up_folder|-
warm-up-fifo|warm_up_fifo|-
interface-program-fifo|interface_program_fifo|-
cache-disk-full|cache_disk_full|'"$driver_told"'
cache-disk-tiny|cache_disk_tiny|'"$driver_told"

config() { mkdir -p "$XDG_CONFIG_HOME/vornet" && echo "$XDG_CONFIG_HOME/vornet"; }
state() { mkdir -p "$XDG_STATE_HOME/vornet" && echo "$XDG_STATE_HOME/vornet"; }
cache() { mkdir -p "$XDG_CACHE_HOME/vornet" && echo "$XDG_CACHE_HOME/vornet"; }
settings_garbage() { printf '\001\377garbage, not a document' > "$(config)/settings.json"; }
settings_deep() {
  python3 -c 'print("{\"store\":\"settings\",\"schema_version\":1,\"data\":{\"x\":" + "[" * 100000 + "]" * 100000 + "}}")' \
    > "$(config)/settings.json"
}
settings_cut() { printf '{"store":"settings","schema_version":1,"data":{"interface_sc' > "$(config)/settings.json"; }
settings_folder() { mkdir -p "$(config)/settings.json"; }
settings_fifo() { mkfifo "$(config)/settings.json"; }
window_garbage() { printf '{"store":"window","schema_version":1,"data":{"size":[12' > "$(state)/window.json"; }
window_fifo() { mkfifo "$(state)/window.json"; }
warm_up_folder() { mkdir -p "$(cache)/shader-warm-up"; }
warm_up_fifo() { mkfifo "$(cache)/shader-warm-up"; }
interface_program_fifo() { mkdir -p "$(cache)/programs" && mkfifo "$(cache)/programs/interface"; }
# A tmpfs mounted over the cache root, in this case's own mount namespace.
small_cache() { mkdir -p "$XDG_CACHE_HOME" && mount -t tmpfs -o "size=$1" tmpfs "$XDG_CACHE_HOME"; }
cache_disk_full() { small_cache 1m && { dd if=/dev/zero of="$XDG_CACHE_HOME/filler" bs=4k 2>/dev/null; true; }; }
cache_disk_tiny() { small_cache 64k; }

# Whether a mount namespace with a tmpfs of its own can be had here.
can_mount() {
  command -v unshare > /dev/null 2>&1 || return 1
  mkdir -p "$out/probe"
  unshare -m sh -c "mount -t tmpfs -o size=64k tmpfs '$out/probe'" 2> /dev/null
}

# One start: damage, then the viewer until its "read" line (or 60 s), a
# moment more, and SIGTERM. Runs inside `unshare -m` for a filesystem case.
start() {
  name=$1 damage=$2
  dir="$out/$name"
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" XDG_STATE_HOME="$dir/home/state" \
         XDG_CACHE_HOME="$dir/home/cache" TMPDIR="$dir/tmp"
  # The driver's shader cache is the one the checks share, except where the
  # case fills the filesystem of the home's cache: there the driver must find
  # its cache in that home, as it does without a folder named for it.
  unset MESA_SHADER_CACHE_DISABLE MESA_GLSL_CACHE_DISABLE
  case "$damage" in cache_disk_*) unset MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR ;; esac
  mkdir -p "$HOME" "$TMPDIR" && chmod 700 "$TMPDIR"
  "$damage" || { echo "damage failed"; return 3; }
  "$kestrin" --json-events "$out/book.bimx" > "$dir/events.txt" 2> "$dir/stderr.txt" &
  pid=$!
  i=0
  while ! grep -q '"event"' "$dir/events.txt" 2> /dev/null; do
    i=$((i + 1))
    # A start held somewhere (a read that blocks) is told apart from one
    # that a signal let go on later.
    [ $i -gt 600 ] && { echo "no launch line within 60 s" > "$dir/held"; break; }
    kill -0 $pid 2> /dev/null || break
    sleep 0.1
  done
  sleep 1
  kill -TERM $pid 2> /dev/null
  # A viewer that does not close within 30 s is held somewhere: killed. The
  # watchdog's sleep is ended with it and holds none of the test's outputs:
  # CTest waits for every holder of its pipes, a left sleep included.
  ( sleep 30 & nap=$!; trap 'kill $nap 2> /dev/null; exit 0' TERM; wait $nap; kill -KILL $pid 2> /dev/null ) \
    > /dev/null 2>&1 &
  watchdog=$!
  wait $pid
  code=$?
  kill $watchdog 2> /dev/null
  return $code
}

if [ "${1:-}" = --case ]; then
  kestrin=$2 out=$3
  start "$4" "$5"
  exit $?
fi

kestrin=$1 kit_book=$2 out=$3
rm -rf "$out" && mkdir -p "$out" || exit 1
fail() { echo "FAIL: $*"; failed=1; }
failed=0
"$kit_book" "$out/book.bimx" > /dev/null || { echo "FAIL: kit book"; exit 1; }

mounts=yes
can_mount || { mounts=no; echo "skipped: the filesystem cases (no tmpfs in a mount namespace of our own here)"; }
IFS='
'
for line in $cases; do
  IFS='|' read -r name damage told <<EOF
$line
EOF
  case "$damage" in
    cache_disk_*)
      [ $mounts = yes ] || continue
      unshare -m sh "$0" --case "$kestrin" "$out" "$name" "$damage" ;;
    *) start "$name" "$damage" ;;
  esac
  code=$?
  dir="$out/$name"
  [ -f "$dir/held" ] && fail "$name: the start was held: $(cat "$dir/held")"
  grep -q '"event":"read"' "$dir/events.txt" 2> /dev/null || fail "$name: the book was not read: $(cat "$dir/events.txt" 2> /dev/null)"
  [ $code -eq 0 ] || fail "$name: exit $code: $(tail -c 1500 "$dir/stderr.txt")"
  if grep -q -E 'AddressSanitizer|runtime error:' "$dir/stderr.txt"; then fail "$name: $(grep -m 3 -E 'AddressSanitizer|runtime error:' "$dir/stderr.txt")"; fi
  if [ "$told" = - ]; then
    told_count=0
  else
    told_count=$(grep -c -F "$told" "$dir/stderr.txt")
    [ "$told_count" -eq 1 ] || fail "$name: told $told_count times, not once: $told"
  fi
  saved=$(grep -c -F 'Window state could not be saved' "$dir/stderr.txt")
  [ "$saved" -eq 0 ] || fail "$name: a save refused for the damage already told was told again"
  echo "$name: exit $code, told $told_count"
done
[ $failed -eq 0 ] && echo ok
exit $failed
