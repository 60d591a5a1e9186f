#pragma once
// The end of a module's run: the workers the session left running end before
// the program does.
namespace vornet::window_module {

// Waits a bounded time for the named worker threads still running (those
// whose owners cancelled them without waiting, as the frame never waits) to
// end: after the module returns, the program's exit destroys the globals
// such a worker may still be reading. Names those left in the log.
void let_workers_end();

}  // namespace vornet::window_module
