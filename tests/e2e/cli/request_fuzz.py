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

Then the same values go into the envelopes of `kestrin-cli mcp` serving that
viewer: as ids, methods, params, tool, prompt and resource names and tool
arguments, in batches, in lines that are no JSON and in a line over the size
limit. Every request must get exactly one JSON-RPC answer under its id as
written (null when it has none a reply can carry), nothing else may be
answered, and the server and its viewer must end when the agent closes
either pipe.

Usage: request_fuzz.py KESTRIN KESTRIN_CLI SAMPLES OUT
"""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import time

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
    """Opens the file and waits until the viewer shows it. The state always
    holds its "loading" member: the open is over when it is null (its text
    while the file is read)."""
    ask(request("open", [("path", json.dumps(path))]))
    for _ in range(1200):
        state = ask(request("state", [])).get("result", {})
        if state.get("loading") is None and state.get("home") is False:
            return
        select.select([], [], [], 0.1)
    fail(f"{path} was not shown within two minutes: {json.dumps(state)[:2000]}")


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


# --- The MCP server's envelopes ---------------------------------------------

CODES = {-32700, -32600, -32601, -32602, -32002}
MAX_MESSAGE = 64 * 1024 * 1024
decoder = json.JSONDecoder()


def raw_id(reply):
    """The reply's id as its text stands on the wire."""
    at = reply.find('"id":')
    if at < 0:
        return None
    _, end = decoder.raw_decode(reply, at + 5)
    return reply[at + 5:end]


def kind(text):
    """What a hostile text is as JSON: 'string', 'number', 'object' or 'other'."""
    value = json.loads(text)
    if isinstance(value, str):
        return "string"
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return "number"
    if isinstance(value, dict):
        return "object"
    return "other"


class Mcp:
    def __init__(self, revision):
        self.err = open(os.path.join(out, f"mcp-{revision}-stderr.txt"), "w+b")
        self.proc = subprocess.Popen([cli, "--headless", "--viewer", kestrin, "mcp"], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err)
        self.buffer = b""
        self.fences = 0
        self.revision = revision
        self.send(json.dumps({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                              "params": {"protocolVersion": revision, "capabilities": {},
                                         "clientInfo": {"name": "fuzz", "version": "1"}}}))
        hello = self.lines(1, 60)
        if len(hello) != 1 or json.loads(hello[0])["result"]["protocolVersion"] != revision:
            fail(f"no initialize answer: {hello}")

    def send(self, line):
        try:
            self.proc.stdin.write(line.encode() + b"\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            fail(f"kestrin-cli mcp went away before: {line[:300]}\n{self.stderr()}")

    def stderr(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read().decode(errors="replace")[-4000:]

    def line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def lines(self, count, timeout):
        deadline = time.monotonic() + timeout
        got = []
        while len(got) < count:
            line = self.line(deadline)
            if line is None:
                break
            got.append(line)
        return got

    def case(self, line, answers, timeout=120):
        """Sends one line; its answers, read up to a ping sent after it (and
        after the expected number of answers, which may come later)."""
        self.fences += 1
        fence = f'"fence-{self.fences}"'
        self.send(line)
        self.send(f'{{"jsonrpc":"2.0","id":{fence},"method":"ping"}}')
        deadline = time.monotonic() + timeout
        got = []
        fenced = False
        while not fenced or len(got) < answers:
            reply = self.line(deadline)
            if reply is None:
                fail(f"{len(got)} of {answers} answers (fence {'seen' if fenced else 'not seen'}) to: {line[:300]}"
                     f"\n{self.stderr()}")
            if raw_id(reply) == fence:
                fenced = True
            else:
                got.append(reply)
        if len(got) != answers:
            fail(f"{len(got)} answers, not {answers}, to: {line[:300]}: {[g[:300] for g in got]}")
        return got


def check(reply, line, want_id, codes=None):
    """One answer: JSON-RPC 2.0, the id as expected, a result or an error
    with one of the codes JSON-RPC and MCP give."""
    try:
        value = json.loads(reply)
    except ValueError:
        fail(f"an answer that is no JSON: {reply[:300]!r}")
    if not isinstance(value, dict) or value.get("jsonrpc") != "2.0" or ("result" in value) == ("error" in value):
        fail(f"not a JSON-RPC answer: {reply[:300]} to {line[:300]}")
    if raw_id(reply) != want_id:
        fail(f"answered under id {raw_id(reply)!r}, not {want_id!r}: {reply[:300]} to {line[:300]}")
    if "error" in value:
        code = value["error"].get("code")
        if code not in CODES or not isinstance(value["error"].get("message"), str):
            fail(f"error {code}: {reply[:300]} to {line[:300]}")
        if "json.exception" in value["error"]["message"]:
            fail(f"a JSON library's text: {reply[:300]}")
    if codes is not None:
        code = value["error"]["code"] if "error" in value else 0
        if code not in codes:
            fail(f"code {code}, not one of {sorted(codes)}: {reply[:300]} to {line[:300]}")
    return value


# Numbers our strict reader refuses: anywhere but in the id (which is never
# read as a number) they make the line unreadable.
UNREADABLE = {"1e400", "-1e400"}


def envelopes(mcp):
    counted = 0
    for k, text in enumerate(HOSTILE):
        what = kind(text)
        usable = what in ("string", "number")
        rid = text if usable else "null"
        bad = text in UNREADABLE

        def code(readable):
            return {-32700} if bad else readable

        forms = [
            # the id itself
            (f'{{"jsonrpc":"2.0","id":{text},"method":"ping"}}', rid, {0} if usable else {-32600}),
            # the method
            (f'{{"jsonrpc":"2.0","id":"m{k}","method":{text}}}', f'"m{k}"',
             code({-32601} if what == "string" else {-32600})),
            # the params
            (f'{{"jsonrpc":"2.0","id":"p{k}","method":"tools/list","params":{text}}}', f'"p{k}"',
             code({0} if what == "object" else {-32602})),
            # what the params name
            (f'{{"jsonrpc":"2.0","id":"t{k}","method":"tools/call","params":{{"name":{text}}}}}', f'"t{k}"',
             code({-32602})),
            (f'{{"jsonrpc":"2.0","id":"q{k}","method":"prompts/get","params":{{"name":{text}}}}}', f'"q{k}"',
             code({-32602})),
            (f'{{"jsonrpc":"2.0","id":"r{k}","method":"resources/read","params":{{"uri":{text}}}}}', f'"r{k}"',
             code({-32002} if what == "string" else {-32602})),
            # tool arguments (an unreadable call of a listed tool is the tool's error result)
            (f'{{"jsonrpc":"2.0","id":"a{k}","method":"tools/call","params":{{"name":"get_state","arguments":{text}}}}}',
             f'"a{k}"', {0} if bad or what == "object" or text == "null" else {-32602}),
            # a line cut short after the value
            (f'{{"jsonrpc":"2.0","id":"u{k}","method":"ping","params":{{"x":{text}', f'"u{k}"', {-32700}),
        ]
        for line, want, codes in forms:
            (reply,) = mcp.case(line, 1)
            check(reply, line, want, codes)
            counted += 1
        # The value as the whole message, alone and in a batch with a request
        # and a notification.
        for line in (text, f'[{{"jsonrpc":"2.0","id":"b{k}","method":"ping"}},{{"jsonrpc":"2.0","method":"n"}},{text}]'):
            if bad:
                (reply,) = mcp.case(line, 1)
                check(reply, line, "null", {-32700})
            elif line.startswith("["):
                batch(mcp, line)
            else:
                (reply,) = mcp.case(line, 1)
                check(reply, line, "null", {-32600})
            counted += 1
        # A notification and a response are answered by nobody, unless they
        # cannot be read at all.
        for line, want in ((f'{{"jsonrpc":"2.0","method":"notifications/x{k}","params":{{"v":{text}}}}}', "null"),
                           (f'{{"jsonrpc":"2.0","id":"z{k}","result":{{"v":{text}}}}}', f'"z{k}"')):
            if bad:
                (reply,) = mcp.case(line, 1)
                check(reply, line, want, {-32700})
            else:
                mcp.case(line, 0)
            counted += 1
    return counted


def batch(mcp, line):
    """A batch: one array of answers in the revision that has batches, one
    refusal in the others."""
    elements = json.loads(line)
    if not elements or mcp.revision not in ("2024-11-05", "2025-03-26"):
        (reply,) = mcp.case(line, 1)
        check(reply, line, "null", {-32600})
        return
    requests = [e for e in elements if not (isinstance(e, dict) and "id" not in e and isinstance(e.get("method"), str))]
    answers = mcp.case(line, 1 if requests else 0)
    if not requests:
        return
    replies = json.loads(answers[0])
    if not isinstance(replies, list) or len(replies) != len(requests):
        fail(f"{answers[0][:300]} to the batch {line[:300]}")


def too_long(mcp):
    head = '{"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"get_state","arguments":{"pad":"'
    line = head + "x" * (MAX_MESSAGE + 10 - len(head)) + '"}}}'
    (reply,) = mcp.case(line, 1)
    value = check(reply, "the line over the limit", '"big"', {-32700})
    if "64 MiB" not in value["error"]["message"]:
        fail(f"the limit is not named: {reply[:300]}")


def viewer_of(proc):
    children = []
    for task in os.listdir(f"/proc/{proc.pid}/task"):
        # A thread may end between the listing and the read.
        try:
            with open(f"/proc/{proc.pid}/task/{task}/children") as f:
                children += [int(p) for p in f.read().split()]
        except FileNotFoundError:
            pass
    return children


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def ends_with_its_viewer(mcp, close, ask_after):
    """The agent closes one of the pipes: the server ends, cleanly, and so
    does its windowless viewer."""
    children = viewer_of(mcp.proc)
    if close == "output":
        mcp.proc.stdout.close()
        if ask_after:
            mcp.send('{"jsonrpc":"2.0","id":"after","method":"tools/list"}')
    else:
        mcp.proc.stdin.close()
    try:
        code = mcp.proc.wait(30)
    except subprocess.TimeoutExpired:
        mcp.proc.kill()
        fail(f"kestrin-cli mcp kept running with its {close} closed")
    err = mcp.stderr()
    if code != 0 or "runtime error" in err or "Sanitizer" in err:
        fail(f"kestrin-cli mcp ended with code {code} after its {close} closed:\n{err}")
    for child in children:
        for _ in range(100):
            if gone(child):
                break
            time.sleep(0.1)
        else:
            fail(f"its viewer {child} kept running after the {close} closed")


for revision, close, ask_after in (("2025-11-25", "output", True), ("2025-03-26", "output", False),
                                   ("2025-06-18", "input", False)):
    mcp = Mcp(revision)
    answered = envelopes(mcp)
    too_long(mcp)
    (after,) = mcp.case('{"jsonrpc":"2.0","id":"still","method":"tools/call","params":{"name":"get_state"}}', 1)
    if check(after, "get_state", '"still"', {0})["result"]["isError"]:
        fail(f"get_state failed after the envelopes: {after[:300]}")
    ends_with_its_viewer(mcp, close, ask_after)
    print(f"mcp {revision}: {answered} envelopes answered; it ended with its viewer when its {close} closed")
