// The real window with a PDF page shown at one display pixel per sheet pixel,
// so that its text covers the canvas: the settings dialog and then the export
// dialog are opened through SDL's own event queue (the main menu's entries
// clicked), and a frame drawn after the window had 2 s to rest with each open
// still shows the page's ink beside the dialog, dimmed, where it showed before.
// Usage: window-dialog-sheet FILE.pdf
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gui/context.hpp>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

enum class Step : std::uint8_t { Opening, Settling, Zoomed, Menu, Entry, Resting, Closing, Done };

// The dialogs opened in turn: the menu entries that lead to each, and its area.
struct Dialog {
  const char* name;
  std::vector<const char*> entries;
  const char* area;
};
const Dialog kDialogs[] = {{"settings", {"Settings\u2026"}, "settings-dialog"},
                           {"export", {"Project", "Export\u2026"}, "sheet-export-selector"}};

using window_drive::click;
using window_drive::node;

gui::Rect scaled(const gui::Rect& r, float s) { return {{r.min.x * s, r.min.y * s}, {r.max.x * s, r.max.y * s}}; }

// Pixels of `region` outside every rectangle of `left_out` that are ink, dimmed
// or not: each channel below 110 (paper under the dialogs' dimming stays far
// above that).
std::uint64_t ink(const engine::Screenshot& shot, const gui::Rect& region, const std::vector<gui::Rect>& left_out) {
  const auto x0 = std::clamp<long>(std::lround(region.min.x), 0, long(shot.width));
  const auto x1 = std::clamp<long>(std::lround(region.max.x), 0, long(shot.width));
  const auto y0 = std::clamp<long>(std::lround(region.min.y), 0, long(shot.height));
  const auto y1 = std::clamp<long>(std::lround(region.max.y), 0, long(shot.height));
  std::uint64_t count = 0;
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) {
      const gui::Vec2 p{float(x) + 0.5f, float(y) + 0.5f};
      if (std::any_of(left_out.begin(), left_out.end(), [&](const gui::Rect& r) { return r.contains(p); })) continue;
      const auto* px = &shot.rgba[(std::size_t(y) * shot.width + std::size_t(x)) * 4];
      if (std::max({px[0], px[1], px[2]}) < 110) ++count;
    }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = file_launch(argc, argv, "window-dialog-sheet FILE.pdf");
  if (!options) return options.error();
  drive_json::Json report;
  bool failed = false;
  Step step = Step::Opening;
  std::size_t dialog = 0, entry = 0;
  int frames = 0, shots_pending = 0;
  Clock::time_point since = Clock::now();
  // Frames are asked for by each step: the rest with a dialog open wants none.
  window_drive::Drive<Step> drive{"window_dialog_sheet::drive", "dialog drive", since, report, failed, step, false};
  // The page's place on screen with the regions whose ink is not the page's.
  gui::Rect page;
  std::vector<gui::Rect> left_out;
  std::optional<engine::Screenshot> before;  // the page before any dialog opened
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    window_drive::add_drive(app, drive, [&](engine::World& w, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail& fail) {
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const auto& state = h.app->state();
      const auto placed = host::sheet_placed_px(h);
      // Takes the next frame's picture; `check` gets it.
      auto shoot = [&](std::function<void(const engine::Screenshot&)> check) {
        ++shots_pending;
        w.res<engine::Presenter>().request_screenshot(
            21, [&, check](std::uint64_t, std::expected<engine::Screenshot, std::string> shot) {
              --shots_pending;
              if (!shot) {
                report["screenshot"] = shot.error();
                failed = true;
                return;
              }
              check(*shot);
            });
        redraw.now("dialog drive screenshot");
      };
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && host::sheet_showing(h) && placed && host::sheet_settled(h)) {
            // The canvas takes the keyboard, then 1 shows one display pixel per sheet pixel.
            click(scaled(*placed, 1.0f / ppp).center(), ppp);
            window_events::push_key(SDLK_1, SDL_SCANCODE_1, "1");
            step = Step::Settling;
            frames = 0;
          }
          redraw.request(std::chrono::milliseconds(50), "dialog drive");
          break;
        case Step::Settling:
          if (frames > 10 && !state.sheet_view.fitted && host::sheet_settled(h) && !host::pending_work(h)) {
            page = *placed;
            const gui::Rect content = scaled(host::content_area(h), ppp);
            page = {{std::max(page.min.x, content.min.x), std::max(page.min.y, content.min.y)},
                    {std::min(page.max.x, content.max.x), std::min(page.max.y, content.max.y)}};
            left_out.clear();
            if (auto bar = h.context->area_rect(gui::Id::from("floating-navigation")))
              left_out.push_back(scaled(*bar, ppp));
            step = Step::Zoomed;
            shoot([&](const engine::Screenshot& shot) { before = shot; });
          } else {
            redraw.request(std::chrono::milliseconds(50), "dialog drive");
          }
          break;
        case Step::Zoomed:
          if (shots_pending > 0) {
            redraw.request(std::chrono::milliseconds(30), "dialog drive");
            break;
          }
          if (!before) return fail("no picture of the page before the dialogs");
          if (const auto* menu = node(h.access, "Menu")) {
            click(menu->bounds.center(), ppp);
            step = Step::Menu;
            entry = 0;
            frames = 0;
          } else {
            return fail("no Menu button");
          }
          redraw.request(std::chrono::milliseconds(30), "dialog drive");
          break;
        case Step::Menu:
          redraw.request(std::chrono::milliseconds(30), "dialog drive");
          if (const auto* item = node(h.access, kDialogs[dialog].entries[entry])) {
            click(item->bounds.center(), ppp);
            frames = 0;
            if (++entry == kDialogs[dialog].entries.size()) step = Step::Entry;
          } else if (frames > 200) {
            return fail(std::string("no menu entry ") + kDialogs[dialog].entries[entry]);
          }
          break;
        case Step::Entry:
          if (h.context->area_rect(gui::Id::from(kDialogs[dialog].area))) {
            // From here on only the window's own work asks for frames: the
            // one drive frame 2 s later looks at what rest left on screen.
            step = Step::Resting;
            since = Clock::now();
            redraw.request(std::chrono::seconds(2), "dialog drive rest");
          } else if (frames > 200) {
            return fail(std::string("the ") + kDialogs[dialog].name + " dialog did not open");
          } else {
            redraw.request(std::chrono::milliseconds(30), "dialog drive");
          }
          break;
        case Step::Resting: {
          const auto rested = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
          if (rested < std::chrono::milliseconds(1950)) {
            redraw.request(std::chrono::milliseconds(2000) - rested, "dialog drive rest");
            break;
          }
          auto out = left_out;
          if (auto card = h.context->area_rect(gui::Id::from(kDialogs[dialog].area))) out.push_back(scaled(*card, ppp));
          const std::string name = kDialogs[dialog].name;
          // The page beside the card now, and the same place before it opened.
          shoot([&, out, name](const engine::Screenshot& shot) {
            report[name]["ink_beside"] = ink(shot, page, out);
            report[name]["ink_there_before"] = ink(*before, page, out);
          });
          step = Step::Closing;
          frames = 0;
          break;
        }
        case Step::Closing:
          redraw.request(std::chrono::milliseconds(30), "dialog drive");
          if (shots_pending > 0) break;
          if (frames == 1) window_events::push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, nullptr);
          if (frames < 10) break;
          if (h.context->area_rect(gui::Id::from(kDialogs[dialog].area)) && frames < 200) break;
          if (++dialog == std::size(kDialogs)) {
            step = Step::Done;
            redraw.exit();
            break;
          }
          step = Step::Zoomed;
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(*options, hooks, report)) return *ran;
  if (failed) return 1;
  // Beside each card the page shows about the ink it showed there before
  // (dimming darkens the text's edges a little); blank paper shows none.
  bool ok = true;
  for (const auto& d : kDialogs) {
    const auto beside = report[d.name].value("ink_beside", std::uint64_t{0});
    const auto there = report[d.name].value("ink_there_before", std::uint64_t{0});
    if (there < 1000 || beside * 2 < there) ok = false;
  }
  return ok ? 0 : 1;
}
