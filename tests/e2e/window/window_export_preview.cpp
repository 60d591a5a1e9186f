// The real window with a PDF page, driven through SDL's own event queue: a
// click gives the sheet the keyboard, M starts measuring, three clicks place
// an outline and Escape twice finishes it and stops measuring; the export
// dialog is opened from the main menu, and ticking "Include measurements"
// draws the outline over the dialog's preview of the page. The preview column
// is read back before and after the tick.
// Usage: window-export-preview FILE.pdf
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

enum class Step : std::uint8_t { Opening, Measure, Points, Finish, Menu, Dialog, Before, Tick, After, Done };

using window_drive::click;
using window_drive::node;

}  // namespace

int main(int argc, char** argv) {
  const auto options = file_launch(argc, argv, "window-export-preview FILE.pdf");
  if (!options) return options.error();
  drive_json::Json report;
  bool failed = false;
  Step step = Step::Opening;
  int frames = 0, shots_pending = 0;
  std::size_t point = 0, entry = 0;
  std::optional<engine::Screenshot> before, after;
  gui::Rect preview;  // the dialog's preview column, physical pixels
  window_drive::Drive<Step> drive{"window_export_preview::drive", "export preview drive", Clock::now(), report, failed,
                                  step};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    window_drive::add_drive(app, drive, [&](engine::World& w, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail& fail) {
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const auto& state = h.app->state();
      const auto placed = host::sheet_placed_px(h);
      auto shoot = [&](std::optional<engine::Screenshot>& into) {
        ++shots_pending;
        w.res<engine::Presenter>().request_screenshot(
            31, [&](std::uint64_t, std::expected<engine::Screenshot, std::string> shot) {
              --shots_pending;
              if (shot) into = std::move(*shot);
              else report["screenshot"] = shot.error();
            });
        redraw.now("export preview screenshot");
      };
      // A point of the sheet on screen, in points, by its fractions.
      auto on_sheet = [&](float fx, float fy) {
        return gui::Vec2{(placed->min.x + placed->width() * fx) / ppp, (placed->min.y + placed->height() * fy) / ppp};
      };
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && host::sheet_showing(h) && placed && host::sheet_settled(h)) {
            click(on_sheet(0.5f, 0.5f), ppp);
            step = Step::Measure, frames = 0;
          } else if (frames > 6000) {
            return fail("the sheet never showed");
          }
          break;
        case Step::Measure:
          if (frames == 5) window_events::push_key(SDLK_m, SDL_SCANCODE_M, "m");
          if (frames > 10 && state.sheet_tools.measuring.active) step = Step::Points, frames = 0, point = 0;
          if (frames > 300) return fail("M did not start measuring");
          break;
        case Step::Points: {
          const gui::Vec2 outline[] = {on_sheet(0.3f, 0.3f), on_sheet(0.7f, 0.3f), on_sheet(0.7f, 0.7f)};
          if (frames % 8 == 4 && point < std::size(outline)) click(outline[point++], ppp);
          if (point == std::size(outline) && frames > 40) step = Step::Finish, frames = 0;
          break;
        }
        case Step::Finish:
          if (frames == 2 || frames == 12) window_events::push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
          if (frames > 24) {
            if (state.sheet_tools.measuring.active) return fail("Escape did not stop measuring");
            if (const auto* menu = node(h.access, "Menu")) click(menu->bounds.center(), ppp);
            else return fail("no Menu button");
            step = Step::Menu, frames = 0, entry = 0;
          }
          break;
        case Step::Menu: {
          const char* const entries[] = {"Project", "Export\u2026"};
          if (window_drive::click_entries(h.access, entries, entry, frames, ppp, fail)) step = Step::Dialog, frames = 0;
          break;
        }
        case Step::Dialog: {
          const auto area = h.context->area_rect(gui::Id::from("sheet-export-selector"));
          const auto* option = node(h.access, "Include measurements");
          // The preview's picture comes from the thumbnail worker: give it time.
          if (area && option && frames > 90 && !host::pending_work(h)) {
            report["option"] = true;
            // The right column holds the preview; the option is in the left one.
            preview = {{(area->center().x + 8) * ppp, area->min.y * ppp}, {area->max.x * ppp, area->max.y * ppp}};
            shoot(before);
            step = Step::Before, frames = 0;
          } else if (frames > 3000) {
            return fail(area ? "no Include measurements option" : "the export dialog did not open");
          }
          break;
        }
        case Step::Before:
          if (shots_pending > 0) break;
          if (!before) return fail("no picture before the tick");
          if (const auto* option = node(h.access, "Include measurements")) click(option->bounds.center(), ppp);
          step = Step::Tick, frames = 0;
          break;
        case Step::Tick:
          if (frames > 30) shoot(after), step = Step::After, frames = 0;
          break;
        case Step::After:
          if (shots_pending > 0) break;
          if (!after) return fail("no picture after the tick");
          report["preview_pixels_changed"] = window_drive::changed_pixels(*before, *after, preview, 48);
          step = Step::Done;
          redraw.exit();
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(*options, hooks, report)) return *ran;
  if (failed) return 1;
  // The outline's lines and labels over the preview change a good many pixels (none without them).
  return report.value("preview_pixels_changed", std::uint64_t{0}) > 50 ? 0 : 1;
}
