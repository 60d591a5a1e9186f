#!/usr/bin/env python3
"""Under Xvfb: `kestrin FILE` on a PDF, started in a home of its own, watched
from outside through /proc. The first page is drawn by two PDF helpers at
once; once the page is shown and one helper serves what is still asked (or
nothing is), the other is let go, and with it its copy of the document and of
the page's decoded images: a few seconds after the page was shown the viewer
has one helper of its own left, and keeps that one. The recent-file preview's
helper (at nice 19) is not the view's and is not counted.
Usage: spare_helper_e2e.py KESTRIN SAMPLES OUT"""
import os
import sys
import time

from private_viewer import Viewer, view_helpers, finish

kestrin, samples, out = sys.argv[1], sys.argv[2], sys.argv[3]
pdf = os.path.join(samples, "pdf", "wren-assembly-manual.pdf")
if not os.path.isfile(pdf):
    print("skipped: no samples")
    sys.exit(77)
SHOWN = "presentation 1 swapped"
# How long after the page was shown the spare may still be there: it goes a
# second after the last call that needed it, and a loaded machine stretches
# the view's last tiles.
LET_GO_WITHIN = 15.0
# How long the helper left is watched afterwards.
KEPT_FOR = 4.0


viewer = Viewer(kestrin, pdf, out)

failures = []
ever = set()          # every view helper seen
most = 0              # the most seen at once
shown_at = None
one_since = None      # since when exactly one view helper has been seen
deadline = time.monotonic() + 90
while time.monotonic() < deadline and viewer.running():
    now = time.monotonic()
    helpers = view_helpers(viewer.pid)
    ever |= helpers
    most = max(most, len(helpers))
    if shown_at is None and viewer.logged(SHOWN):
        shown_at = now
    if shown_at is not None:
        if len(helpers) == 1:
            one_since = one_since or now
            if now - one_since >= KEPT_FOR:
                break
        else:
            one_since = None
            if now - shown_at > LET_GO_WITHIN + KEPT_FOR:
                break
    time.sleep(0.02)
left = view_helpers(viewer.pid)
running = viewer.running()
viewer.end()

print(f"view helpers seen: {len(ever)}, at most {most} at once; left at the end: {len(left)}")
if shown_at is None:
    failures.append("the first page was never shown")
if most < 2:
    failures.append("the first page was not drawn with two helpers")
if one_since is None or len(left) != 1:
    failures.append(f"{len(left)} view helpers were left {LET_GO_WITHIN:.0f} s after the page was shown, not one")
if not running:
    failures.append("the viewer ended by itself")
finish(failures)
