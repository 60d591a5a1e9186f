"""Under Xvfb: an agent's path-traced still of a SketchUp model shows each
face in the colour the window draws it with. The model lays four tiles side
by side: one plain red, three textured (grey, green and tan bricks), each a
one-sided face with the default back material behind it. The agent moves the
tiles above the navigation help card, captures the window, renders a still
of half the viewport's size from the same view, and compares every tile's
mean colour in both pictures: the back material must not show through and
no tile may take another tile's texture.
Usage: still_faces_e2e.py KESTRIN KESTRIN_CLI SAMPLES OUT
Exit 0 done, 1 failure, 77 no samples or no window."""
import base64
import json
import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from connect_client import isolated_env, png_header, png_rows  # noqa: E402


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


class Agent:
    def __init__(self, argv, env, log):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env)
        self.next = 0

    def call(self, method, params, timeout=120):
        self.next += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.next, "method": method, "params": params})
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()
        end = time.time() + timeout
        while True:
            ready, _, _ = select.select([self.p.stdout], [], [], max(0.0, end - time.time()))
            if not ready:
                fail(f"no answer to {method} {json.dumps(params)[:200]}")
            reply = self.p.stdout.readline()
            if not reply:
                return None
            doc = json.loads(reply)
            if doc.get("id") == self.next:
                return doc

    def tool(self, name, arguments):
        doc = self.call("tools/call", {"name": name, "arguments": arguments})
        if doc is None:
            return None, None
        result = doc.get("result", {})
        images = [c["data"] for c in result.get("content", []) if c.get("type") == "image"]
        return result, images


def png(data):
    header = png_header(data)
    assert header is not None, "not a PNG"
    assert header[2:] == (8, 6), header
    w, h, rows = png_rows(data)
    return w, h, lambda x, y: tuple(rows[y][x * 4:x * 4 + 3])


def tiles(w, h, at, background):
    """Connected regions of pixels that differ from the background."""
    seen, out = set(), []
    for y in range(h):
        for x in range(w):
            if (x, y) in seen or max(abs(a - b) for a, b in zip(at(x, y), background)) <= 16:
                continue
            region, todo = [], [(x, y)]
            seen.add((x, y))
            while todo:
                cx, cy = todo.pop()
                region.append((cx, cy))
                for nx, ny in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                    if 0 <= nx < w and 0 <= ny < h and (nx, ny) not in seen and \
                            max(abs(a - b) for a, b in zip(at(nx, ny), background)) > 16:
                        seen.add((nx, ny))
                        todo.append((nx, ny))
            if len(region) >= 200:
                out.append(region)
    return out


def chroma(colours):
    """The mean colour's direction away from grey, as fractions of its brightness."""
    r, g, b = (sum(c[i] for c in colours) / len(colours) for i in range(3))
    mean = (r + g + b) / 3 or 1
    return ((r - mean) / mean, (g - mean) / mean, (b - mean) / mean)


def main():
    kestrin, cli, samples, out = sys.argv[1:5]
    model = os.path.join(samples, "skp", "MaterialTests.skp")
    if not os.path.isfile(model):
        print("skipped: no samples")
        return 77
    env, _, _ = isolated_env(out)
    log = open(os.path.join(out, "agent.txt"), "wb")
    agent = Agent([cli, "--connect", "--launch", "--viewer", kestrin, "mcp"], env, log)
    try:
        agent.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                  "clientInfo": {"name": "still-faces", "version": "1"}})
        result, _ = agent.tool("open_file", {"path": model})
        if result is None or result.get("isError"):
            fail(f"open: {json.dumps(result)[:400]}")
        if result["structuredContent"].get("backend") != "connected":
            # Under CI the harness's display is part of the check.
            if os.environ.get("CI") in ("true", "1"):
                fail("no window: the viewer could not reach the display the harness started")
            print("skipped: no window")
            return 77
        # Above the help card that opening a model shows in the viewport's middle.
        result, _ = agent.tool("run_operation", {"operation": "navigate",
                                                 "arguments": {"action": {"action": "pan", "value": [0, -0.35]}}})
        if result.get("isError"):
            fail(f"navigate: {json.dumps(result)[:400]}")
        operation = result["structuredContent"]["result"]["operation"]
        result, images = agent.tool("capture", {})
        if result.get("isError") or not images:
            fail(f"capture: {json.dumps(result)[:400]}")
        shot = base64.b64decode(images[0])
        open(os.path.join(out, "window.png"), "wb").write(shot)
        state = result["structuredContent"]["result"]["state"]
        left, top, width, height = (int(v) for v in state["viewport_rect_physical"])
        size = [width // 2, height // 2]
        result, _ = agent.tool("render_still", {"operation": operation, "options": {
            "size": size, "samples": 64, "max_bounces": 4, "denoise": False}})
        if result.get("isError"):
            fail(f"render_still: {json.dumps(result)[:400]}")
        job = result["structuredContent"]["result"]["job"]
        for _ in range(600):
            result, images = agent.tool("get_job", {"job": job, "image": True})
            status = (result.get("structuredContent") or {}).get("result", {}).get("status")
            if images:
                break
            if result.get("isError") or status in ("failed", "canceled"):
                fail(f"still: {json.dumps(result)[:400]}")
            time.sleep(0.5)
        else:
            fail("the still never finished")
        still = base64.b64decode(images[0])
        open(os.path.join(out, "still.png"), "wb").write(still)
    finally:
        agent.p.stdin.close()
        agent.p.wait(timeout=60)

    ww, wh, window = png(shot)
    sw, sh, at = png(still)
    if (sw, sh) != tuple(size):
        fail(f"the still is {sw} x {sh}, not {size}")
    found = tiles(sw, sh, at, at(0, 0))
    if len(found) != 4:
        fail(f"{len(found)} tiles in the still, not 4")
    report = []
    for region in found:
        # The window's pixels at the same places, where the window draws the tile too.
        drawn = [window(left + 2 * x + 1, top + 2 * y + 1) for x, y in region]
        background = window(left + 2, top + 2)
        drawn = [c for c in drawn if max(abs(a - b) for a, b in zip(c, background)) > 16]
        if len(drawn) < len(region) // 2:
            fail(f"a tile of the still is not where the window draws one ({len(drawn)} of {len(region)})")
        traced, shown = chroma([at(x, y) for x, y in region]), chroma(drawn)
        # Path tracing adds sky and bounced light, which pales a colour without
        # turning it: compare after the best paling or deepening of the window's.
        norm = sum(v * v for v in shown)
        scale = min(1.5, max(0.5, sum(a * b for a, b in zip(traced, shown)) / norm)) if norm > 0 else 1
        distance = sum((a - scale * b) ** 2 for a, b in zip(traced, shown)) ** 0.5
        report.append((round(distance, 3), [round(v, 3) for v in traced], [round(v, 3) for v in shown]))
    print("tiles (distance, still, window):", report)
    worst = max(r[0] for r in report)
    if worst > 0.06:
        fail(f"a tile's colour in the still is not the window's: {report}")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
