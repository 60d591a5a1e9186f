#!/usr/bin/env python3
"""Under Xvfb, an agent on the road to the user's window, on the kit's sited
book (a building in Budapest, UTC+1 with summer time):

- Reads at rest come back at once and never stale: after each change the
  next read, sent the moment the change was answered, shows it.
- Sunlight that follows the clock settles and shows the current instant, with
  summer time on and off.
- A fly-through started with E ends when an agent changes the view, and the
  agent's change settles (an orbit, then an environment change).
- The task "sun at 9:00 on 21 June, render a still, save it" through the
  official MCP client (agent_still_task.mjs), with no step in between.

Usage: agent_road_e2e.py KESTRIN KESTRIN_CLI WINDOW_KIT_BOOK NPM_DIR OUT
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

from connect_client import Viewer, record, result, write_settings

kestrin, cli, kit_book, npm, out = sys.argv[1:6]
viewer = Viewer(kestrin, cli, out, "stills")
env, fail, steps, state, change = viewer.env, viewer.fail, viewer.steps, viewer.state, viewer.change
book = os.path.join(out, "sited.bimx")
if subprocess.run([kit_book, "--sited", book]).returncode != 0:
    fail("sited book")
# The model's help would open over it at first sight; it is not what is tried here.
write_settings(viewer.home, {"navigation_help": {"automatic": False}})
viewer.launch(book, log="viewer.txt")
viewer.loaded()
models = [e["index"] for e in result(steps("list")[-1])["entries"] if e["kind"] == "model"]
if len(models) != 1:
    fail(f"the book lists models {models}")
change("activate", f'target={json.dumps({"kind": "model", "index": models[0]})}')
viewer.shown(lambda s: s["view"] is not None and s["view"]["value"]["kind"] == "model")
endpoint = json.load(open(viewer.record_path))


def ask(command, instance=None):
    """One request over the window's socket, as any client sends it."""
    request = {"api": 1, "command": command}
    if instance:
        request["instance"] = instance
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(endpoint["socket"])
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


# --- Reads at rest, and never one that is stale -------------------------------
viewer.loaded()
first = ask({"op": "state"})
for _ in range(30):
    again = ask({"op": "state"})
    if "error" in again or again["revision"] < first["revision"]:
        fail(f"a read at rest: {again}")
for k in range(12):
    step = 0.2 if k % 2 == 0 else -0.2
    moved = ask({"op": "navigate", "action": {"action": "orbit", "value": [step, 0.0]}}, endpoint["instance"])
    if moved.get("result", {}).get("status") != "queued":
        fail(f"orbit {k}: {moved}")
    seen = ask({"op": "state"})
    if seen["revision"] < moved["revision"]:
        fail(f"the read after change {k} is stale: revision {seen['revision']} before the change's {moved['revision']}")

# --- Sunlight that follows the clock -----------------------------------------


def follows(what):
    line = steps("sunlight", "follow=true")[-1]
    r = record(line)
    if not r or r["status"] != "settled":
        fail(f"following the clock ({what}) did not settle: {line}")
    sun = state()["sunlight"]
    if not sun["following"] or abs(sun["instant_utc"] - time.time()) > 120:
        fail(f"following the clock ({what}) shows {sun['instant_utc']}, the clock says {int(time.time())}: {sun}")


follows("summer time on")
steps("sunlight", "summer_time=false")
follows("summer time off")
steps("sunlight", "summer_time=true")
follows("summer time on again")

# --- A fly-through ended by an agent's change ---------------------------------
xdotool = shutil.which("xdotool")
if not xdotool:
    fail("xdotool is not installed")
window = None
for _ in range(50):
    found = subprocess.run([xdotool, "search", "--pid", str(viewer.process.pid)], env=env, capture_output=True, text=True)
    if found.stdout.split():
        window = found.stdout.split()[-1]
        break
    time.sleep(0.2)
if not window:
    fail("no window of the viewer's process")


def fly():
    """E over the 3D view, which a click there gives the keys to."""
    said = []
    rect = state()["viewport_rect_physical"]
    x, y = str(int(rect[0] + rect[2] / 2)), str(int(rect[1] + rect[3] / 2))
    for command in (["windowfocus", "--sync", window], ["mousemove", "--window", window, x, y], ["click", "1"],
                    ["key", "--clearmodifiers", "e"]):
        done = subprocess.run([xdotool, *command], env=env, capture_output=True, text=True)
        said.append(f"{command[0]}: {done.returncode} {done.stdout.strip()} {done.stderr.strip()}")
    for _ in range(100):
        if ask({"op": "state"})["result"]["flight"]["requested"]:
            return
        time.sleep(0.1)
    subprocess.run(["import", "-window", "root", os.path.join(out, "no-flight.png")], env=env, check=False)
    names = subprocess.run([xdotool, "search", "--pid", str(viewer.process.pid)], env=env, capture_output=True, text=True).stdout.split()
    focus = subprocess.run([xdotool, "getwindowfocus"], env=env, capture_output=True, text=True).stdout.strip()
    fail(f"E did not start a fly-through: {state()['flight']} ({'; '.join(said)}; windows {names}, focus {focus}, chose {window})")


for change_args in (["navigate", 'action={"action":"orbit","value":[0.3,0.1]}'], ["environment", "shadows=false"]):
    fly()
    line = steps(*change_args)[-1]
    r = record(line)
    if not r or r["status"] != "settled":
        fail(f"{change_args[0]} during a fly-through did not settle: {line}")
    if state()["flight"]["requested"]:
        fail(f"the fly-through went on after {change_args[0]}")

# --- Sun at 9:00 on 21 June, a still, saved -----------------------------------
sdk = os.path.join(npm, "node_modules", "@modelcontextprotocol", "sdk")
node = shutil.which("node")
if not node or not os.path.isdir(sdk):
    # install-deps leaves npm's test tools out where npm cannot fetch them,
    # and the checks that need them skip.
    viewer.stop("viewer.txt")
    print("skipped: the still task needs the MCP client (node and @modelcontextprotocol/sdk)")
    sys.exit(77)
task = subprocess.run([node, os.path.join(os.path.dirname(__file__), "agent_still_task.mjs"), sdk, cli,
                       os.path.join(out, "stills")], env=env, capture_output=True, text=True, timeout=600)
if task.returncode != 0 or task.stdout.strip() != "still task ok":
    fail(f"the still task: {task.stdout} {task.stderr}")

viewer.stop("viewer.txt")
print("ok")
