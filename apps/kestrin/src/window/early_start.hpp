#pragma once
// What the windowed viewer starts at the top of `main`, before its window
// module is loaded and the window system started: the settings the window
// gives its own process (which the libraries it loads read from the
// environment), the window's connection to the X server with the graphics
// driver loading for it, and, for a PDF on the command line, its helpers and
// the reading of the file, so that they run while the module loads.
#include <sys/types.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "cli.hpp"
#include "vornet-engine/early_display.hpp"

namespace vornet::window_module {

// The desktop's name for the viewer's windows (X11 reads it at start).
inline constexpr const char* kWindowClass = "org.kestrin.Kestrin";

// The PDF helpers started early, as plain numbers: the window module has a
// copy of the helper library of its own, which takes them on. They are
// started on a thread of their own (a start holds its caller until the
// program is executed, some milliseconds each), beside the module's loading:
// `helpers` has them once they are.
struct EarlyStart {
  struct Helper {
    pid_t pid = -1;
    int requests = -1;
    int replies = -1;
  };
  std::string program;
  std::vector<std::string> arguments;
  std::shared_future<std::vector<Helper>> helpers;
  engine::EarlyDisplayLoad display;
};

// Room the graphics driver's shader disk cache needs where it lies. Mesa
// sizes its cache's index file and maps it into memory: on a filesystem that
// cannot hold it (a full disk, a small tmpfs) the first write into the mapping
// kills the process with SIGBUS, in the first GL context, before the window
// shows.
inline constexpr std::uint64_t kDriverCacheRoom = 32ull << 20;

// With less room than that where the driver's cache lies, the driver's disk
// cache is turned off for this process (said once in the log), before any GL
// library loads; a choice the user made through the driver's variables stands.
void keep_driver_cache_fitting();

// The window's own environment (set only where the caller has not set it,
// and given to none of the programs the viewer starts), before any thread
// starts; a second call changes nothing:
// - the graphics driver's shader cache kept fitting (above);
// - the window class;
// - where the X input method keeps the compose table it compiled, a folder
//   of the viewer's cache (the input method compiles the table, a parse of a
//   large file, on every start without one, on the way to the first frame);
// - when no desktop bus can be found, that there is none: the window
//   system's start would otherwise fork a launcher to start one (and a
//   process forked while other threads run may find the memory allocator
//   locked by one of them, for good).
void set_window_environment();

// The window's own environment; the window's connection opened and the
// graphics driver loaded for it, on a thread of its own (where the window is
// to come through GLX); then, for a project that is a PDF: the PDF helpers
// the document will open with, started, and the file's reading begun.
EarlyStart start_early(const cli::LaunchOptions& options);

// Whether the command line's project reads as a PDF (its marker within its
// first kilobyte); false without one or when it cannot be read.
bool opens_a_pdf(const cli::LaunchOptions& options);

}  // namespace vornet::window_module
