#!/usr/bin/env python3
"""Under Xvfb, the sample book `make run` opens (the kit's rich book), as a
newcomer and the README's agent example meet it in the real window:

- It opens on its ground floor plan, a drawing: the sheet on screen is paper
  with ink (near-white and grey pixels, a few colours), not a test pattern.
- The model, activated as the README's agent example does it, opens on its
  home view with the whole building in view: the building's pixels stay
  clear of the 3D view's edges and fill a fair part of it.
- The example's orbit settles and turns the picture.

Every capture is kept under OUT/shots.
Usage: sample_book_e2e.py KESTRIN KESTRIN_CLI WINDOW_KIT_BOOK OUT
"""
import json
import os
import subprocess
import sys

from connect_client import Viewer, result, write_settings

kestrin, cli, kit_book, out = sys.argv[1:5]
viewer = Viewer(kestrin, cli, out, "shots")
home, shots = viewer.home, os.path.join(out, "shots")
fail, state, change = viewer.fail, viewer.state, viewer.change

book = os.path.join(out, "kestrin-sample.bimx")
if subprocess.run([kit_book, "--rich", book]).returncode != 0:
    fail("sample book")


def example(*args):
    """One command of the README's agent example; its JSON answer."""
    done = subprocess.run([cli, "--connect", *args], env=viewer.env, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        fail(f"kestrin-cli --connect {' '.join(args)}: {done.stdout} {done.stderr}")
    return json.loads(done.stdout)["result"]


def pixels(frame, rect):
    width, height, rows = frame
    left, top, w, h = (int(v) for v in rect)
    for y in range(max(top, 0), min(top + h, height)):
        row = rows[y]
        for x in range(max(left, 0), min(left + w, width)):
            yield x, y, tuple(row[x * 4:x * 4 + 3])


# The help card that opens over a first model would hide part of the building.
write_settings(home, {"navigation_help": {"automatic": False}})
viewer.launch(book, log="stderr.txt")
viewer.loaded()
s = viewer.shown()
if s["view"]["value"].get("kind") != "sheet":
    fail(f"the sample book does not open on a sheet: {s['view']}")

# --- The plan is a drawing ---------------------------------------------------
sheet = viewer.frame(change("navigate", 'action={"action":"fit"}'), shots, "plan")
width, height, _ = sheet
# The canvas: right of the browser, between the toolbar and the status bar.
canvas = [width * 0.45, height * 0.15, width * 0.5, height * 0.7]
seen = list(pixels(sheet, canvas))
paper = sum(1 for _, _, p in seen if min(p) >= 235)
grey = sum(1 for _, _, p in seen if max(p) - min(p) <= 24)
ink = sum(1 for _, _, p in seen if max(p) <= 110)
print(f"plan: {len(seen)} pixels, paper {paper}, grey {grey}, ink {ink}")
if paper < len(seen) * 0.4 or grey < len(seen) * 0.8 or ink < len(seen) * 0.01:
    fail(f"the plan is not drawn as a plan: paper {paper}, grey {grey}, ink {ink} of {len(seen)} pixels")

# --- The README's agent example: the model, then an orbit --------------------
entries = example("list", "--session", "1")["entries"]
if [e["kind"] for e in entries] != ["sheet", "sheet", "model"]:
    fail(f"the sample book lists {entries}")
shown = example("activate", "--session", "1", "--model", "2")["operation"]
example("wait", "--operation", str(shown), "--until", "settled")
rect = state()["viewport_rect_physical"]
model = viewer.frame(shown, shots, "home-view")
left, top, w, h = (int(v) for v in rect)
# The view clear of the cards over it (the tool rail and compass on the
# right, the navigation bar along the bottom) and of its edge lines. The
# backdrop may shade from top to bottom: each row's is read at its ends,
# which the building, whole in view, leaves free.
inner = [left + 3, top + 3, w - 100, h - 110]
rows = model[2]


def differs(p, q):
    return max(abs(a - b) for a, b in zip(p, q)) > 24


building, edges = [], 0
for y in range(inner[1], inner[1] + inner[3]):
    row = rows[y]
    first, last = tuple(row[inner[0] * 4:inner[0] * 4 + 3]), tuple(row[(inner[0] + inner[2] - 1) * 4:(inner[0] + inner[2] - 1) * 4 + 3])
    if differs(first, last):
        edges += 1
    for x in range(inner[0], inner[0] + inner[2]):
        if differs(tuple(row[x * 4:x * 4 + 3]), first):
            building.append((x, y))
if edges:
    fail(f"the building reaches the sides of the home view in {edges} rows")
if not building:
    fail("the home view shows no building")
xs, ys = [x for x, _ in building], [y for _, y in building]
box = [min(xs) - inner[0], min(ys) - inner[1], max(xs) - inner[0], max(ys) - inner[1]]
share = len(building) / (inner[2] * inner[3])
print(f"home view: building in {box} of the view's {inner[2]} x {inner[3]} clear of cards, {share:.0%} of it")
if box[0] < 4 or box[1] < 4 or box[2] > inner[2] - 5 or box[3] > inner[3] - 5:
    fail(f"the home view does not hold the whole building: it reaches {box} of {inner[2]} x {inner[3]}")
if share < 0.05:
    fail(f"the building fills only {share:.1%} of the home view")

turned = example("navigate", "--action", "orbit", "--value", "[0.3,0.1]")["operation"]
example("wait", "--operation", str(turned), "--until", "settled")
after = viewer.frame(turned, shots, "orbit")
changed = sum(1 for (_, _, p), (_, _, q) in zip(pixels(model, rect), pixels(after, rect)) if p != q)
print(f"orbit: {changed} pixels changed")
if changed < w * h * 0.01:
    fail(f"the orbit did not turn the picture: {changed} pixels changed")
viewer.stop("stderr.txt")
print("ok")
