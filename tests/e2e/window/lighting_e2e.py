#!/usr/bin/env python3
"""Under Xvfb, through `kestrin-cli --connect`: the light of the 3D view as a
user sets it, on the test kit's building with a published place (Budapest,
north 12.5 degrees, UTC+1 with summer time).

- The sun of a study instant stands where an independent solar position
  computation (below) puts it, in true bearing and in the model's axes; solar
  noon puts it due south; summer time keeps the local clock time.
- The largest shadow quality, whose maps a driver may refuse, leaves the
  viewer running and drawing.
- Enhanced shading shows the finished picture: a gray backdrop stays about
  as bright as without it (the scene-referred target shown raw came out at
  less than half).
- In physical daylight (enhanced shading under the sky) a sun below the
  horizon lights the model from no side: its walls look the same wherever the
  sun stands, while a sun just above the horizon lights some of them.
- The edge smoothing the user chose reaches the view: with SMAA the model's
  outline gains intermediate colours that the same view without it lacks.

Every capture is kept under OUT/shots for a person to look at.
Usage: lighting_e2e.py KESTRIN KESTRIN_CLI WINDOW_KIT_BOOK OUT
"""
import json
import math
import os
import subprocess
import sys

from connect_client import Viewer, result, write_settings

kestrin, cli, kit_book, out = sys.argv[1:5]
viewer = Viewer(kestrin, cli, out, "shots")
home, shots = viewer.home, os.path.join(out, "shots")
fail, steps, state, change = viewer.fail, viewer.steps, viewer.state, viewer.change
VIEW = [900, 560]
# A view of the building from outside, a little above it.
ANGLES = [0.6, 0.35]
SETTINGS = {"quality": "manual", "shadows": "high", "enhanced_shading": False, "render_scale": "100",
            "texture_resolution": "full_source", "glass_reflections": False}


def capture(operation, name):
    return viewer.frame(operation, shots, name)


def pixel(frame, x, y):
    return tuple(frame[2][y][x * 4:x * 4 + 3])


def colours(frame, rect):
    """The distinct colours inside the view's rectangle."""
    left, top, w, h = (int(v) for v in rect)
    seen = set()
    for y in range(top, top + h):
        row = frame[2][y]
        for x in range(left, left + w):
            seen.add(bytes(row[x * 4:x * 4 + 3]))
    return len(seen)


def start(name, settings):
    write_settings(home, dict(settings, navigation_help={"automatic": False}))
    viewer.launch(book, log=f"stderr-{name}.txt")
    viewer.loaded()
    entries = result(steps("list")[-1])["entries"]
    models = [e["index"] for e in entries if e["kind"] == "model"]
    if len(models) != 1:
        fail(f"the book lists {entries}")
    change("activate", f'target={json.dumps({"kind": "model", "index": models[0]})}')
    viewer.shown(lambda s: s["view"] is not None and s["view"]["value"].get("kind") == "model")
    viewer.viewport(VIEW)


def look(angles=ANGLES):
    v = dict(state()["view"])
    v["value"] = {"kind": "model", "angles": angles, "distance": None, "diagonal_fov": None, "target": [0, 0, 0],
                  "zoom": 1.0}
    return change("view_set", f"view={json.dumps(v)}")


def alive():
    if viewer.process.poll() is not None:
        fail(f"the viewer ended ({viewer.process.returncode})")


def solar(unix, lat, lon):
    """Geometric solar azimuth (degrees from north, clockwise) and altitude:
    the low-precision solar coordinates of the Astronomical Almanac with the
    equation of time, independent of the viewer's own computation."""
    jd = unix / 86400.0 + 2440587.5
    t = (jd - 2451545.0) / 36525.0
    l0 = (280.46646 + t * (36000.76983 + 0.0003032 * t)) % 360
    m = math.radians(357.52911 + t * (35999.05029 - 0.0001537 * t))
    e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t)
    c = (math.sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) + math.sin(2 * m) * (0.019993 - 0.000101 * t)
         + math.sin(3 * m) * 0.000289)
    omega = math.radians(125.04 - 1934.136 * t)
    apparent = math.radians(l0 + c - 0.00569 - 0.00478 * math.sin(omega))
    eps0 = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60
    eps = math.radians(eps0 + 0.00256 * math.cos(omega))
    decl = math.asin(math.sin(eps) * math.sin(apparent))
    y = math.tan(eps / 2) ** 2
    l0r = math.radians(l0)
    eqt = 4 * math.degrees(y * math.sin(2 * l0r) - 2 * e * math.sin(m) + 4 * e * y * math.sin(m) * math.cos(2 * l0r)
                           - 0.5 * y * y * math.sin(4 * l0r) - 1.25 * e * e * math.sin(2 * m))
    solar_minutes = ((unix % 86400) / 60.0 + eqt + 4 * lon) % 1440
    hour_angle = math.radians(solar_minutes / 4 - 180)
    lat = math.radians(lat)
    cos_zenith = math.sin(lat) * math.sin(decl) + math.cos(lat) * math.cos(decl) * math.cos(hour_angle)
    altitude = 90 - math.degrees(math.acos(max(-1.0, min(1.0, cos_zenith))))
    azimuth = math.degrees(math.atan2(math.sin(hour_angle),
                                      math.cos(hour_angle) * math.sin(lat) - math.tan(decl) * math.cos(lat))) + 180
    return azimuth % 360, altitude


def angle_gap(a, b):
    return abs((a - b + 180) % 360 - 180)


book = os.path.join(out, "sited.bimx")
if subprocess.run([kit_book, "--sited", book]).returncode != 0:
    fail("sited book")

# --- The sun of study instants ----------------------------------------------
start("plain", dict(SETTINGS, edge_smoothing="off"))
site = state()["sunlight"]
if site["latitude"] != 47.5 or site["longitude"] != 19.04 or site["north_source_degrees"] != 12.5:
    fail(f"the published place: {site}")
# Summer and winter noons, a summer dawn below the horizon, an equinox
# morning, a winter night.
for instant in (1718964000, 1718935200, 1703160000, 1711962000, 1703116800):
    steps("sunlight", f"instant={instant}")
    s = state()
    sun, environment = s["sunlight"], s["environment"]
    azimuth, altitude = solar(instant, site["latitude"], site["longitude"])
    if sun["instant_utc"] != instant or not sun["geographic"]:
        fail(f"study at {instant}: {sun}")
    if angle_gap(sun["azimuth_true_degrees"], azimuth) > 0.05 or abs(sun["altitude_geometric_degrees"] - altitude) > 0.05:
        fail(f"sun at {instant}: {sun['azimuth_true_degrees']}, {sun['altitude_geometric_degrees']}; "
             f"computed {azimuth:.3f}, {altitude:.3f}")
    model_azimuth, model_altitude = environment["sun_degrees"]
    if angle_gap(model_azimuth, (site["north_source_degrees"] - azimuth) % 360) > 0.05 or \
            abs(model_altitude - altitude) > 0.05:
        fail(f"model sun at {instant}: {environment['sun_degrees']}; true azimuth {azimuth:.3f}")
# Solar noon of the study day: due south, at the day's highest altitude.
steps("sunlight", "noon=true")
sun = state()["sunlight"]
if angle_gap(sun["azimuth_true_degrees"], 180) > 0.2:
    fail(f"solar noon: {sun}")
noon_altitude = solar(sun["instant_utc"], site["latitude"], site["longitude"])[1]
for offset in (-600, 600):
    if solar(sun["instant_utc"] + offset, site["latitude"], site["longitude"])[1] > noon_altitude:
        fail(f"solar noon is not the day's highest sun: {sun}")
# Summer time off keeps the local clock time: the instant moves an hour on.
steps("sunlight", "instant=1718964000")
steps("sunlight", "summer_time=false")
sun = state()["sunlight"]
if sun["summer_time"] or sun["effective_offset_minutes"] != 60 or sun["instant_utc"] != 1718964000 + 3600:
    fail(f"summer time off: {sun}")
steps("sunlight", "summer_time=true")

# --- The picture without smoothing, then the largest shadows ------------------
rect = state()["viewport_rect_physical"]
plain = capture(look(), "plain")
plain_colours = colours(plain, rect)
operation = change("environment", "shadows=true", "quality=extreme")
alive()
if not state()["environment"]["shadows"]:
    fail("shadows are off after choosing the largest quality")
capture(look(), "extreme")
alive()
change("environment", "quality=high")

# --- Enhanced shading shows its finished picture -----------------------------
change("environment", "background=gray", "enhanced_shading=false")
left, top = int(rect[0]), int(rect[1])
corner = (left + 8, top + 8)  # the backdrop, away from the model and the view's controls
gray = pixel(capture(look(), "gray-plain"), *corner)
change("environment", "enhanced_shading=true")
enhanced = pixel(capture(look(), "gray-enhanced"), *corner)
if abs(enhanced[1] - gray[1]) > 25:
    fail(f"a gray backdrop under enhanced shading is {enhanced}, without it {gray}")

# --- Physical daylight with the sun below the horizon -------------------------
change("environment", "background=sky")
if not result(steps("diagnostics")[-1])["model_rendering"]["shading"]["physical_daylight"]:
    fail("no physical daylight under the sky with enhanced shading")
# Two patches of the building's outer walls, seen level from outside.
width, height = int(rect[2]), int(rect[3])
patches = [(left + width // 2 + int(width * f), top + height // 2) for f in (0.08, 0.2)]


def walls(name, sun):
    change("environment", f"sun={json.dumps(sun)}")
    frame = capture(look([0.6, 0.0]), name)
    values = []
    for x, y in patches:
        box = [pixel(frame, x + dx, y + dy)[1] for dx in range(-4, 5) for dy in range(-4, 5)]
        values.append(sum(box) / len(box))
    return values


below = [walls(f"below-{azimuth}", [azimuth, -6]) for azimuth in (0, 90, 180, 270)]
above = [walls(f"above-{azimuth}", [azimuth, 6]) for azimuth in (0, 90, 180, 270)]
for k in range(len(patches)):
    spread_below = max(v[k] for v in below) - min(v[k] for v in below)
    spread_above = max(v[k] for v in above) - min(v[k] for v in above)
    if spread_above < 20:
        fail(f"a sun just above the horizon lights no wall more than another: {above}")
    if spread_below > 6:
        fail(f"a sun below the horizon lights the walls from its side: {below}")
viewer.stop()

# --- SMAA as the edge smoothing ---------------------------------------------
start("smaa", dict(SETTINGS, edge_smoothing="smaa"))
shading = result(steps("diagnostics")[-1])["model_rendering"]["shading"]
if shading["antialiasing"] != "smaa":
    fail(f"edge smoothing SMAA is reported as {shading}")
smoothed = capture(look(), "smaa")
smoothed_colours = colours(smoothed, rect)
if smoothed_colours < plain_colours + 50:
    fail(f"SMAA shows {smoothed_colours} colours in the view, no smoothing {plain_colours}")
viewer.stop()
print("ok", json.dumps({"plain_colours": plain_colours, "smaa_colours": smoothed_colours, "gray": gray,
                        "gray_enhanced": enhanced}))
