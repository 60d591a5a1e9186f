"""What the window tests that drive the real viewer as a client of
`kestrin-cli --connect` share: a private home for the programs, the viewer
started with agent access, `run` steps and their JSON lines, changes that
must settle, captures of an operation and the pixel rows of a PNG.

Imported by the test scripts beside it; it runs nothing on its own."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

from still_png import rows_of

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# What the viewer answers to a capture of an operation that is no longer the
# current settled one.
NOT_SETTLED = "Capture requires a current settled operation"


def isolated_env(out, *folders):
    """Empties OUT and makes under it the home, XDG homes and TMPDIR the
    programs run with, and OUT/FOLDER for each of `folders`; the environment
    with the home and temporary folders."""
    shutil.rmtree(out, ignore_errors=True)
    home = os.path.join(out, "home")
    tmp = os.path.join(out, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    os.chmod(tmp, 0o700)
    for folder in folders:
        os.makedirs(os.path.join(out, folder))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=tmp)
    return env, home, tmp


def write_settings(home, data):
    """Stores `data` as the user's settings under HOME; the file's path."""
    path = os.path.join(home, "config", "vornet", "settings.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"store": "settings", "schema_version": 1, "data": data}, f)
    return path


def result(line):
    return line["result"]["result"]


def record(line):
    """The operation record a change waited for."""
    # A refused change has no result; its error may carry the record.
    error = line.get("error") if isinstance(line.get("error"), dict) else {}
    wait = (line.get("result") or {}).get("wait") or error.get("wait")
    if not wait:
        return None
    if "result" in wait:
        return wait["result"]
    # A wait that ended in an error reports the record as last known.
    return (wait.get("last_known") or {}).get("result")


def png_header(data):
    """A PNG's (width, height, bit depth, colour type); None for data that is
    no PNG."""
    if data[:8] != PNG_SIGNATURE:
        return None
    return struct.unpack(">IIBB", data[16:26])


def png_rows(data):
    """An 8-bit RGBA PNG as (width, height, rows), each row its pixels' bytes."""
    width, height = struct.unpack(">II", data[16:24])
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    return width, height, rows_of(idat, width, height)


class Viewer:
    """The viewer under test, in a private home under OUT, and the
    `kestrin-cli --connect` calls made on it. `fail` ends the test and the
    viewer with it."""

    def __init__(self, kestrin, cli, out, *folders):
        self.kestrin, self.cli, self.out = kestrin, cli, out
        self.env, self.home, self.tmp = isolated_env(out, *folders)
        self.record_path = os.path.join(self.tmp, "kestrin", "agent-endpoint.json")
        self.process = None

    def fail(self, text):
        print("FAIL:", text)
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(60)
        sys.exit(1)

    def launch(self, *args, log):
        """Starts the viewer with agent access on `args`, its standard error
        in OUT/LOG, and waits for its discovery record."""
        self.process = subprocess.Popen([self.kestrin, "--agent-access", *args], env=self.env,
                                        stderr=open(os.path.join(self.out, log), "w"))
        for _ in range(600):
            if os.path.exists(self.record_path):
                return
            time.sleep(0.1)
        self.fail("no discovery record")

    def stop(self, log=None):
        """Closes the viewer as the desktop does; it must exit cleanly. A
        failure shows OUT/LOG when given."""
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(120) != 0:
            detail = f": {open(os.path.join(self.out, log)).read()}" if log else ""
            self.fail(f"close exit {self.process.returncode}{detail}")

    def steps(self, *args, expect_ok=True):
        """One `kestrin-cli --connect run` with its JSON lines."""
        done = subprocess.run([self.cli, "--connect", "run", *args], env=self.env, capture_output=True, text=True,
                              timeout=600)
        lines = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
        if expect_ok and (done.returncode != 0 or not lines or not all(line.get("ok") for line in lines)):
            self.fail(f"run {' '.join(args)}: {done.stdout} {done.stderr}")
        return lines

    def state(self):
        return result(self.steps("state")[-1])

    def change(self, *args):
        """A change that must settle; its operation id."""
        line = self.steps(*args)[-1]
        r = record(line)
        if not r or r["status"] != "settled":
            self.fail(f"{args[0]} did not settle: {line}")
        return r["operation"]

    def viewport(self, size, tries=4):
        """Resizes the window so that the content view measures `size`
        physical pixels; its operation id. The window system has 2 s to
        realize a size, which a machine loaded by other work can miss: a size
        it did not realize is asked for again before that counts as a
        failure."""
        for _ in range(tries):
            line = self.steps("viewport", f"size={json.dumps(size)}", expect_ok=False)[-1]
            r = record(line)
            if r and r["status"] == "settled":
                return r["operation"]
            if not r or "did not realize requested viewport" not in str(r.get("detail")):
                self.fail(f"viewport {size} did not settle: {line}")
            print(f"viewport {size} not realized in time, asked again: {r['detail']}")
        self.fail(f"viewport {size} was never realized: {line}")

    def loaded(self, tries=120):
        """Waits, half a second a try, until nothing loads."""
        for _ in range(tries):
            if self.state()["loading"] is None:
                return
            time.sleep(0.5)

    def shown(self, ready=lambda s: s["view"] is not None):
        """The state once a view `ready` accepts is shown and nothing loads;
        a failure after five minutes."""
        for _ in range(300):
            s = self.state()
            if ready(s) and s["loading"] is None:
                return s
            time.sleep(1)
        self.fail(f"the model never showed: {s}")

    def capture(self, operation, root, name):
        """One `kestrin-cli --connect capture` of the operation into the
        bundle ROOT/NAME; the finished process."""
        return subprocess.run([self.cli, "--connect", "capture", "--operation", str(operation), "--artifact-root",
                               root, "--output", name], env=self.env, capture_output=True, text=True, timeout=300)

    def frame(self, operation, root, name):
        """The window's frame of a settled operation as (width, height, rows);
        a capture refused while something on screen still moves is retried
        after a fresh settled change that leaves the view as it is."""
        for _ in range(5):
            done = self.capture(operation, root, name)
            if done.returncode == 0:
                return png_rows(open(os.path.join(root, name, "frame.png"), "rb").read())
            if NOT_SETTLED not in done.stdout + done.stderr:
                self.fail(f"capture {name}: {done.stdout} {done.stderr}")
            time.sleep(1)
            operation = self.change("view_set", f"view={json.dumps(self.state()['view'])}")
        self.fail(f"capture {name}: never settled")
