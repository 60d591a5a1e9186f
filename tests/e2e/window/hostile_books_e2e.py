#!/usr/bin/env python3
"""Damaged and hostile BIMx books through the real programs: `kestrin --list`
and a private windowless viewer driven by `kestrin-cli --headless`.

- Each book is refused with its own clear text, or opens with the damaged
  part refused in its own words while the rest of the book is shown; no
  program crashes or hangs.
- A package of deeply nested containers with long names, whose members would
  each carry kilobytes of path, is listed within a bounded amount of memory.
- The three container kinds (BXPK, BXCN paged archive, bare ZRES model) open.
- Afterwards the viewer is still answering, the user's recent files were not
  written and the stored settings are unchanged.

Usage: hostile_books_e2e.py KESTRIN KESTRIN_CLI WINDOW_KIT_BOOK OUT
"""
import json
import os
import subprocess
import sys

from connect_client import isolated_env, write_settings

kestrin, cli, kit_book, out = sys.argv[1:5]
env, home, tmp = isolated_env(out, "books")
books = os.path.join(out, "books")
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def book(name, *flags):
    path = os.path.join(books, name + ".bimx")
    subprocess.run([kit_book, *flags, path], check=True)
    return path


# The user's settings, stored before anything is opened.
settings = {"browser": {"mode": "thumbnails", "width": 360}, "theme": "dark", "frame_limit": 30}
settings_path = write_settings(home, settings)

rich = book("rich", "--rich")
with open(rich, "rb") as f:
    whole = f.read()
truncated = os.path.join(books, "truncated.bimx")
with open(truncated, "wb") as f:
    f.write(whole[:len(whole) // 2])
hostile = {name: book(name, "--hostile", name) for name in (
    "top-count", "index-dtd", "paths", "nested-outside", "layout-dtd", "layout-deep", "tile-huge", "pool-lie",
    "pool-qlz-lie", "zres-qlz-lie", "bxcn-qlz-lie", "texture-huge")}
kinds = {"bxcn": book("bxcn", "--rich-bxcn"), "zres": book("zres", "--zres")}


# Runs a command in a child of its own and prints that child's peak resident
# memory in KiB, so that no other child of this script counts.
MEASURE = ("import resource, subprocess, sys\n"
           "done = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
           "sys.stderr.write(done.stderr)\n"
           "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
           "print(done.stdout, end='')\n")


def listing(path):
    """The catalogue JSON of `kestrin --list`, or its error text; with the
    listing's peak resident memory in bytes."""
    done = subprocess.run([sys.executable, "-c", MEASURE, kestrin, "--list", path], env=env, capture_output=True,
                          text=True, timeout=120)
    head, _, stdout = done.stdout.partition("\n")
    code, peak = (int(v) for v in head.split())
    if code == 0:
        return json.loads(stdout)["entries"], peak * 1024
    if code != 1 or not done.stderr.startswith("Kestrin: cannot list project: "):
        fail(f"--list {os.path.basename(path)}: exit {code}: {done.stderr[-2000:]}")
    return done.stderr.strip(), peak * 1024


# The refused books: one clear sentence each.
for path, expected in ((truncated, "BIMx project cut short or damaged"),
                       (hostile["top-count"], "BXPK index resource limit exceeded"),
                       (hostile["index-dtd"], "unsupported XML DTD/entity definitions")):
    text, _ = listing(path)
    if not isinstance(text, str) or expected not in text:
        fail(f"--list {os.path.basename(path)}: {text!r} does not say {expected!r}")

# Seven levels of 1 KiB names over 99,000 members: the listing stays small.
entries, peak = listing(hostile["paths"])
if entries != []:
    fail(f"--list paths: {entries!r}")
if peak > 400 * 1024 * 1024:
    fail(f"--list paths took {peak // (1024 * 1024)} MiB")

# The rest through one private viewer: every step, then the state.
steps = [("open", {"path": rich}, None)]
for name, path in (("truncated", truncated), ("top-count", hostile["top-count"]), ("index-dtd", hostile["index-dtd"])):
    steps += [("open", {"path": path}, name), ("state", {}, name)]
for name in ("nested-outside", "layout-dtd", "layout-deep", "tile-huge", "pool-lie", "pool-qlz-lie", "zres-qlz-lie",
             "bxcn-qlz-lie", "texture-huge"):
    steps.append(("open", {"path": hostile[name]}, name))
    entries, _ = listing(hostile[name])
    if not isinstance(entries, list):
        fail(f"--list {name}: {entries}")
        continue
    for e in entries:
        steps.append(("activate", {"target": {"kind": e["kind"], "index": e["index"]}}, name))
        steps.append(("state", {}, name))
        if e["kind"] == "sheet":
            steps.append(("sheet_links", {"occurrence": e["index"]}, name))
            steps.append(("cutout", {"occurrence": e["index"], "rect": [0, 0, 64, 64]}, name))
        else:
            steps.append(("appearance", {"occurrence": e["index"]}, name))
for name, path in kinds.items():
    steps.append(("open", {"path": path}, name))
    for e in listing(path)[0]:
        steps.append(("activate", {"target": {"kind": e["kind"], "index": e["index"]}}, name))
        steps.append(("state", {}, name))
steps.append(("state", {}, None))
script = os.path.join(tmp, "script.jsonl")
with open(script, "w") as f:
    for op, arguments, _ in steps:
        f.write(json.dumps({"operation": op, "arguments": arguments}) + "\n")
done = subprocess.run([cli, "--headless", "--viewer", kestrin, "run", "--keep-going", "--script", script], env=env,
                      capture_output=True, text=True, timeout=900)
lines = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
if len(lines) != len(steps):
    fail(f"{len(lines)} replies to {len(steps)} steps: {done.stdout[-2000:]} {done.stderr[-2000:]}")
    sys.exit(1)

# What each book says, as the user and an agent read it.
said = {}
for (op, _, name), line in zip(steps, lines):
    if name is None:
        continue
    said.setdefault(name, [])
    if not line.get("ok"):
        said[name].append(json.dumps(line.get("error")))
    elif op == "state":
        said[name].append(line["result"]["result"]["status"])
    elif op in ("sheet_links", "appearance"):
        said[name].append(json.dumps(line["result"]["result"]))
expected = {
    "truncated": ["truncated.bimx", "BIMx project cut short or damaged: its container trailer is missing"],
    "top-count": ["BXPK index resource limit exceeded"],
    "index-dtd": ["unsupported XML DTD/entity definitions"],
    "nested-outside": ["missing tileset.xml", "Plan / 1200 x 800 source px", "3D / "],
    "layout-dtd": ["unsupported XML DTD/entity definitions", "Plan / 1200 x 800 source px"],
    "layout-deep": ["XML depth resource limit exceeded (32)"],
    "tile-huge": ["PNG dimensions/pixel limit exceeded"],
    "pool-lie": ["SDA pool range outside payload"],
    "pool-qlz-lie": ["QuickLZ decoded resource limit exceeded"],
    "zres-qlz-lie": ["ZRES cumulative decoded budget exhausted"],
    "bxcn-qlz-lie": ["BXCN metadata: QuickLZ decoded resource limit exceeded"],
    "texture-huge": ["3D / ", "Texture dimensions exceed the 8192-pixel limit. Source color used."],
    "bxcn": ["Plan / 600 x 400 source px", "3D / "],
    "zres": ["3D / "],
}
for name, texts in expected.items():
    joined = "\n".join(said.get(name, []))
    for text in texts:
        if text not in joined:
            fail(f"{name}: {text!r} not in:\n{joined[:3000]}")

last = lines[-1]
if not last.get("ok") or "status" not in last["result"]["result"]:
    fail(f"the viewer stopped answering: {last}")

# Nothing of the user's was touched: the private session keeps no recent
# files of its own among the user's, and the stored settings are as they were.
if os.path.exists(os.path.join(home, "state", "vornet", "recents.json")):
    fail("the private session wrote the user's recent files")
with open(settings_path) as f:
    stored = json.load(f)["data"]
for key, value in settings.items():
    if stored.get(key) != value:
        fail(f"setting {key} changed: {stored.get(key)!r}")

if failures:
    sys.exit(1)
print("ok")
