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
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "host/host_ui.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

enum class Step : std::uint8_t { Opening, Menu, Dialog, Keys, Done };

std::string plain(std::string text) {
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, mark.size());
  return text;
}

const gui::AccessNode* node(const gui::AccessTree& tree, std::string_view label) {
  for (const auto& n : tree.nodes)
    if (plain(n.info.label) == label) return &n;
  return nullptr;
}

const gui::AccessNode* focused(const gui::AccessTree& tree) {
  for (const auto& n : tree.nodes)
    if (n.focused) return &n;
  return nullptr;
}

void click(gui::Vec2 at, float ppp) {
  const int x = static_cast<int>(at.x * ppp), y = static_cast<int>(at.y * ppp);
  window_events::push_pointer(x, y);
  window_events::push_click(x, y);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-dialog-keys FILE.pdf\n");
    return 2;
  }
  std::error_code missing;
  if (!std::filesystem::exists(argv[1], missing)) {
    std::fprintf(stderr, "skipped: no %s\n", argv[1]);
    return 77;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  nlohmann::json report;
  bool failed = false;
  Step step = Step::Opening;
  int frames = 0, presses = 0, outside = 0, inside = 0;
  std::size_t entry = 0;
  float zoom = 0;
  std::optional<std::uint64_t> sheet;
  constexpr int kPresses = 16;
  const Clock::time_point start = Clock::now();
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_dialog_keys::drive", [&](engine::World& w) {
      auto& h = host::host_of_world(w);
      auto& redraw = w.res<engine::Redraw>();
      auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        failed = true;
        step = Step::Done;
        redraw.exit();
      };
      if (step == Step::Done) return;
      if (Clock::now() - start > std::chrono::seconds(240)) return fail("timed out at step " + std::to_string(int(step)));
      redraw.request(std::chrono::milliseconds(30), "dialog keys drive");
      if (!h.viewer || !h.sheets || !h.context || !h.desk) return;
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const auto& state = h.viewer->app.state();
      const auto shown = [&]() -> std::optional<std::uint64_t> {
        const auto& project = state.reader.project();
        if (!project || !project->displayed) return std::nullopt;
        return project->displayed->index;
      };
      const auto area = h.context->area_rect(gui::Id::from("sheet-export-selector"));
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && h.sheets->showing() && h.sheets->settled()) {
            if (const auto* menu = node(h.access, "Menu")) click(menu->bounds.center(), ppp);
            else return fail("no Menu button");
            step = Step::Menu, frames = 0, entry = 0;
          } else if (frames > 6000) {
            return fail("the sheet never showed");
          }
          break;
        case Step::Menu: {
          const char* const entries[] = {"Project", "Export\u2026"};
          if (frames % 6 != 5) break;
          if (const auto* item = node(h.access, entries[entry])) {
            click(item->bounds.center(), ppp);
            if (++entry == std::size(entries)) step = Step::Dialog, frames = 0;
          } else if (frames > 300) {
            return fail(std::string("no menu entry ") + entries[entry]);
          }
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
  if (auto ran = run_window(options, hooks)) return *ran;
  std::printf("%s\n", report.dump().c_str());
  if (failed) return 1;
  const bool ok = report.value("stops_outside", 1) == 0 && report.value("stops_inside", 0) > 0 &&
                  report.value("zoom_kept", false) && report.value("sheet_kept", false);
  return ok ? 0 : 1;
}
