// The real window with a PDF page and the export dialog opened from the main
// menu, driven through SDL's own event queue: Space on what kept the keyboard
// changes nothing behind the dialog, and Tab pressed again and again only
// ever reaches the dialog's own controls, never the plan controls or the
// toolbar it dims; neither the zoom nor the sheet shown changes.
// Usage: window-dialog-keys FILE.pdf
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <chrono>
#include <cstdio>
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

enum class Step : std::uint8_t { Opening, Menu, Dialog, Keys, Done };

using window_drive::click;
using window_drive::focused;
using window_drive::node;
using window_drive::plain;

}  // namespace

int main(int argc, char** argv) {
  const auto options = file_launch(argc, argv, "window-dialog-keys FILE.pdf");
  if (!options) return options.error();
  drive_json::Json report;
  bool failed = false;
  Step step = Step::Opening;
  int frames = 0, presses = 0, outside = 0, inside = 0;
  std::size_t entry = 0;
  float zoom = 0;
  std::optional<std::uint64_t> sheet;
  constexpr int kPresses = 16;
  window_drive::Drive<Step> drive{"window_dialog_keys::drive", "dialog keys drive", Clock::now(), report, failed, step};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    window_drive::add_drive(app, drive, [&](engine::World&, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail& fail) {
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const auto& state = h.app->state();
      const auto shown = [&]() -> std::optional<std::uint64_t> {
        const auto& project = state.reader.project();
        if (!project || !project->displayed) return std::nullopt;
        return project->displayed->index;
      };
      const auto area = h.context->area_rect(gui::Id::from("sheet-export-selector"));
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && host::sheet_showing(h) && host::sheet_settled(h)) {
            if (const auto* menu = node(h.access, "Menu")) click(menu->bounds.center(), ppp);
            else return fail("no Menu button");
            step = Step::Menu, frames = 0, entry = 0;
          } else if (frames > 6000) {
            return fail("the sheet never showed");
          }
          break;
        case Step::Menu: {
          const char* const entries[] = {"Project", "Export\u2026"};
          if (window_drive::click_entries(h.access, entries, entry, frames, ppp, fail)) step = Step::Dialog, frames = 0;
          break;
        }
        case Step::Dialog:
          if (area && frames > 20) {
            zoom = state.sheet_view.zoom;
            sheet = shown();
            step = Step::Keys, frames = 0, presses = 0;
          } else if (frames > 600) {
            return fail("the export dialog did not open");
          }
          break;
        case Step::Keys:
          // Space on whatever has the keyboard first, then Tab on and on.
          if (frames % 6 == 1 && presses < kPresses) {
            if (presses == 0) window_events::push_key(SDLK_SPACE, SDL_SCANCODE_SPACE);
            else window_events::push_key(SDLK_TAB, SDL_SCANCODE_TAB);
            ++presses;
          }
          if (frames % 6 == 5 && presses > 1 && area) {
            // After a Tab: where the keyboard is now.
            if (const auto* f = focused(h.access)) {
              if (area->contains(f->bounds.center())) ++inside;
              else ++outside, report["outside"].push_back(plain(f->info.label));
            }
          }
          if (!area && presses > 0) return fail("the export dialog closed");
          if (presses == kPresses && frames > 6 * kPresses + 20) {
            report["stops_inside"] = inside;
            report["stops_outside"] = outside;
            report["zoom_kept"] = state.sheet_view.zoom == zoom;
            report["sheet_kept"] = shown() == sheet;
            step = Step::Done;
            redraw.exit();
          }
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(*options, hooks, report)) return *ran;
  if (failed) return 1;
  const bool ok = report.value("stops_outside", 1) == 0 && report.value("stops_inside", 0) > 0 &&
                  report.value("zoom_kept", false) && report.value("sheet_kept", false);
  return ok ? 0 : 1;
}
