#pragma once
// Work ahead of the user (warming, previews nobody waits for) runs below the
// threads the user waits for, at a higher nice value than theirs. Threads
// and processes the lowered thread starts inherit its value; a thread
// without privileges can never come back up, so only a thread that is the
// work's own (and ends with it) lowers itself.

namespace vornet {

// For work that takes locks the user's own work waits for (the content
// session's): a tenth of a normal thread's share when the cores are all busy,
// so a lock it holds is let go within a few slices. (The idle class would
// keep it, and whoever waits for its lock, off the processor for as long as
// the machine stays busy.)
inline constexpr int kNiceHoldingShared = 10;
// For work that shares nothing the user waits for (a preview read in a
// session of its own): it runs on the time nobody else wants, and still moves
// a little on a machine that is never idle. The PDF helpers such a thread
// starts are its own and stay at its value; those a thread at a value between
// starts may serve the user's view later and are started at the process's.
inline constexpr int kNiceAlone = 19;

// Raises the calling thread's nice value to `nice` (never lowers it); false
// when the system refused.
bool run_current_thread_below_the_user(int nice);

}  // namespace vornet
