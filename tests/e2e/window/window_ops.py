#!/usr/bin/env python3
"""Under Xvfb, through `kestrin-cli --connect`: the operations only a window
carries out, against the real viewer.

- `viewport` resizes the window so that the content view measures the
  requested physical size, its frame (panels, bars) kept; a size the window
  cannot take fails with the size it got.
- `capture` after a navigation returns the window as shown, at its new size,
  and refuses an operation that a later change superseded.
- On the library book: the active sheet's link, label and schedule row
  activations open their cards (the capture after the link shows the popup).

Usage: window_ops.py KESTRIN KESTRIN_CLI WINDOW_KIT_BOOK SAMPLES OUT
"""
import json
import os
import subprocess
import sys
import time

from connect_client import Viewer, png_header, png_rows, record, result

kestrin, cli, kit_book, samples, out = sys.argv[1:6]
cube = os.path.join(samples, "skp", "Cube.skp")
if not os.path.isfile(cube):
    print("skipped: no samples")
    sys.exit(77)

viewer = Viewer(kestrin, cli, out, "shots")
env, fail, steps, state, change = viewer.env, viewer.fail, viewer.steps, viewer.state, viewer.change


def png_size_and_rows(path):
    data = open(path, "rb").read()
    header = png_header(data)
    if header is None:
        fail(f"{path} is no PNG")
    width, height, depth, colour = header
    if depth != 8 or colour != 6:
        fail(f"{path}: expected 8-bit RGBA, got depth {depth} colour {colour}")
    _, _, rows = png_rows(data)
    return (width, height), [bytes(row) for row in rows]


def capture(operation, name):
    """A capture bundle of the operation; the frame's size and rows."""
    root = os.path.join(out, "shots")
    done = viewer.capture(operation, root, name)
    if done.returncode != 0:
        return None, done.stdout + done.stderr
    for f in ("frame.png", "state.json", "complete.json"):
        if not os.path.getsize(os.path.join(root, name, f)):
            fail(f"bundle {name} lacks {f}")
    return png_size_and_rows(os.path.join(root, name, "frame.png")), done.stdout


def colours_in(rows, rect):
    left, top, width, height = (int(v) for v in rect)
    seen = set()
    for y in range(top, top + height, 4):
        row = rows[y]
        for x in range(left, left + width, 4):
            seen.add(row[x * 4:x * 4 + 3])
    return seen


# --- A model in the window -------------------------------------------------
viewer.launch(cube, log="stderr.txt")
s = viewer.shown()

# The panels around the view may still be laying out a frame or two after the
# model shows (the browser beside it): the frame is measured once the view's
# rectangle holds still.
for _ in range(60):
    time.sleep(0.3)
    again = state()
    if again["viewport_rect_physical"] == s["viewport_rect_physical"] and again["window_physical"] == s["window_physical"]:
        break
    s = again
else:
    fail(f"the view's rectangle never held still: {s}")
before = s
frame = [before["window_physical"][i] - before["viewport_rect_physical"][2 + i] for i in range(2)]
for size in ([900, 560], [1000, 640]):
    op = change("viewport", f"size={json.dumps(size)}")
    s = state()
    if s["viewport_rect_physical"][2:] != size:
        fail(f"viewport {size}: content measures {s['viewport_rect_physical']}")
    if s["window_physical"] != [size[0] + frame[0], size[1] + frame[1]]:
        fail(f"viewport {size}: window {s['window_physical']}, frame {frame}")

# A content size the window cannot take (it keeps a minimum size) fails with
# the size it got, after the 2 s the window manager is given.
line = steps("viewport", "size=[64,64]", expect_ok=False)[-1]
r = record(line)
if not r or r["status"] != "failed" or not r["detail"].startswith(
        "Window manager did not realize requested viewport; actual physical size ["):
    fail(f"unrealizable viewport: {line}")
actual = json.loads(r["detail"].rsplit(" ", 2)[-2] + r["detail"].rsplit(" ", 1)[-1])
if actual != state()["viewport_rect_physical"][2:]:
    fail(f"reported size {actual} is not the content's {state()['viewport_rect_physical']}")

change("viewport", "size=[900,560]")
orbit = change("navigate", 'action={"action":"orbit","value":[0.4,0.15]}')
# A wait on its own (a new kestrin-cli, first contact) follows the operation in the window.
waited = subprocess.run([cli, "--connect", "wait", "--operation", str(orbit)], env=env, capture_output=True, text=True,
                        timeout=120)
if waited.returncode != 0 or json.loads(waited.stdout)["result"]["status"] != "settled":
    fail(f"wait on its own: {waited.stdout} {waited.stderr}")
shot, text = capture(orbit, "model")
if shot is None:
    fail(f"capture: {text}")
(size, rows) = shot
s = state()
if list(size) != s["window_physical"]:
    fail(f"frame.png is {size}, the window {s['window_physical']}")
content = colours_in(rows, s["viewport_rect_physical"])
if len(content) < 8:
    fail(f"the 3D view in the capture is nearly flat: {len(content)} colours")

# A later change supersedes the captured operation.
change("navigate", 'action={"action":"zoom","value":1.25}')
shot, text = capture(orbit, "superseded")
if shot is not None or "Capture requires a current settled operation" not in text:
    fail(f"capture of a superseded operation: {text}")

# --- A drawing over the model: the diagnostics describe the one shown --------
building = os.path.join(out, "complete.bimx")
if subprocess.run([kit_book, "--complete", building]).returncode != 0:
    fail("complete book")
model = [e["index"] for e in result(steps("open", f"path={building}", "target=null", "list")[-1])["entries"]
         if e["kind"] == "model"][0]
change("activate", f'target={json.dumps({"kind": "model", "index": model})}')
placement = result(steps("drawings")[-1])["choices"][0]
change("drawing", f"choice={placement['index']}", "cut=true")
diagnostics = result(steps("diagnostics")[-1])
overlay = diagnostics["drawing_overlay"]
if not overlay or overlay["choice"] != placement["index"] or not overlay["cut"] or overlay["cut_fill"] is None:
    fail(f"the drawing shown: {overlay}")
if overlay["source_z_up_cut"] != placement["cut_source_m"] or min(overlay["raster_size"]) <= 0 or overlay["texture_bytes"] <= 0:
    fail(f"the drawing's cut and texture: {overlay}, placed {placement}")
if diagnostics["admitted_model_meshes"] <= 0:
    fail(f"no model meshes admitted: {diagnostics}")
change("drawing", "choice=null", "cut=false")
if result(steps("diagnostics")[-1])["drawing_overlay"] is not None:
    fail("the drawing removed is still reported")

# --- The library book: activations of the active sheet -----------------------
book = os.path.join(out, "library.bimx")
if subprocess.run([kit_book, "--library", book]).returncode != 0:
    fail("library book")
change("open", f"path={book}", "target=null")
entries = result(steps("list")[-1])["entries"]
sheets = [e["index"] for e in entries if e["kind"] == "sheet"]
change("activate", f'target={json.dumps({"kind": "sheet", "index": sheets[0]})}')
link = change("activate_sheet_link", "regions=[0]")
shot, text = capture(link, "link")
if shot is None:
    fail(f"capture after the link: {text}")
change("activate_sheet_link", "regions=[]")
change("activate_sheet_label", "label=0")
# The state names the element the open card shows, as the label lists it.
label = result(steps("sheet_labels")[-1])["labels"][0]
shown = state()["selection"]["element_info"]
if shown != {"element": label["element"], "models": label["models"], "sheet": sheets[0]}:
    fail(f"element info after the label: {shown}, the label {label}")
change("activate_sheet_label", "label=null")
if state()["selection"]["element_info"] is not None:
    fail(f"element info after closing: {state()['selection']}")
change("activate_sheet_row", "row=0")
refused = steps("activate_sheet_link", "regions=[7]", expect_ok=False)[-1]
if "Sheet link regions unavailable or not interactive" not in json.dumps(refused):
    fail(f"an unknown region: {refused}")

viewer.stop(log="stderr.txt")
if os.path.exists(viewer.record_path):
    fail("discovery record left behind")
print("ok")
