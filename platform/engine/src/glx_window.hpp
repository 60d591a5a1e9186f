#pragma once
// The window's GL context made through GLX directly on SDL's X11 window: SDL
// keeps the window and its events, and the context skips SDL's own GLX road
// (a throwaway window and context made current only to read the extension
// list, and a visual chosen twice). The graphics driver is loaded on a
// connection and thread of their own while SDL's video starts (most of that
// is the input method reading its compose table), and that connection draws
// to the window, so the driver's screen is made once. On a software
// rasteriser the first page came about 35 ms sooner; frames present as
// before (through shared memory).
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vornet-engine/early_display.hpp"

namespace vornet::engine::glx {

// Ends the process at once, with a line on standard error and exit status 1,
// when any connection to the X server is lost. Xlib's own handler calls
// exit(), which runs the process's destructors while the view's, the
// driver's and the workers' threads are still running (a use after free or a
// crash inside the driver instead of an ending). Installed before the first
// connection is opened.
void end_process_when_connection_lost();

// The driver's load takes over a connection opened before the window module
// loaded (its driver loading or loaded) instead of opening one of its own;
// nothing once the load has begun.
void take_early_display(const EarlyDisplayLoad& opened);

// Begins loading the graphics driver on a thread of its own (a connection of
// its own to the X server, GLX asked for its screen), and choosing the frame
// buffer the window's context draws to. At most once per process; nothing
// when no X display is named.
void begin_driver_load();

// The visual the window is to be made with (an X visual id), once the
// driver's load has ended; none when no double-buffered colour frame buffer
// without depth was found, or the load never began.
std::optional<unsigned long> chosen_visual();

// When the driver's load ended; none when it never began or found no display.
std::optional<std::chrono::steady_clock::time_point> driver_loaded();

// Whether the driver's load began and has not ended yet (never waits).
bool driver_loading();

// When the driver's load began (on the early connection's thread when it was
// taken over); none when the load did not end with a display.
std::optional<std::chrono::steady_clock::time_point> driver_load_begun();

// Ends the driver's own connection unless the window's context took it.
void end_driver_load();

class Context {
 public:
  // A GL 4.5 core context (reporting its loss where the driver allows) on the
  // X11 window `window` of `display`, made current; the error text when not.
  // Drawn through the driver's own connection when its load began.
  static std::expected<std::unique_ptr<Context>, std::string> make(void* display, unsigned long window);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  void swap();

 private:
  Context() = default;
  static std::expected<std::unique_ptr<Context>, std::string> make_on(void* display, unsigned long window);
  void* display_ = nullptr;
  bool own_display_ = false;  // the connection is the context's own, closed with it
  unsigned long window_ = 0;
  void* context_ = nullptr;
};

}  // namespace vornet::engine::glx
