#pragma once
// The graphics driver's load ahead of the window. On X11 the window's GL
// context is made through GLX on a display connection of its own, whose
// first GLX question loads the driver (a large library relocated, and its
// screen made): some tens of milliseconds, the longest step of the window's
// start. A program can begin that at its very start, on a connection it
// opens itself, and hand the connection over here: the window's context then
// draws through it, and nothing loads the driver a second time.
//
// Header only, without Xlib or SDL, so that a program that loads the window
// later, as a module, can tell whether to begin.
#include <cstdlib>
#include <future>
#include <string_view>

namespace vornet::engine::glx {

// Whether the window's context is to come through GLX on X11: a display is
// named, and the user asked for neither another video driver nor EGL (read
// from the environment, before SDL starts).
inline bool road_expected() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  if (const char* driver = std::getenv("SDL_VIDEODRIVER");
      driver != nullptr && *driver != '\0' && !std::string_view(driver).starts_with("x11"))
    return false;
  const char* egl = std::getenv("SDL_VIDEO_X11_FORCE_EGL");
  if (egl == nullptr) return true;
  const std::string_view v(egl);
  return v.empty() || v == "0" || v == "false" || v == "FALSE" || v == "False";
}

// Hands over an X display connection (an Xlib `Display*`, or null when none
// could be opened) on which a first GLX question was asked, once it has been:
// the window's context draws through it instead of a connection of its own.
// Xlib must have been made safe for threads before the connection opened.
// Given before the window system starts; a second call is ignored.
void draw_through(std::shared_future<void*> display);

}  // namespace vornet::engine::glx
