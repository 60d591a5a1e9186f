#!/usr/bin/env python3
"""Under Xvfb: `kestrin FILE` on a scanned sheet (large Flate image strips),
started in a home of its own, watched from outside through /proc. Once the
page has settled the viewer makes tiles for later views and then warms its
display cache on disk, tile after tile, for seconds: that work nobody waits
for draws with one PDF helper at a time, so only one helper loads the page
and decodes its strips while it goes on, and the other is let go. The check
counts the view helpers whose processor time grows from a moment after the
page settled, while the work ahead and the warming go on: one. The
recent-file preview's helper (at nice 19) is not the view's and is not
counted.
Usage: warming_helper_e2e.py KESTRIN OUT"""
import os
import random
import sys
import time
import zlib

from private_viewer import Viewer, view_helpers, finish, threads

kestrin, out = sys.argv[1], sys.argv[2]
SETTLED = "sheet settled"
# Blocks the page's own first view asked ahead may still come back this long
# after it settled.
SETTLED_MARGIN = 1.0
WARMING_THREAD = "vornet-sheet-di"  # the kernel keeps 15 characters of "vornet-sheet-disk"
# A helper counts as working when it took this many clock ticks (of 10 ms).
WORKED_TICKS = 5
# How long the work after settling is watched.
WATCHED_FOR = 8.0


def scanned_sheet(path, columns=5, rows=4, width=969, height=1000):
    """A one-page PDF of columns x rows RGB strips of width x height pixels at
    150 pixels an inch, each its own Flate-compressed image of grain that
    compresses poorly, as a scan's does."""
    rng = random.Random(7)
    grain = bytes(i & 0xF0 for i in range(256))
    objects = []
    names = []
    content = []
    inch = 72.0 / 150.0
    for r in range(rows):
        for c in range(columns):
            raw = rng.randbytes(width * height * 3).translate(grain)
            data = zlib.compress(raw, 1)
            name = f"Im{len(names)}"
            names.append((name, len(objects) + 1))
            objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                           b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(data))
                           + data + b"\nendstream")
            x, y = c * width * inch, (rows - 1 - r) * height * inch
            content.append(f"q {width * inch:.3f} 0 0 {height * inch:.3f} {x:.3f} {y:.3f} cm /{name} Do Q")
    stream = "\n".join(content).encode()
    objects.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    contents = len(objects)
    resources = " ".join(f"/{n} {o} 0 R" for n, o in names)
    page_w, page_h = columns * width * inch, rows * height * inch
    objects.append(f"<< /Type /Page /Parent {contents + 2} 0 R /MediaBox [0 0 {page_w:.3f} {page_h:.3f}] "
                   f"/Resources << /XObject << {resources} >> >> /Contents {contents} 0 R >>".encode())
    objects.append(f"<< /Type /Pages /Kids [{contents + 1} 0 R] /Count 1 >>".encode())
    objects.append(f"<< /Type /Catalog /Pages {contents + 2} 0 R >>".encode())
    body = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, obj in enumerate(objects):
        offsets.append(len(body))
        body += b"%d 0 obj\n" % (i + 1) + obj + b"\nendobj\n"
    xref = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        body += b"%010d 00000 n \n" % offset
    body += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, len(objects), xref)
    with open(path, "wb") as f:
        f.write(body)


def ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def warming(pid):
    for tid in threads(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == WARMING_THREAD:
                    return True
        except OSError:
            continue
    return False


os.makedirs(out, exist_ok=True)
sheet = os.path.join(out, "scanned-sheet.pdf")
scanned_sheet(sheet)
viewer = Viewer(kestrin, sheet, os.path.join(out, "run"))

failures = []
settled_at = None
watched_from = None
warmed = False
at_start = {}   # each view helper's ticks when the watch began (or when it came)
latest = {}
deadline = time.monotonic() + 90
while time.monotonic() < deadline and viewer.running():
    now = time.monotonic()
    if settled_at is None and viewer.logged(SETTLED):
        settled_at = now
    if watched_from is None and settled_at is not None and now - settled_at >= SETTLED_MARGIN:
        watched_from = now
    if watched_from is not None:
        warmed = warmed or warming(viewer.pid)
        for helper in view_helpers(viewer.pid):
            t = ticks(helper)
            if t is None:
                continue
            at_start.setdefault(helper, t)
            latest[helper] = t
        if now - watched_from >= WATCHED_FOR and warmed:
            break
    time.sleep(0.05)
running = viewer.running()
viewer.end()
os.remove(sheet)

worked = [h for h in latest if latest[h] - at_start[h] >= WORKED_TICKS]
print(f"view helpers after settling: {len(latest)}, working: {len(worked)} "
      f"({', '.join(f'{latest[h] - at_start[h]} ticks' for h in latest)})")
if settled_at is None:
    failures.append("the page never settled")
elif not warmed:
    failures.append("the display cache was never warmed")
elif len(worked) != 1:
    failures.append(f"{len(worked)} view helpers drew after the page settled, not one")
if not running:
    failures.append("the viewer ended by itself")
finish(failures)
