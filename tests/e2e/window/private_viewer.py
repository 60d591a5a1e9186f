"""The viewer started on a file in a home of its own below OUT, its debug log
in OUT/stderr.txt, for checks that watch it from outside."""
import os
import shutil
import signal
import subprocess
import sys


class Viewer:
    def __init__(self, kestrin, path, out):
        shutil.rmtree(out, ignore_errors=True)
        self.home = os.path.join(out, "home")
        os.makedirs(self.home)
        os.makedirs(os.path.join(out, "tmp"), mode=0o700)
        home = self.home
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_STATE_HOME=home + "/state",
                   XDG_CACHE_HOME=home + "/cache", TMPDIR=out + "/tmp", VORNET_LOG="debug")
        self.log_path = os.path.join(out, "stderr.txt")
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen([kestrin, path], env=env, stdout=subprocess.DEVNULL, stderr=self._log)
        self.pid = self.process.pid

    def logged(self, text):
        with open(self.log_path, errors="replace") as f:
            return text in f.read()

    def running(self):
        return self.process.poll() is None

    def end(self):
        """Ends the viewer (if it still runs) as its window would be closed."""
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()


def threads(pid):
    """The process's thread ids (none once it is gone)."""
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def finish(failures):
    """Prints each failure and ends the check with its status."""
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


def view_helpers(pid):
    """The viewer's own PDF helpers (not the recent-file preview's, at nice 19)."""
    found = set()
    for tid in threads(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            try:
                with open(f"/proc/{child}/stat") as f:
                    text = f.read()
            except OSError:
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            nice = int(text[text.rindex(")") + 2:].split()[16])
            if name == "kestrin-pdf" and nice != 19:
                found.add(child)
    return found
