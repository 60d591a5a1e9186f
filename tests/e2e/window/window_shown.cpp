// The real window on a PDF page while its tiles come in: frames that change
// nothing on screen are held (neither painted nor swapped), and the window
// still shows every change. Opens the file, lets the sheet settle, zooms in
// with "+" through SDL's queue, lets the new tiles settle, rests the pointer
// on a button until its tooltip shows, moves it away (a change needing no new
// texture) and lets the window rest, wakes it once more with nothing changed
// (that frame is held), then reads what the X server shows of the window
// (`import`) and compares it with the frame the interface paints now. Prints
// one JSON line.
// Usage: window-shown FILE.pdf
// Exit 0 every check held, 1 a check failed, 77 no display, OpenGL 4.5 or import.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gui/texture_registry.hpp>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;
using namespace window_events;

namespace {

enum class Step : std::uint8_t { Opening, Settling, Zooming, Hovering, Resting, Idling, Comparing, Done };

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// A binary PPM (P6, maxval 255) as `import` writes it.
std::optional<Picture> read_ppm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned w = 0, h = 0, max = 0;
  if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255) return std::nullopt;
  in.get();
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  if (!in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()))) return std::nullopt;
  return p;
}

// Pixels of the window's screenshot whose colour differs by more than a
// rounding step from what the screen shows at the window's place.
std::uint64_t differing(const engine::Screenshot& shot, const Picture& screen, int left, int top) {
  std::uint64_t n = 0;
  for (std::uint32_t y = 0; y < shot.height; ++y)
    for (std::uint32_t x = 0; x < shot.width; ++x) {
      const long sx = long(x) + left, sy = long(y) + top;
      if (sx < 0 || sy < 0 || sx >= long(screen.width) || sy >= long(screen.height)) {
        ++n;
        continue;
      }
      const auto* a = &shot.rgba[(std::size_t(y) * shot.width + x) * 4];
      const auto* b = &screen.rgb[(std::size_t(sy) * screen.width + std::size_t(sx)) * 3];
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > 2) {
          ++n;
          break;
        }
    }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-shown FILE.pdf\n");
    return 2;
  }
  if (std::system("command -v import >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "skipped: no import (ImageMagick) to read the screen\n");
    return window_required() ? 1 : 77;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path capture = std::filesystem::path(tmp ? tmp : "/tmp") / "window-shown-screen.ppm";
  cli::LaunchOptions options;
  options.project = argv[1];
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0;
  float zoom = 0;
  std::uint64_t held_at_open = 0;
  std::uint64_t resting_textures = 0;
  int resting_checks = 0;
  window_drive::Timers timers("shown drive");
  auto fail = [&](engine::World& w, std::string why) {
    report["failure"] = std::move(why);
    step = Step::Done;
    w.res<engine::Redraw>().exit();
  };
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    engine::Waker waker = app.waker();
    engine::App* running = &app;
    auto start_timer = [&timers, waker](std::chrono::milliseconds after) { timers.start(waker, after); };
    app.add_system(engine::Schedule::Last, "window_shown::drive", [&, running, start_timer](engine::World& w) mutable {
      auto h = host::host_view(w);
      auto& redraw = w.res<engine::Redraw>();
      if (step == Step::Done) {
        redraw.exit();
        return;
      }
      if (!h.viewer) return;
      ++frames;
      auto& presenter = w.res<engine::Presenter>();
      const auto& state = h.app->state();
      const auto placed = host::sheet_placed_px(h);
      const bool shown = !state.home && state.reader.idle() && host::sheet_showing(h) && placed;
      // The frames this drive would ask for itself change nothing and would
      // be held: from the sheet's first frame on it asks for none until the
      // window rests, so the held frames counted are the window's own.
      switch (step) {
        case Step::Opening:
          if (shown) {
            step = Step::Settling;
            held_at_open = presenter.held();
            frames = 0;
          } else if (frames > 6000) {
            fail(w, "the sheet never showed");
          } else {
            redraw.request(std::chrono::milliseconds(30), "shown drive opens");
          }
          break;
        case Step::Settling:
        case Step::Zooming:
          if (host::sheet_settled(h) && h.app->state().reader.idle()) {
            if (step == Step::Settling) {
              report["frames_to_settle"] = frames;
              report["held_while_settling"] = presenter.held() - held_at_open;
              // A click on the sheet gives the canvas the keyboard; "+" zooms in.
              zoom = placed->width();
              push_click(static_cast<int>(placed->center().x), static_cast<int>(placed->center().y));
              push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, "+");
              step = Step::Zooming;
              frames = 0;
              held_at_open = presenter.held();
            } else if (placed->width() > zoom) {
              report["zoom"] = {zoom, placed->width()};
              report["held_while_zooming"] = presenter.held() - held_at_open;
              // The pointer comes to rest on a button, which lights up and
              // shows its tooltip.
              const auto button = std::ranges::find_if(h.access.nodes, [](const gui::AccessNode& n) {
                return n.info.role == gui::Role::Button && n.info.enabled && n.bounds.is_positive();
              });
              if (button != h.access.nodes.end()) {
                report["hovered"] = button->info.label;
                push_pointer(static_cast<int>(button->bounds.center().x), static_cast<int>(button->bounds.center().y));
              }
              step = Step::Hovering;
              start_timer(std::chrono::milliseconds(2000));
            }
          } else if (frames > 3000) {
            fail(w, "the sheet never settled");
          }
          break;
        case Step::Hovering: {
          const auto& log = running->wake_log();
          if (!timers.woke(log)) break;
          // Last, a change that needs no new texture (its glyphs are in the
          // atlas already): the pointer leaves, the tooltip and light go.
          push_pointer(static_cast<int>(placed->center().x), static_cast<int>(placed->center().y));
          step = Step::Resting;
          start_timer(std::chrono::milliseconds(2000));
          break;
        }
        case Step::Resting: {
          // Only this drive's latest timer moves on: the window may still
          // draw a frame of its own meanwhile, and then rests again.
          const auto& log = running->wake_log();
          if (!timers.woke(log)) break;
          // Tiles made ahead for the new view may still be arriving, each a
          // texture change that is painted: the window rests once its
          // textures stay as they are from one timer to the next.
          if (const std::uint64_t textures = h.registry->generation(); textures != resting_textures) {
            resting_textures = textures;
            if (++resting_checks > 60) {
              fail(w, "the window never came to rest");
              break;
            }
            start_timer(std::chrono::milliseconds(300));
            break;
          }
          // This frame, woken by the timer alone, changes nothing and must be
          // held; the next timer shows whether it was.
          held_at_open = presenter.held();
          step = Step::Idling;
          start_timer(std::chrono::milliseconds(300));
          break;
        }
        case Step::Idling: {
          const auto& log = running->wake_log();
          if (!timers.woke(log)) break;
          report["held_at_rest"] = presenter.held() - held_at_open;
          // Every frame before this one has been presented (painted or held):
          // the screen shows the last painted one.
          const std::string command = "import -silent -window root -depth 8 ppm:" + capture.string();
          if (std::system(command.c_str()) != 0) {
            fail(w, "import could not read the screen");
            break;
          }
          int left = 0, top = 0;
          if (SDL_Window* window = window_events::window()) SDL_GetWindowPosition(window, &left, &top);
          report["window_at"] = {left, top};
          report["presented"] = presenter.presented();
          report["held"] = presenter.held();
          step = Step::Comparing;
          // The frame the interface paints now (a screenshot is never held).
          presenter.request_screenshot(5, [&, left, top](std::uint64_t, std::expected<engine::Screenshot, std::string> shot) {
            step = Step::Done;
            if (!shot) {
              report["failure"] = "no screenshot: " + shot.error();
              return;
            }
            const auto screen = read_ppm(capture);
            if (!screen) {
              report["failure"] = "the screen capture could not be read";
              return;
            }
            report["differing_pixels"] = differing(*shot, *screen, left, top);
            if (const char* dump = std::getenv("WINDOW_SHOWN_DUMP")) {
              std::ofstream out(dump, std::ios::binary);
              out << "P6\n" << shot->width << " " << shot->height << "\n255\n";
              for (std::size_t i = 0; i < shot->rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&shot->rgba[i]), 3);
            }
            report["window_pixels"] = std::uint64_t{shot->width} * shot->height;
          });
          redraw.now("shown drive compares");
          break;
        }
        case Step::Comparing: redraw.request(std::chrono::milliseconds(30), "shown drive compares"); break;
        case Step::Done: break;
      }
    });
  };
  auto failed = run_window(options, hooks);
  timers.join();
  if (failed) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  bool ok = true;
  // A frame that changed nothing was held. Whether any fell while tiles came
  // in depends on how fast the tiles come (on a busy machine every frame may
  // bring one; with the first view drawn ahead the sheet settles in its first
  // frame), so the frame counted is the one a timer woke at rest.
  ok = ok && report.value("held_at_rest", std::uint64_t{0}) > 0;
  // The screen shows what the interface paints: no change was held back.
  const auto pixels = report.value("window_pixels", std::uint64_t{0});
  ok = ok && pixels > 0 && report.value("differing_pixels", pixels) * 1000 < pixels;
  return ok ? 0 : 1;
}
