#pragma once
// Work made ahead (tiles for later views, the display cache's compressed
// copies of tiles already shown, disk warming) runs below the threads the
// user waits for: the calling thread takes nice value 10, a tenth of the
// share of a normal thread when the cores are all busy (the first page's
// rasterizer threads, another program's build). Not the idle class: these
// threads hold the content session's lock for a tile at a time, and a thread
// that runs only on time nobody else wants would keep a foreground batch
// waiting on that lock for as long as the machine stays busy. The threads
// that call it are the work's own and end with it (an unprivileged thread
// cannot come back up).
#include "vornet-base/below_the_user.hpp"

namespace vornet::render::sheets::tiles {

inline constexpr int kAheadNice = vornet::kNiceHoldingShared;

inline void run_below_the_user() { (void)vornet::run_current_thread_below_the_user(kAheadNice); }

}  // namespace vornet::render::sheets::tiles
