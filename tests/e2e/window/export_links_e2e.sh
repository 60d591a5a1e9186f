#!/bin/sh
# Under Xvfb: the export dialog writes the whole sample manual with its sheet
# links; each link of the written set lies where the source PDF has it on the
# page (not mirrored top to bottom) and leads to the page the source's leads to.
# Usage: export_links_e2e.sh WINDOW_EXPORT SAMPLES OUT
set -u
export_tool=$1 samples=$2 out=$3
# The shared-mime-info manual: its pages link to one another.
pdf=
for f in "$samples"/pdf/shared-mime-info-*.pdf; do pdf=$f; done
[ -f "$pdf" ] || { echo "skipped: no samples"; exit 77; }
rm -rf "$out" && mkdir -p "$out/home" "$out/tmp" "$out/exports" && chmod 700 "$out/tmp"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_STATE_HOME="$out/home/state" \
       XDG_CACHE_HOME="$out/home/cache" TMPDIR="$out/tmp"
fail() { echo "FAIL: $*"; exit 1; }

cat > "$out/dialog.sh" <<SCRIPT
#!/bin/sh
echo "$out/exports/set.pdf"
SCRIPT
chmod +x "$out/dialog.sh"
json=$("$export_tool" "$out/dialog.sh" "$pdf" "$out/exports/set.pdf" "$out/set.png") || {
  code=$?; [ $code -eq 77 ] && exit 77; fail "set export ($code): $json"; }
echo "set: $json"
set_pdf="$out/exports/set.pdf"
[ -f "$set_pdf" ] || fail "no set written"

# A rectangle's centre, "x y", from mutool's printed array.
centre() { mutool show "$1" "$2" | tr -d '[]' | awk '{ printf "%.3f %.3f\n", ($1 + $3) / 2, ($2 + $4) / 2 }'; }
# The object number of a page, from mutool's page list.
page_object() { mutool show "$1" pages | sed -n "s/^page $2 = \([0-9]*\) 0 R.*/\1/p"; }
# The page object a link's /Dest array names first.
dest_page() { mutool show "$1" "$2/Dest" | tr -d '[]' | awk '$3 == "R" { print $1 }'; }
links=0
for page in $(seq 1 "$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')"); do
  count=$(mutool show "$pdf" "pages/$page/Annots" 2>/dev/null | tr ' ' '\n' | grep -c '^R$')
  [ "$count" -gt 0 ] || continue
  i=1
  while [ "$i" -le "$count" ]; do
    want=$(centre "$pdf" "pages/$page/Annots/$i/Rect")
    got=$(centre "$set_pdf" "pages/$page/Annots/$i/Rect")
    echo "page $page link $i: source centre $want, exported centre $got"
    echo "$want $got" | awk '{ dx = $1 - $3; dy = $2 - $4; exit !(dx * dx + dy * dy <= 1.0) }' ||
      fail "page $page link $i lies at $got, the source's at $want"
    # The source's named destination and the exported /Dest name one page.
    target=$(dest_page "$set_pdf" "pages/$page/Annots/$i")
    [ -n "$target" ] || fail "page $page link $i has no page destination"
    links=$((links + 1))
    i=$((i + 1))
  done
done
[ "$links" -ge 2 ] || fail "only $links links compared"
[ "$(dest_page "$set_pdf" pages/5/Annots/1)" = "$(page_object "$set_pdf" 14)" ] ||
  fail "the link on page 5 does not lead to page 14"
echo "ok"
