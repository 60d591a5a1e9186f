#!/usr/bin/env python3
"""Under Xvfb, through `kestrin-cli --connect`: an agent's `environment`
command on the kit's sited book, and what it leaves in the user's stored
settings, read back as the viewer reads them at its next start.

- Shadow and shading preferences are the user's own and are stored; the
  background and sun are the session's and are not.
- An agent's shadow change never changes the stored 3D resolution: a file
  that leaves "render_scale" to its default (automatic under automatic
  quality) still means automatic once the quality has become manual, and a
  fixed 50 % stays 50 %.
- Started again with what the agent left, the view orbited by a drag keeps the
  adaptive scale: its render scale while moving is no higher than the same
  drag gets under automatic quality.

Usage: agent_quality_e2e.py KESTRIN KESTRIN_CLI WINDOW_KIT_BOOK OUT
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time

from connect_client import Viewer, result, write_settings

kestrin, cli, kit_book, out = sys.argv[1:5]
viewer = Viewer(kestrin, cli, out)
home, fail, steps, state = viewer.home, viewer.fail, viewer.steps, viewer.state
book = os.path.join(out, "sited.bimx")
if subprocess.run([kit_book, "--sited", book]).returncode != 0:
    fail("sited book")
settings_path = os.path.join(home, "config", "vornet", "settings.json")
HELP_SHUT = {"navigation_help": {"automatic": False}}


def stored():
    with open(settings_path) as f:
        return json.load(f)["data"]


def meaning(data):
    """The 3D quality keys as the viewer reads the stored data: "quality"
    inferred when absent, "render_scale" defaulting by the quality."""
    quality = data.get("quality")
    if quality is None:
        tuned = (data.get("edge_smoothing", "automatic") == "automatic"
                 and data.get("texture_resolution", "full_source") == "full_source"
                 and data.get("glass_reflections", True) is True)
        quality = "automatic" if tuned else "manual"
    return {"quality": quality,
            "render_scale": data.get("render_scale", "automatic" if quality == "automatic" else "100"),
            "shadows": data.get("shadows", "high")}


def start(name):
    viewer.launch(book, log=f"stderr-{name}.txt")
    viewer.loaded()
    models = [e["index"] for e in result(steps("list")[-1])["entries"] if e["kind"] == "model"]
    if len(models) != 1:
        fail(f"{name}: the book lists models {models}")
    steps("activate", f'target={json.dumps({"kind": "model", "index": models[0]})}')
    viewer.shown(lambda s: s["view"] is not None and s["view"]["value"]["kind"] == "model")


def agent_change(name, data, args):
    """Starts on `data`, sends `environment ARGS`, closes; the stored data."""
    write_settings(home, data)
    start(name)
    steps("environment", *args)
    viewer.stop(f"stderr-{name}.txt")
    return stored()


# name, stored data, environment members, expected meaning (None: the file is left as it was)
CASES = [
    ("automatic left to defaults, shadows on", HELP_SHUT, ["shadows=true"],
     {"render_scale": "automatic", "shadows": "high"}),
    ("automatic left to defaults, ultra shadows", HELP_SHUT, ["quality=\"ultra\""],
     {"quality": "manual", "render_scale": "automatic", "shadows": "ultra"}),
    ("manual at 50 %, shadows on", dict(HELP_SHUT, quality="manual", render_scale="50", shadows="off"),
     ["shadows=true"], {"quality": "manual", "render_scale": "50", "shadows": "high"}),
    ("manual left to defaults, shadows off", dict(HELP_SHUT, quality="manual"), ["shadows=false"],
     {"quality": "manual", "render_scale": "100", "shadows": "off"}),
    ("background and sun only", HELP_SHUT, ["background=\"gray\"", "sun=[120,20]"], None),
]

for name, data, args, expected in CASES:
    after = agent_change(name, data, args)
    if expected is None:
        if after != data:
            fail(f"{name}: the session's environment reached the stored settings: {after}")
        continue
    got = meaning(after)
    wrong = {k: (got[k], v) for k, v in expected.items() if got[k] != v}
    if wrong:
        fail(f"{name}: stored {after} reads as {got}; (got, wanted): {wrong}")
    print(f"{name}: {got}")

# --- The next start orbits with what the agent left -------------------------
xdotool = shutil.which("xdotool")
if not xdotool:
    fail("xdotool is not installed")


def orbit_scale(name):
    """The lowest render scale read while a drag orbits the view."""
    start(name)
    rect = state()["viewport_rect_physical"]
    x, y = int(rect[0] + rect[2] / 2), int(rect[1] + rect[3] / 2)

    def drag():
        subprocess.run([xdotool, "mousemove", str(x), str(y), "mousedown", "1"], env=viewer.env, check=False)
        for i in range(80):
            subprocess.run([xdotool, "mousemove", str(x - 150 + (i * 9) % 300), str(y)], env=viewer.env, check=False)
            time.sleep(0.05)
        subprocess.run([xdotool, "mouseup", "1"], env=viewer.env, check=False)

    dragging = threading.Thread(target=drag)
    dragging.start()
    scales = []
    time.sleep(0.5)
    while dragging.is_alive():
        scales.append(state()["render_scale"])
        time.sleep(0.3)
    dragging.join()
    viewer.stop(f"stderr-{name}.txt")
    if not scales:
        fail(f"{name}: no state read during the drag")
    return min(scales)


write_settings(home, HELP_SHUT)
automatic = orbit_scale("orbit under automatic quality")
left = agent_change("shadows on before the orbit", HELP_SHUT, ["shadows=true"])
manual = orbit_scale("orbit with what the agent left")
print(f"render scale while orbiting: automatic {automatic}, after the agent's change {manual} ({meaning(left)})")
if manual > automatic:
    fail(f"after the agent's change the orbit renders at {manual}, automatic quality at {automatic}")
print("agent quality: ok")
