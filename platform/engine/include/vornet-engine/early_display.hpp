#pragma once
// The window's X connection opened, and the graphics driver loaded for its
// screen, from the first moment of the process, before the window module and
// its libraries are loaded: the driver's load (its libraries mapped and
// relocated, its screen made) was the longest wait on the way to a first
// frame, and began only once the module had loaded. This part of the engine
// links neither Xlib nor GL (it loads them itself), so a program whose other
// paths need no window can start it.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vornet::engine {

// Whether the window's context is to come through GLX on X11: an X display
// is named and the user asked for neither another video driver nor EGL (read
// from the environment, before SDL starts).
bool glx_road_expected();

// Writes "Window system connection lost: the display server is gone" to
// standard error and ends the process at once with status 1 (no destructors:
// other threads may be inside Xlib or the driver).
[[noreturn]] void end_for_lost_display();

// A connection to the X server with the graphics driver loaded for its
// default screen: `display` is an Xlib `Display*` (null when the server could
// not be reached or its libraries could not be loaded).
struct EarlyDisplay {
  void* display = nullptr;
  std::chrono::steady_clock::time_point begun{};
  std::chrono::steady_clock::time_point loaded{};
};

// The connection being opened on a thread of its own. `display` is ready
// once the thread is done; the thread is waited for when the last copy goes.
struct EarlyDisplayLoad {
  std::shared_future<EarlyDisplay> display;
  std::shared_ptr<std::jthread> thread;
  bool valid() const { return display.valid(); }
};

// Begins opening the connection where the GLX road is expected (nothing
// otherwise). An I/O error handler that ends the process is installed before
// the connection is opened.
EarlyDisplayLoad open_display_early();

}  // namespace vornet::engine
