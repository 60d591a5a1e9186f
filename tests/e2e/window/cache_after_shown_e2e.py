#!/usr/bin/env python3
"""Under Xvfb: `kestrin FILE` on PDFs, each started in a home of its own with
an empty display cache, watched from outside while the first page comes in.
The display cache's copies of tiles (those of the view, handed to the screen
as plain pixels, and those made ahead for later views) are work the first
view does not need: no tile is written to the cache before a presented frame
has shown the page. The work still completes: once the page is shown the
cache receives the view's tiles and those made ahead of it.
Usage: cache_after_shown_e2e.py KESTRIN SAMPLES OUT"""
import os
import re
import shutil
import sys
import time

from private_viewer import Viewer, finish

kestrin, samples, out = sys.argv[1], sys.argv[2], sys.argv[3]
# The wren manual and the shared-mime-info manual (found by its name's start).
pdfs = os.path.join(samples, "pdf")
names = sorted(os.listdir(pdfs)) if os.path.isdir(pdfs) else []
FILES = [os.path.join(pdfs, n) for n in names
         if n == "wren-assembly-manual.pdf" or (n.startswith("shared-mime-info") and n.endswith(".pdf"))]
if not FILES:
    print("skipped: no samples")
    sys.exit(77)

SHOWN = "presentation 1 swapped"
# The first update that shows the sheet says how many tiles the view wants
# and how many it needs with those made ahead: "tiles 26 of 61, 26 wanted".
FIRST_UPDATE = re.compile(r'stage="update \d+ ended \([^"]*tiles \d+ of (\d+), (\d+) wanted')


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


# A tile's file in the display cache: ID-vN-p3-plain-ENTRY-LEVEL-COLUMN-ROW.rgb
# (plain pixels) or ID-vN-p3-fFORMAT-ENTRY-LEVEL-COLUMN-ROW.ktx2 (blocks).
TILE = re.compile(r"-p3-(?:plain|f\d+)-\d+-(\d+)-\d+-\d+\.(?:rgb|ktx2)$")


def cached_tiles(cache):
    """Tile file name -> its level, for what the display cache holds (a write
    goes to a hidden temporary file first, so these are finished)."""
    tiles = {}
    try:
        stores = [d for d in os.listdir(cache) if d.startswith("display-")]
    except OSError:
        return tiles
    for store in stores:
        for folder, _, files in os.walk(os.path.join(cache, store)):
            for n in files:
                if m := TILE.search(n):
                    tiles[n] = int(m.group(1))
    return tiles


def complete(tiles, wanted, needed):
    """The view's tiles (all of one level) and those made ahead are cached."""
    levels = {}
    for level in tiles.values():
        levels[level] = levels.get(level, 0) + 1
    return len(tiles) >= needed and max(levels.values(), default=0) >= wanted


failures = []
shutil.rmtree(out, ignore_errors=True)
for number, pdf in enumerate(FILES):
    name = os.path.basename(pdf)
    viewer = Viewer(kestrin, pdf, os.path.join(out, f"run-{number}"))
    cache = os.path.join(viewer.home, "cache", "vornet")
    before_shown = set()
    shown = False
    wanted = needed = None
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline and viewer.running():
        # The cache is read before the log: a tile seen here was written
        # before what the log says now.
        tiles = cached_tiles(cache)
        log = read(viewer.log_path)
        if not shown:
            shown = SHOWN in log
            if not shown:
                before_shown |= set(tiles)
        if wanted is None and (m := FIRST_UPDATE.search(log)):
            needed, wanted = int(m.group(1)), int(m.group(2))
        if shown and wanted is not None and complete(tiles, wanted, needed):
            break
        time.sleep(0.002 if not shown else 0.05)
    tiles = cached_tiles(cache)
    viewer.end()
    print(f"{name}: shown {shown}, first update wanted {wanted} of {needed} tiles, "
          f"{len(before_shown)} cached before the page was shown, {len(tiles)} after")
    if not shown:
        failures.append(f"{name}: the page was never shown")
        continue
    if wanted is None:
        failures.append(f"{name}: no first update line with its tiles in the log")
        continue
    if before_shown:
        failures.append(f"{name}: {len(before_shown)} tiles were cached before a presented frame showed the page, "
                        f"e.g. {sorted(before_shown)[0]}")
    if not complete(tiles, wanted, needed):
        failures.append(f"{name}: the cache holds {len(tiles)} tiles, not the {wanted} of the view and the "
                        f"{needed} with those made ahead of it")

finish(failures)
