#pragma once
// The 3D view of two SketchUp samples as a user meets it, each figure beside
// its yardstick measured in the same run, in turns: a whole tiny house
// (opentinyhome-nano.skp, about 66,000 placed triangles) and Cube.skp.
// - Orbit: frames per second of a drag over the view at the automatic
//   quality in a 1280 x 800 window (this program run with --orbit, a
//   process of its own per round), with the passes the device timed.
// - First view: from the process's start to the model first shown and to
//   the settled screen, watched on the X screen, with the driver's shader
//   cache empty (cold) and as the first run left it (warm); beside a bare
//   SDL + GL window started as its own process and `kestrin --list`.
// - Rest: the processor time of the viewer 20 s after its view settled,
//   with the sun's shadows on (high) and off.
// HOST_BENCH_BEFORE=PATH/bin/kestrin measures another build's viewer's first
// views and rest in the same turns. Prints medians over the rounds and the
// goals they meet or miss. HOST_BENCH_FIRST_VIEW_ONLY=1 measures the first
// views and their yardsticks alone.
#include <string>

namespace host_bench {

// `self`: this program; `scratch`: the home the viewers run in (the XDG
// folders point there); `rounds`: turns per figure.
void models(const std::string& self, const std::string& scratch, int rounds);

// The test kit's SketchUp model of 164 materials, 82 of them textured,
// written to `scratch`: the time from the viewer's start to its line saying
// the model is read (--json-events), cold and warm, beside the bare window
// (and HOST_BENCH_BEFORE's viewer), over `rounds` turns.
void textured(const std::string& self, const std::string& scratch, int rounds);

}  // namespace host_bench
