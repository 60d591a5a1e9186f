// Drives the real window through SDL's own event queue, as the desktop would:
// once FILE is shown it optionally presses F11 twice (full screen and back),
// resizes the window, drops SECOND on it as a dropped file and waits for it to
// open, then presses Ctrl+Q. Prints one JSON line with the window's size at
// the first frame, the size the interface laid out and the X server's size of
// the window after each F11, what opened and whether the viewer closed by the
// key.
// With --shrink the X server is asked to make the window smaller, as a user
// could with no window manager to hold it to its minimum size.
// Usage: window-drive FILE [--fullscreen-twice] [--shrink W H] [--resize W H] [--drop SECOND]
// Exit 0 closed by Ctrl+Q after every step, 1 failure, 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gui/context.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
// Last: Xlib's macros (Status, None, Bool) would rename what the headers above declare.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

using namespace vornet;

namespace {

enum class Step : std::uint8_t { Opening, FullScreen, Shrinking, Resizing, Dropping, Quitting, Done };

void window_drive_key(SDL_Keycode sym, SDL_Scancode code, bool down, Uint16 mods) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mods;
  if (SDL_Window* window = window_events::window()) e.key.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&e);
}

void window_drive_drop(const std::string& path) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(path.c_str());  // the loop frees it, as it frees the desktop's
  if (SDL_Window* window = window_events::window()) e.drop.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&e);
}

// The window's size as the X server has it, whatever SDL believes.
drive_json::Json window_drive_server_size();

// The X11 display and window of the drive's window, if it is one.
std::optional<std::pair<Display*, ::Window>> window_drive_x11() {
  SDL_Window* window = window_events::window();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  return std::pair{info.info.x11.display, info.info.x11.window};
}

drive_json::Json window_drive_server_size() {
  auto x = window_drive_x11();
  XWindowAttributes attributes{};
  if (!x || XGetWindowAttributes(x->first, x->second, &attributes) == 0) return nullptr;
  return {attributes.width, attributes.height};
}

// Black pixels in the top and bottom 8 rows of what the X server shows of
// the window: its toolbar and status bar, which are never black.
drive_json::Json window_drive_black_edges() {
  auto x = window_drive_x11();
  XWindowAttributes a{};
  if (!x || XGetWindowAttributes(x->first, x->second, &a) == 0) return nullptr;
  XImage* image = XGetImage(x->first, x->second, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return nullptr;
  long black = 0;
  for (int y = 0; y < a.height; ++y) {
    if (y >= 8 && y < a.height - 8) continue;
    for (int x0 = 0; x0 < a.width; ++x0)
      if ((XGetPixel(image, x0, y) & 0xffffff) == 0) ++black;
  }
  XDestroyImage(image);
  return black;
}

// The size the interface laid out this frame, in physical pixels.
drive_json::Json window_drive_layout(host::HostView& h, engine::WindowControl& window) {
  if (!h.context) return nullptr;
  const gui::Vec2 size = h.context->screen_rect().size();
  const float ppp = window.scale() > 0 ? window.scale() : 1.0f;
  return {static_cast<int>(std::lround(size.x * ppp)), static_cast<int>(std::lround(size.y * ppp))};
}

// The file the reader shows now, by its recent entry (newest first).
std::string window_drive_newest(const app::application::State& state) {
  const auto& entries = state.recents.entries();
  return entries.empty() ? std::string() : std::string(entries.front());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-drive FILE [--fullscreen-twice] [--shrink W H] [--resize W H] [--drop SECOND]\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;
  std::optional<std::string> drop;
  bool fullscreen_twice = false;
  std::optional<std::pair<unsigned, unsigned>> shrink;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fullscreen-twice") == 0) {
      fullscreen_twice = true;
    } else if (std::strcmp(argv[i], "--shrink") == 0 && i + 2 < argc) {
      shrink = {static_cast<unsigned>(std::stoul(argv[i + 1])), static_cast<unsigned>(std::stoul(argv[i + 2]))};
      i += 2;
    } else if (std::strcmp(argv[i], "--resize") == 0 && i + 2 < argc) {
      resize = {static_cast<std::uint32_t>(std::stoul(argv[i + 1])), static_cast<std::uint32_t>(std::stoul(argv[i + 2]))};
      i += 2;
    } else if (std::strcmp(argv[i], "--drop") == 0 && i + 1 < argc) {
      drop = std::filesystem::absolute(argv[++i]).string();
    } else {
      std::fprintf(stderr, "window-drive: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0;
  bool first = true;
  // The step after `done`, started: each optional step in the order of Step.
  auto next = [&](Step done, engine::WindowControl& window) {
    Step n = done;
    do n = Step(int(n) + 1);
    while ((n == Step::FullScreen && !fullscreen_twice) || (n == Step::Shrinking && !shrink) ||
           (n == Step::Resizing && !resize) || (n == Step::Dropping && !drop));
    if (n == Step::Resizing) window.set_size(resize->first, resize->second);
    if (n == Step::Dropping) window_drive_drop(*drop);
    return n;
  };
  auto fail = [&](engine::World& w, std::string why) {
    report["failure"] = std::move(why);
    step = Step::Done;
    w.res<engine::Redraw>().exit();
  };
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_drive::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      auto& window = *engine::window_control(w);
      if (first) {
        auto [pw, ph] = window.pixel_size();
        report["first_size"] = {pw, ph};
        first = false;
      }
      if (!h.viewer || step == Step::Done) return;
      if (step != Step::Quitting) w.res<engine::Redraw>().request(std::chrono::milliseconds(30), "drive");
      ++frames;
      const auto& state = h.app->state();
      const bool shown = !state.home && state.reader.idle() && state.reader.project().has_value();
      switch (step) {
        case Step::Opening:
          if (shown) {
            report["opened"] = window_drive_newest(state);
            step = next(step, window);
            frames = 0;
          } else if (frames > 6000) {
            fail(w, "the file never opened");
          }
          break;
        case Step::FullScreen:
          // F11 into full screen, then F11 back, each given 20 frames to settle.
          if (frames == 1 || frames == 21) {
            window_drive_key(SDLK_F11, SDL_SCANCODE_F11, true, KMOD_NONE);
            window_drive_key(SDLK_F11, SDL_SCANCODE_F11, false, KMOD_NONE);
          } else if (frames == 20 || frames == 40) {
            const char* phase = frames == 20 ? "fullscreen" : "windowed";
            report[phase] = {{"layout", window_drive_layout(h, window)}, {"server", window_drive_server_size()},
                             {"flag", host::fullscreen(h)}};
            if (frames == 40) step = next(step, window), frames = 0;
          }
          break;
        case Step::Shrinking:
          // Smaller than the window may be, behind SDL's back; 40 frames later
          // the window has its size back and shows all of its interface.
          if (frames == 1) {
            // From a connection of its own, as another program (or a window
            // manager) would resize it.
            if (auto x = window_drive_x11())
              if (Display* other = XOpenDisplay(nullptr)) {
                XResizeWindow(other, x->second, shrink->first, shrink->second);
                XCloseDisplay(other);
              }
          } else if (frames == 40) {
            report["shrunk"] = {{"layout", window_drive_layout(h, window)},
                                {"server", window_drive_server_size()},
                                {"black_edges", window_drive_black_edges()}};
            step = next(step, window), frames = 0;
          }
          break;
        case Step::Resizing:
          if (frames < 20) break;
          {
            auto [pw, ph] = window.pixel_size();
            report["resized"] = {pw, ph};
          }
          step = next(step, window), frames = 0;
          break;
        case Step::Dropping:
          if (frames > 2 && shown && window_drive_newest(state) != report["opened"].get<std::string>()) {
            report["dropped"] = window_drive_newest(state);
            step = Step::Quitting;
            frames = 0;
          } else if (frames > 6000) {
            fail(w, "the dropped file never opened");
          }
          break;
        case Step::Quitting:
          if (frames == 1) {
            // Ctrl+Q as the keyboard sends it: the modifier, the key, both released.
            window_drive_key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
            window_drive_key(SDLK_q, SDL_SCANCODE_Q, true, KMOD_LCTRL);
            window_drive_key(SDLK_q, SDL_SCANCODE_Q, false, KMOD_LCTRL);
            window_drive_key(SDLK_LCTRL, SDL_SCANCODE_LCTRL, false, KMOD_NONE);
            w.res<engine::Redraw>().now("drive keys");
          } else if (frames > 200) {
            fail(w, "Ctrl+Q did not close the window");
          }
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  report["closed_by_key"] = step == Step::Quitting;
  std::printf("%s\n", report.dump().c_str());
  return step == Step::Quitting && !report.contains("failure") ? 0 : 1;
}
