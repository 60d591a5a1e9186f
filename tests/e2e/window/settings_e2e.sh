#!/bin/sh
# Under Xvfb: the settings dialog at a large interface scale takes a new
# scale and, at that scale, the last language of its list, both stored in
# settings.json; then the home screen in that language at the window's least
# size keeps its recent-files heading clear of "Clear history".
# Usage: settings_e2e.sh WINDOW_SETTINGS OUT
set -u
drive=$1 out=$2
rm -rf "$out" && mkdir -p "$out/home/config/vornet" "$out/home/state/vornet" "$out/tmp" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
settings="$out/home/config/vornet/settings.json"
printf '%s' '{"data":{"interface_scale":200},"schema_version":1,"store":"settings"}' > "$settings"
"$drive" --dialog || exit $?
python3 - "$settings" <<'PY' || exit 1
import json, sys
data = json.load(open(sys.argv[1]))["data"]
print("stored", {k: data.get(k) for k in ("interface_scale", "language")})
sys.exit(0 if data.get("interface_scale") == 150 and data.get("language") == "el" else 1)
PY
# The least window size, a recent file, and the language just stored.
printf '%s' '{"data":{"fullscreen":false,"size":[800,600]},"schema_version":1,"store":"window"}' \
  > "$out/home/state/vornet/window.json"
bytes=$(printf '%s' "$out/home/shown.pdf" | od -An -tx1 | tr -d ' \n')
printf '{"data":{"entries":[{"bytes":"%s","encoding":"unix-hex"}]},"schema_version":1,"store":"recents"}' "$bytes" \
  > "$out/home/state/vornet/recents.json"
python3 - "$settings" <<'PY' || exit 1
import json, sys
doc = json.load(open(sys.argv[1]))
doc["data"]["interface_scale"] = 100
open(sys.argv[1], "w").write(json.dumps(doc))
PY
"$drive" --heading
code=$?
[ $code -eq 0 ] || exit $code
# The theme's list walked with the keyboard, in English at the usual scale.
printf '%s' '{"data":{},"schema_version":1,"store":"settings"}' > "$settings"
printf '%s' '{"data":{"fullscreen":false,"size":[1280,800]},"schema_version":1,"store":"window"}' \
  > "$out/home/state/vornet/window.json"
"$drive" --keys
