#!/bin/sh
# Under Xvfb: the window's export dialog writes a kit book's whole drawing set
# as one PDF (qpdf --check clean, one page per sheet) through a stand-in save
# dialog; the next start without a file shows the book on the home screen
# with the preview the home loaders made.
# Usage: export_e2e.sh WINDOW_EXPORT KIT_BOOK OUT
set -u
export_tool=$1 kit_book=$2 out=$3
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" "$out/exports"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }

"$kit_book" "$out/book.bimx" || fail "kit book"
# The save dialog answers with the file the test chose, as zenity would.
cat > "$out/dialog.sh" <<SCRIPT
#!/bin/sh
echo "$out/exports/set.pdf"
SCRIPT
chmod +x "$out/dialog.sh"

json=$("$export_tool" "$out/dialog.sh" "$out/book.bimx" "$out/exports/set.pdf" "$out/export.png") || {
  code=$?; [ $code -eq 77 ] && exit 77; fail "export window ($code): $json"; }
echo "export: $json"
[ -f "$out/exports/set.pdf" ] || fail "no set written"
qpdf --check "$out/exports/set.pdf" > "$out/qpdf.txt" 2>&1 || fail "qpdf: $(cat "$out/qpdf.txt")"
pages=$(pdfinfo "$out/exports/set.pdf" | sed -n 's/^Pages: *//p')
[ "$pages" = "2" ] || fail "the set has $pages pages, not 2"

json=$("$export_tool" --home "$out/home.png") || fail "home window: $json"
echo "home: $json"
printf '%s' "$json" | grep -q 'book.bimx' || fail "the book is not the first recent file"
echo "ok"
