#!/usr/bin/env python3
"""Under Xvfb, through `kestrin-cli --connect`: the test kit's complete book
(a building: slab, walls, a glazed window, a ground floor plan placed at its
storey) opened in the real window, as a user and an agent reach it.

- The model opens from the book; its drawing choices list the plan, placed at
  the storey's level with the plan's cut height.
- Choosing the plan with its cut shows, seen from above, the walls' cut faces
  capped in the section fill colour and the plan's picture on the floor; the
  capture before shows neither.
- With glass reflections on (the user's setting) the pane, seen from outside
  under enhanced shading, shows light that the same view without them lacks,
  and only the pane does.

Every capture is kept under OUT/shots for a person to look at.
Usage: complete_book_e2e.py KESTRIN KESTRIN_CLI WINDOW_KIT_BOOK OUT
"""
import json
import os
import subprocess
import sys

from connect_client import Viewer, result, write_settings

kestrin, cli, kit_book, out = sys.argv[1:5]
viewer = Viewer(kestrin, cli, out, "shots")
home, shots = viewer.home, os.path.join(out, "shots")
fail, steps, state, change = viewer.fail, viewer.steps, viewer.state, viewer.change
# The section fill's default colour (sRGB) and the size of the view.
FILL = (255, 97, 20)
VIEW = [900, 560]


def capture(operation, name):
    return viewer.frame(operation, shots, name)


def pixels(frame, rect):
    width, height, rows = frame
    left, top, w, h = (int(v) for v in rect)
    for y in range(top, top + h):
        row = rows[y]
        for x in range(left, left + w):
            yield x, y, tuple(row[x * 4:x * 4 + 3])


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def start(name, settings):
    """The window on the book with the user's `settings` (the navigation
    help that opens over a first model is off); the model's entry index."""
    write_settings(home, dict(settings, navigation_help={"automatic": False}))
    viewer.launch(book, log=f"stderr-{name}.txt")
    viewer.loaded()
    entries = result(steps("list")[-1])["entries"]
    models = [e["index"] for e in entries if e["kind"] == "model"]
    if len(models) != 1:
        fail(f"the book lists {entries}")
    s = state()
    if s["view"] is None or s["view"].get("kind") != "model":
        change("activate", f'target={json.dumps({"kind": "model", "index": models[0]})}')
    viewer.shown()
    viewer.viewport(VIEW)
    return models[0]


def look(angles, zoom=1.0):
    """The model view turned to yaw and pitch `angles` about the model's
    centre, framed at its standard distance; its operation."""
    v = dict(state()["view"])
    v["value"] = {"kind": "model", "angles": angles, "distance": None, "diagonal_fov": None, "target": [0, 0, 0],
                  "zoom": zoom}
    return change("view_set", f"view={json.dumps(v)}")


book = os.path.join(out, "building.bimx")
if subprocess.run([kit_book, "--complete", book]).returncode != 0:
    fail("complete book")

# --- The plan with its cut, seen from above --------------------------------
model = start("plan", {})
rect = state()["viewport_rect_physical"]
# Sun from the south-west, high: no glare in any view here.
change("environment", "enhanced_shading=false", "sun=[225,60]")

choices = result(steps("drawings", f"occurrence={model}")[-1])
plans = [c for c in choices["choices"] if c["label"].endswith("Ground Floor Plan")]
if choices["total"] != 1 or len(plans) != 1 or plans[0]["issue"] is not None:
    fail(f"drawing choices: {choices}")
plan = plans[0]
# Placed flat at the ground floor's level (0, lifted a few centimetres off
# the floor), over the slab, cut 1.2 m above it.
corners = plan["corners_source_m"]
if any(abs(c[2] - corners[0][2]) > 1e-6 for c in corners) or not 0 <= corners[0][2] <= 0.1:
    fail(f"the plan is not at its storey's level: {corners}")
xs, ys = sorted(c[0] for c in corners), sorted(c[1] for c in corners)
if abs(xs[0]) > 1e-3 or abs(xs[-1] - 10) > 1e-3 or abs(ys[0]) > 1e-3 or abs(ys[-1] - 8) > 1e-3:
    fail(f"the plan does not cover the slab: {corners}")
cut = plan["cut_source_m"]
if abs(cut[2] + 1) > 1e-6 or abs(cut[3] - 1.2) > 1e-4:  # kept where 1.2 - z >= 0
    fail(f"the plan's cut is not 1.2 m up: {cut}")

top = [0.3, 1.35]
frames = {}
frames["above"] = capture(look(top), "above")
change("drawing", f"occurrence={model}", f"choice={plan['index']}", "cut=true")
frames["plan"] = capture(look(top), "plan")
print("status:", state()["status"])


def census(frame):
    fill = sum(1 for _, _, p in pixels(frame, rect) if near(p, FILL, 6))
    colours = len({p for _, _, p in pixels(frame, rect)})
    return fill, colours


above, cut_plan = census(frames["above"]), census(frames["plan"])
print("above: fill", above[0], "colours", above[1], "; plan: fill", cut_plan[0], "colours", cut_plan[1])
if above[0] > 20:
    fail(f"the fill colour shows before any cut: {above[0]} pixels")
if cut_plan[0] < 1500:
    fail(f"the walls' cut faces are not capped in the fill colour: {cut_plan[0]} pixels")
if cut_plan[1] < 4 * above[1] or cut_plan[1] < 2000:
    fail(f"the plan's picture does not show: {above[1]} colours before, {cut_plan[1]} with the plan")
viewer.stop()


# --- The pane from outside, without and with glass reflections -------------
def pane(name, settings):
    start(name, settings)
    change("environment", "enhanced_shading=true", "sun=[200,40]")
    return capture(look([0.15, 0.08], 0.6), name)


plain = pane("pane", {"glass_reflections": False})
viewer.stop()
reflecting = pane("pane-reflecting", {"glass_reflections": True})
viewer.stop()
# The pane is the blue-tinted part of the view (its glass over the room), and
# all that lies within its outline: the room's shadows seen through the glass
# are dark in one frame and need not be tinted in either.
pairs = list(zip(pixels(plain, rect), pixels(reflecting, rect)))
tinted = [(x, y) for (x, y, a), (_, _, b) in pairs if a[2] > a[0] + 15 or b[2] > b[0] + 15]
if not tinted:
    fail("no glass in view")
left, right = min(x for x, _ in tinted), max(x for x, _ in tinted)
top_row, bottom_row = min(y for _, y in tinted), max(y for _, y in tinted)
pane_changed, pane_brighter, other_changed = 0, 0, 0
for (x, y, a), (_, _, b) in pairs:
    if max(abs(p - q) for p, q in zip(a, b)) <= 10:
        continue
    if left <= x <= right and top_row <= y <= bottom_row:
        pane_changed += 1
        pane_brighter += 1 if sum(b) > sum(a) else 0
    else:
        other_changed += 1
print("pane: changed", pane_changed, "brighter", pane_brighter, "; elsewhere changed", other_changed)
if pane_changed < 2000:
    fail(f"the pane shows no reflection: {pane_changed} of its pixels change")
if pane_brighter < 0.8 * pane_changed:
    fail(f"the reflection does not brighten the pane: {pane_brighter} of {pane_changed}")
if other_changed * 2 > pane_changed:
    fail(f"more than the pane changed: {other_changed} other pixels")
print("ok")
