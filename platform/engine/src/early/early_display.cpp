#include "vornet-engine/early_display.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vornet::engine {

namespace {

bool truthy(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  return !(v.empty() || v == "0" || v == "false" || v == "FALSE" || v == "False");
}

int lost_connection(Display*) { end_for_lost_display(); }

template <typename F>
F symbol(void* library, const char* name) {
  return library != nullptr ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

// The libraries stay loaded for the process's life: the window module links
// the same ones and finds them here, with the driver inside.
EarlyDisplay open_and_load() {
  EarlyDisplay out;
  out.begun = std::chrono::steady_clock::now();
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  const auto init_threads = symbol<Status (*)()>(xlib, "XInitThreads");
  const auto on_io_error = symbol<XIOErrorHandler (*)(XIOErrorHandler)>(xlib, "XSetIOErrorHandler");
  const auto open = symbol<Display* (*)(const char*)>(xlib, "XOpenDisplay");
  const auto screen = symbol<int (*)(Display*)>(xlib, "XDefaultScreen");
  if (init_threads == nullptr || on_io_error == nullptr || open == nullptr || screen == nullptr) return out;
  // Xlib is made safe for threads before any thread uses it.
  init_threads();
  on_io_error(lost_connection);
  Display* display = open(nullptr);
  if (display == nullptr) return out;
  out.display = display;
  // The first GLX question of a screen loads its driver.
  void* gl = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (const auto ask = symbol<const char* (*)(Display*, int)>(gl, "glXQueryExtensionsString"))
    (void)ask(display, screen(display));
  out.loaded = std::chrono::steady_clock::now();
  return out;
}

}  // namespace

bool glx_road_expected() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"); driver != nullptr && *driver != '\0' &&
                                                           !std::string_view(driver).starts_with("x11"))
    return false;
  return !truthy(std::getenv("SDL_VIDEO_X11_FORCE_EGL"));
}

void end_for_lost_display() {
  static constexpr char kText[] = "Window system connection lost: the display server is gone\n";
  // Nothing but the write: other threads may hold any lock of the process.
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kText, sizeof kText - 1);
  _exit(1);
}

EarlyDisplayLoad open_display_early() {
  EarlyDisplayLoad load;
  if (!glx_road_expected()) return load;
  auto task = std::make_shared<std::packaged_task<EarlyDisplay()>>(open_and_load);
  load.display = task->get_future().share();
  try {
    load.thread = std::make_shared<std::jthread>([task] { (*task)(); });
  } catch (const std::system_error&) {
    (*task)();  // no thread: opened here
  }
  return load;
}

}  // namespace vornet::engine
