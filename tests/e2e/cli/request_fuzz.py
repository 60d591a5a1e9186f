#!/usr/bin/env python3
"""Every operation with hostile arguments, against the windowless viewer.

Each operation the viewer lists is sent with each of its fields (and all of
them at once) set to values an agent should never send: indexes far out of
range, numbers beyond every integer and float, negative sizes, huge and
empty strings, NUL bytes, deep nesting and wrong types. This runs before any
file is open, with a PDF drawing set open and with a SketchUp model open.
Every line must be answered with a result or an error, and at the end the
viewer must still answer and end normally: under the checking build a crash,
a sanitizer report or an undefined conversion ends the process, and the run
fails.

Usage: request_fuzz.py KESTRIN KESTRIN_CLI SAMPLES OUT
"""
import json
import os
import re
import select
import shutil
import subprocess
import sys

kestrin, cli, samples, out = sys.argv[1:5]

shutil.rmtree(out, ignore_errors=True)
home = os.path.join(out, "home")
tmp = os.path.join(out, "tmp")
os.makedirs(home)
os.makedirs(tmp, mode=0o700)
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
           XDG_STATE_HOME=os.path.join(home, "state"), XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=tmp)


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


# The operations and their fields, as the command-line client documents them.
listed = json.loads(subprocess.run([cli, "operations"], env=env, capture_output=True, text=True,
                                   timeout=60).stdout)["operations"]
usage = subprocess.run([cli, "--help"], env=env, capture_output=True, text=True, timeout=60).stdout
fields = {}
for op in listed:
    line = next((l for l in usage.splitlines() if re.match(r"^  " + re.escape(op["cli"]) + r"( |$)", l)), "")
    names = {n.replace("-", "_") for n in re.findall(r"--([a-z][a-z0-9-]*)", line)}
    fields[op["id"]] = sorted(names)
if len(fields) < 20:
    fail(f"only {len(fields)} operations listed")

# JSON texts written as they are: some are no valid JSON numbers for a
# strict reader (1e400) and must be refused, not converted.
HOSTILE = [
    "-1", "4294967296", "18446744073709551616", "1e308", "-1e308", "1e400", "-1e400", "1e-320", "-0.0", "0.5",
    "true", "null", "[]", "{}", '""', '"\\u0000"', '"/nul\\u0000.pdf"', json.dumps("x" * 4000),
    "[" * 100 + "]" * 100, "[1e308,1e308]", "[-1,-1]", "[0,0,0,0]", '{"x":1e308,"y":-1e308}',
    '{"position":[1e308,0,0],"target":[0,1e308,0]}',
]

# Its standard error goes to a file: a pipe nobody reads would stall it.
errors = open(os.path.join(out, "stderr.txt"), "w+b")
viewer = subprocess.Popen([kestrin, "--agent-stdio"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=errors)


def error_text():
    errors.flush()
    errors.seek(0)
    return errors.read().decode(errors="replace")
sent = 0


def ask(line, timeout=120):
    """Sends one request line and returns the reply, parsed."""
    global sent
    sent += 1
    try:
        viewer.stdin.write(line.encode() + b"\n")
        viewer.stdin.flush()
    except BrokenPipeError:
        fail(f"the viewer went away before: {line[:300]}")
    ready, _, _ = select.select([viewer.stdout], [], [], timeout)
    if not ready:
        fail(f"no reply within {timeout} s to: {line[:300]}")
    reply = viewer.stdout.readline()
    if not reply:
        fail(f"the viewer ended (code {viewer.wait(60)}) on: {line[:300]}\n{error_text()[-4000:]}")
    try:
        value = json.loads(reply)
    except ValueError:
        fail(f"a reply that is no JSON: {reply[:300]!r}")
    if "result" not in value and "error" not in value:
        fail(f"a reply with neither result nor error: {reply[:300]!r}")
    return value


instance = ask('{"api":1,"command":{"op":"capabilities"}}')["instance"]


def request(op, members):
    body = ",".join([f'"op":"{op}"'] + [f'"{name}":{text}' for name, text in members])
    return f'{{"api":1,"instance":{json.dumps(instance)},"command":{{{body}}}}}'


def settle_open(path):
    ask(request("open", [("path", json.dumps(path))]))
    for _ in range(600):
        state = ask(request("state", []))
        status = json.dumps(state.get("result", {}))
        if '"loading"' not in status and '"reading"' not in status:
            return
        select.select([], [], [], 0.1)


def fuzz(phase):
    for op, names in fields.items():
        if op == "open":
            names = [n for n in names if n != "path"]
        for text in HOSTILE:
            for name in names:
                ask(request(op, [(name, text)]))
            if len(names) > 1:
                ask(request(op, [(name, text) for name in names]))
        ask(request(op, []))
    print(f"{phase}: {sent} requests answered")


fuzz("nothing open")
pdf = os.path.join(samples, "pdf", "wren-assembly-manual.pdf")
skp = os.path.join(samples, "skp", "Cube.skp")
for path in (pdf, skp):
    if os.path.isfile(path):
        settle_open(path)
        fuzz(os.path.basename(path))

# Still alive: it answers, and the end of input ends it normally.
ask('{"api":1,"command":{"op":"capabilities"}}')
viewer.stdin.close()
try:
    code = viewer.wait(120)
except subprocess.TimeoutExpired:
    viewer.kill()
    fail("the viewer did not end after its input closed")
err = error_text()
if code != 0 or "runtime error" in err or "Sanitizer" in err:
    fail(f"the viewer ended with code {code}:\n{err[-4000:]}")
print(f"{sent} requests answered; the viewer ended normally")
