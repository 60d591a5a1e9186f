#pragma once
// A process that only opens a 1280x800 window with a GL 4.5 core context,
// clears it once and presents that frame: the floor under any windowed start.
#include <functional>

namespace host_bench {

// Runs the window; `stage` is told when each stage ended ("program started",
// "video initialised", "window made", "context made", "first frame
// presented"). With HOST_BENCH_BARE_STAYS set, the window stays (up to 20 s)
// until it is told to close, so that it can be watched on the screen.
// Returns the process's exit code: 0 once the frame was presented.
int bare_window(const std::function<void(const char*)>& stage);

}  // namespace host_bench
