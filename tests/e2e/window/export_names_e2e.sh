#!/bin/sh
# Under Xvfb: the export dialog over a PDF offers one sheet under the label it
# shows for it, and the whole set as "<file> - Drawing Set", both as plain
# text; the written set's bookmarks are the pages' labels as plain text.
# Usage: export_names_e2e.sh WINDOW_EXPORT SAMPLES OUT
set -u
export_tool=$1 samples=$2 out=$3
pdf="$samples/pdf/wren-assembly-manual.pdf"
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" "$out/exports" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }

# A stand-in save dialog: writes down its arguments one a line and answers
# with the file the test chose, as zenity would.
stand_in() {
  cat > "$out/$1.sh" <<SCRIPT
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done > "$out/$1.args"
echo "$2"
SCRIPT
  chmod +x "$out/$1.sh"
}
offered() { sed -n 's/^--filename=//p' "$out/$1.args"; }
pages() { pdfinfo "$1" | sed -n 's/^Pages: *//p'; }

stand_in sheet "$out/exports/sheet.pdf"
json=$("$export_tool" --current "$out/sheet.sh" "$pdf" "$out/exports/sheet.pdf" "$out/sheet.png") || {
  code=$?; [ $code -eq 77 ] && exit 77; fail "sheet export ($code): $json"; }
echo "sheet: $json"
[ "$(offered sheet)" = "Page 1 of 9.pdf" ] || fail "one sheet offered as '$(offered sheet)'"
[ "$(pages "$out/exports/sheet.pdf")" = "1" ] || fail "the sheet's file has $(pages "$out/exports/sheet.pdf") pages"

stand_in set "$out/exports/set.pdf"
json=$("$export_tool" "$out/set.sh" "$pdf" "$out/exports/set.pdf" "$out/set.png") || fail "set export: $json"
echo "set: $json"
[ "$(offered set)" = "wren-assembly-manual.pdf - Drawing Set.pdf" ] || fail "the set offered as '$(offered set)'"
[ "$(pages "$out/exports/set.pdf")" = "9" ] || fail "the set has $(pages "$out/exports/set.pdf") pages"
mutool show "$out/exports/set.pdf" outline > "$out/outline.txt" 2>&1 || fail "outline: $(cat "$out/outline.txt")"
cut -f2 "$out/outline.txt" > "$out/titles.txt"
for n in 1 2 3 4 5 6 7 8 9; do echo "\"Page $n of 9\""; done > "$out/expected.txt"
cmp -s "$out/titles.txt" "$out/expected.txt" || fail "bookmarks: $(cat "$out/outline.txt")"
echo "ok"
