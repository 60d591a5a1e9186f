// The real window with a book of more sheets than the content browser shows
// at once: a click on the first entry, then Down pressed through SDL's own
// event queue until the last entry and Up back to the first, in the list and
// then in the thumbnail grid. The selection walks the whole list and the
// keyboard focus stays on the selected entry, also past the entries that
// were on screen when the walk began.
// Usage: window-browser-keys BOOK.bimx
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

enum class Step : std::uint8_t { Opening, Mode, First, Down, Up, Done };

// The entry at the top left of the browser: the first of the list or grid.
const gui::AccessNode* first_entry(const gui::AccessTree& tree) {
  const gui::AccessNode* best = nullptr;
  for (const auto& n : tree.nodes) {
    if (n.info.role != gui::Role::ListItem) continue;
    if (!best || n.bounds.min.y < best->bounds.min.y ||
        (n.bounds.min.y == best->bounds.min.y && n.bounds.min.x < best->bounds.min.x))
      best = &n;
  }
  return best;
}

const gui::AccessNode* labelled(const gui::AccessTree& tree, std::string_view label) {
  for (const auto& n : tree.nodes)
    if (n.info.label == label) return &n;
  return nullptr;
}

using window_drive::click;
using window_drive::focused;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-browser-keys BOOK.bimx\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  drive_json::Json report;
  bool failed = false;
  Step step = Step::Opening;
  int frames = 0, presses = 0;
  std::size_t pass = 0;  // 0 the list, 1 the thumbnail grid
  std::size_t rows = 0;
  std::string first_label;  // the first entry's text, found again in the grid
  const char* const kPasses[] = {"list", "thumbnails"};
  window_drive::Drive<Step> drive{"window_browser_keys::drive", "browser keys drive", Clock::now(), report, failed,
                                  step};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    window_drive::add_drive(app, drive, [&](engine::World&, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail& fail) {
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const auto& state = h.app->state();
      const auto selection = state.reader.selection();
      auto& out = report[kPasses[pass]];
      // What the walk reached: the selected row, and whether the focused
      // entry is the selected one.
      auto note = [&](const char* name) {
        out[name]["selection"] = selection ? drive_json::Json(*selection) : drive_json::Json();
        const auto* f = focused(h.access);
        out[name]["focus_on_selection"] =
            f && f->info.role == gui::Role::ListItem && f->info.selected.value_or(false);
      };
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && host::sheet_showing(h) && state.reader.project()) {
            rows = state.reader.project()->rows.size();
            report["rows"] = rows;
            step = Step::Mode;
            frames = 0;
          } else if (frames > 6000) {
            return fail("the book never showed");
          }
          break;
        case Step::Mode:
          if (pass == 1 && frames == 1) {
            const auto* tab = labelled(h.access, "Thumbnails");
            if (!tab) return fail("no Thumbnails segment");
            click(tab->bounds.center(), ppp);
          }
          if (frames > 20) {
            step = Step::First;
            frames = 0;
          }
          break;
        case Step::First:
          if (frames == 1) {
            const auto* entry = pass == 0 ? first_entry(h.access) : labelled(h.access, first_label);
            if (!entry || entry->info.role != gui::Role::ListItem) return fail("no first entry in the browser");
            first_label = entry->info.label;
            click(entry->bounds.center(), ppp);
          }
          if (frames > 20) {
            if (selection != std::optional<std::uint64_t>(0)) return fail("the click did not select the first entry");
            step = Step::Down;
            frames = 0;
            presses = 0;
          }
          break;
        case Step::Down:
        case Step::Up:
          // One press every 4 frames; as many as the book has rows, so the
          // walk can reach the far end from the other.
          if (frames % 4 == 1 && presses < int(rows)) {
            if (step == Step::Down) window_events::push_key(SDLK_DOWN, SDL_SCANCODE_DOWN);
            else window_events::push_key(SDLK_UP, SDL_SCANCODE_UP);
            ++presses;
          }
          if (presses == int(rows) && frames > 4 * int(rows) + 20) {
            note(step == Step::Down ? "down" : "up");
            frames = 0;
            presses = 0;
            if (step == Step::Down) {
              step = Step::Up;
            } else if (++pass < std::size(kPasses)) {
              step = Step::Mode;
            } else {
              step = Step::Done;
              redraw.exit();
            }
          }
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(options, hooks, report)) return *ran;
  if (failed || rows < 2) return 1;
  const auto last = rows - 1;
  auto at = [&](const char* pass_name, const char* walk) { return report[pass_name][walk]["selection"]; };
  auto kept = [&](const char* pass_name, const char* walk) {
    return report[pass_name][walk].value("focus_on_selection", false);
  };
  // The list walks to its last row and back to its first; the grid's Down
  // ends in its last line (at most four cells wide) and Up in its first cell.
  bool ok = at("list", "down") == last && at("list", "up") == 0 && kept("list", "down") && kept("list", "up");
  const auto grid_down = at("thumbnails", "down");
  ok = ok && grid_down.is_number() && grid_down.get<std::size_t>() + 4 > last && at("thumbnails", "up") == 0 &&
       kept("thumbnails", "down") && kept("thumbnails", "up");
  return ok ? 0 : 1;
}
