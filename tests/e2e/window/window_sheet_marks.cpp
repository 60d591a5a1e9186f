// The marks of a BIMx sheet in the real window, through SDL's own event
// queue, on the kit's book whose plan publishes a room zone with its stamp:
// with zone marks on, the zone's mark is on screen where its stamp is and a
// click on it opens the zone's card with its published properties; Escape
// closes the card; Z hides the mark, and the stamp's pixels change with it.
// Then, in a window of the smallest size it may have, the navigation bar
// stays inside the window and its "More" menu holds the zone toggle, which
// shows the marks again.
// Usage: window-sheet-marks BOOK.bimx
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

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

enum class Step : std::uint8_t { Opening, Shown, Card, Closing, Hiding, Hidden, Narrow, More, Toggled, Done };

constexpr std::string_view kZoneMark = "Lobby · 001";  // the mark's name: the zone's name and number

}  // namespace

int main(int argc, char** argv) {
  auto launch = file_launch(argc, argv, "window-sheet-marks BOOK.bimx");
  if (!launch) return launch.error();
  drive_json::Json report;
  bool failed = false;
  Step step = Step::Opening;
  int frames = 0;
  std::optional<gui::Rect> mark;                   // the zone mark's rectangle, points
  std::optional<engine::Screenshot> shown, hidden;  // with the mark and without
  window_drive::Drive<Step> drive{"window_sheet_marks::drive", "sheet marks drive", Clock::now(), report, failed, step};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    window_drive::add_drive(app, drive, [&](engine::World& w, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail& fail) {
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const auto& state = h.app->state();
      auto capture = [&](std::optional<engine::Screenshot>& into) {
        w.res<engine::Presenter>().request_screenshot(
            1, [&into](std::uint64_t, std::expected<engine::Screenshot, std::string> got) {
              if (got) into = std::move(*got);
            });
      };
      const auto* zone = window_drive::node(h.access, kZoneMark);
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && host::sheet_showing(h) && host::sheet_settled(h) && frames > 20) {
            if (!zone) return fail("no zone mark on the sheet while zone marks are shown");
            mark = zone->bounds;
            report["mark"] = {mark->min.x, mark->min.y, mark->max.x, mark->max.y};
            capture(shown);
            step = Step::Shown, frames = 0;
          } else if (frames > 6000) {
            return fail("the book never showed its sheet");
          }
          break;
        case Step::Shown:
          if (!shown) break;
          window_drive::click(mark->center(), ppp);
          step = Step::Card, frames = 0;
          break;
        case Step::Card:
          if (frames < 10) break;
          report["card"] = {{"title", window_drive::node(h.access, "Lobby") != nullptr},
                            {"area", window_drive::node(h.access, "40 m2") != nullptr},
                            {"open", state.open_zone.has_value()}};
          window_events::push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
          step = Step::Closing, frames = 0;
          break;
        case Step::Closing:
          if (frames < 10) break;
          report["closed"] = window_drive::node(h.access, "40 m2") == nullptr && !state.open_zone;
          window_events::push_key(SDLK_z, SDL_SCANCODE_Z, "z");
          step = Step::Hiding, frames = 0;
          break;
        case Step::Hiding:
          if (frames < 10) break;
          report["hidden_setting"] = !state.settings.show_sheet_zones;
          report["hidden_mark"] = zone == nullptr;
          capture(hidden);
          step = Step::Hidden, frames = 0;
          break;
        case Step::Hidden:
          if (!hidden) break;
          report["stamp_pixels_changed"] = window_drive::changed_pixels(*shown, *hidden, {mark->min * ppp, mark->max * ppp}, 12);
          engine::window_control(w)->set_size(800, 600);
          step = Step::Narrow, frames = 0;
          break;
        case Step::Narrow: {
          if (frames < 20) break;
          const gui::Rect screen = h.context->screen_rect();
          const auto bar = h.context->area_rect(gui::Id::from("floating-navigation"));
          const auto* more = window_drive::node(h.access, "More");
          report["narrow"] = {{"window", {screen.width(), screen.height()}},
                              {"bar_inside", bar && bar->min.x >= screen.min.x && bar->max.x <= screen.max.x},
                              {"more", more != nullptr}};
          if (!more) return fail("no More button in the narrow window's navigation bar");
          window_drive::click(more->bounds.center(), ppp);
          step = Step::More, frames = 0;
          break;
        }
        case Step::More:
          if (frames < 10) break;
          if (const auto* row = window_drive::node(h.access, "Zones")) {
            window_drive::click(row->bounds.center(), ppp);
            step = Step::Toggled, frames = 0;
          } else {
            return fail("the More menu holds no Zones entry");
          }
          break;
        case Step::Toggled:
          if (frames < 10) break;
          report["shown_again"] = state.settings.show_sheet_zones && window_drive::node(h.access, kZoneMark) != nullptr;
          step = Step::Done;
          redraw.exit();
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(*launch, hooks, report)) return *ran;
  if (failed) return 1;
  const auto& card = report["card"];
  const bool ok = card.value("title", false) && card.value("area", false) && card.value("open", false) &&
                  report.value("closed", false) && report.value("hidden_setting", false) &&
                  report.value("hidden_mark", false) && report.value("stamp_pixels_changed", std::uint64_t{0}) > 20 &&
                  report["narrow"].value("bar_inside", false) && report.value("shown_again", false);
  return ok ? 0 : 1;
}
