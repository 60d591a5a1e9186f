#!/usr/bin/env python3
"""Under Xvfb: `kestrin FILE` on a PDF, started in a home of its own, watched
from outside through /proc while its first page comes in and the work beside
it runs. The work nobody waits for runs below the user's: the browser's
previews of rows not on the screen at nice 10 (they take the content session
the view's tiles also need), the recent-file preview's thread and the PDF
helper it starts at nice 19; none of it starts before a presented frame has
shown the first page. The viewer's own thread, the PDF helpers that draw the
view's tiles and the preview the browser's panel shows (the selected page's,
the first made) keep nice 0. The work still completes: the recent-file
preview is stored and the shader warm-up finishes.
Usage: work_beside_e2e.py KESTRIN SAMPLES OUT"""
import os
import sys
import time

from private_viewer import Viewer, finish

kestrin, samples, out = sys.argv[1], sys.argv[2], sys.argv[3]
pdf = os.path.join(samples, "pdf", "wren-assembly-manual.pdf")
if not os.path.isfile(pdf):
    print("skipped: no samples")
    sys.exit(77)

# Thread names (as the system cuts them) of the work beside the view, with
# the nice value each must run at.
BESIDE = {"kestrin-thumbna": 10, "vornet-recent-p": 19}
SHOWN = "presentation 1 swapped"


def stat_of(path):
    """(name, nice) of a thread or process from its stat file, or None."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[16])


def children_of(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


viewer = Viewer(kestrin, pdf, out)
previews = os.path.join(viewer.home, "cache", "vornet", "home-previews-p1-r2")
logged = viewer.logged


def stored_preview():
    return os.path.isdir(previews) and any(n.endswith(".vrp") for n in os.listdir(previews))


failures = []
seen = {}          # (kind, id) -> (name, nice, shown when first seen)
helpers = {}       # helper pid -> (thread name of the thread that started it, nice)
viewer_nice = set()
deadline = time.monotonic() + 90
while time.monotonic() < deadline and viewer.running():
    try:
        tids = os.listdir(f"/proc/{viewer.pid}/task")
    except OSError:
        break
    for tid in tids:
        got = stat_of(f"/proc/{viewer.pid}/task/{tid}/stat")
        if not got:
            continue
        name, nice = got
        if int(tid) == viewer.pid:
            viewer_nice.add(nice)
        if name in BESIDE:
            # A thread lowers itself as its work begins (it can never come
            # back up): its last value is the one it works at; whether the
            # page was shown counts when it is first seen.
            first = seen.get(("thread", tid))
            seen[("thread", tid)] = (name, nice, first[2] if first else None)
        for child in children_of(viewer.pid, tid):
            process = stat_of(f"/proc/{child}/stat")
            if process and process[0] == "kestrin-pdf":
                # The thread that started it is the first one it is seen
                # under (a thread that ends hands its children on); every
                # value it is seen at counts.
                starter, values = helpers.setdefault(child, (name, set()))
                values.add(process[1])
    # The log is read after the threads: a thread first seen above was there
    # before what the log says now.
    shown = logged(SHOWN)
    for key, (name, nice, was_shown) in seen.items():
        if was_shown is None:
            seen[key] = (name, nice, shown)
    made_ahead = any(v[0] == "kestrin-thumbna" and v[1] == BESIDE[v[0]] for v in seen.values())
    if stored_preview() and logged("Shader warm-up finished") and made_ahead:
        break
    time.sleep(0.002)

completed = stored_preview(), logged("Shader warm-up finished")
viewer.end()

# Thread ids grow with each start: the first preview thread seen is the
# panel's own (made first, as the rows on the screen are).
panel = min((int(tid) for (_, tid), v in seen.items() if v[0] == "kestrin-thumbna"), default=None)
for (_, tid), (name, nice, shown) in sorted(seen.items(), key=lambda e: int(e[0][1])):
    print(f"thread {tid} {name}: nice {nice}, {'after' if shown else 'before'} the first page was shown")
    if name == "kestrin-thumbna" and int(tid) == panel and nice == 0:
        continue
    if nice != BESIDE[name]:
        failures.append(f"{name} ({tid}) ran at nice {nice}, not {BESIDE[name]}")
    if not shown:
        failures.append(f"{name} ({tid}) started before a presented frame showed the first page")
for pid, (starter, values) in sorted(helpers.items()):
    print(f"PDF helper {pid} started by {starter}: nice {sorted(values)}")
    wanted = 19 if starter == "vornet-recent-p" else 0
    if values != {wanted}:
        failures.append(f"the PDF helper started by {starter} ran at nice {sorted(values)}, not {wanted}")
if viewer_nice != {0}:
    failures.append(f"the viewer's own thread ran at nice {sorted(viewer_nice)}")
for name, nice in BESIDE.items():
    if not any(v[0] == name and v[1] == nice for v in seen.values()):
        failures.append(f"no {name} thread was seen at nice {nice}")
if not any(s == "vornet-recent-p" for s, _ in helpers.values()):
    failures.append("the recent-file preview started no PDF helper of its own")
if not any(s != "vornet-recent-p" for s, _ in helpers.values()):
    failures.append("no PDF helper drew the view's tiles")
if not completed[0]:
    failures.append("the recent-file preview was never stored")
if not completed[1]:
    failures.append("the shader warm-up never finished")
finish(failures)
