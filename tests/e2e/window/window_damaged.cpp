// The real window on a PDF whose pages may be lost: the file opens at its last
// page, which is shown; once it has settled, Page Up (through SDL's queue,
// after a click that gives the sheet the keyboard) asks for the page before.
// For a file cut short that page's content is gone: the status line then says
// that the content is damaged, and the last page stays shown. For the whole
// file the page before is shown and the status line never mentions damage.
// Usage: window-damaged FILE.pdf cut|whole
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;

namespace {

// The failure's explanation sits between the isolation marks that keep its
// direction apart from the line's.
constexpr std::string_view kDamagedLine =
    "Could not open content \u00B7 \u2068The project is damaged or incomplete, so this content cannot be "
    "shown.\u2069";
constexpr std::string_view kDamaged = "damaged or incomplete";

enum class Step : std::uint8_t { Opening, Settling, Turning, Done };

// A click where the pointer is first moved to.
void move_and_click(int x, int y) {
  window_events::push_pointer(x, y);
  window_events::push_click(x, y);
}

// Every label the interface described last frame that mentions `text`.
std::vector<std::string> labels_with(const gui::AccessTree& access, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& node : access.nodes) {
    if (node.info.label.find(text) != std::string::npos) out.push_back(node.info.label);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[2]) != "cut" && std::string_view(argv[2]) != "whole")) {
    std::fprintf(stderr, "usage: window-damaged FILE.pdf cut|whole\n");
    return 2;
  }
  std::error_code missing;
  if (!std::filesystem::exists(argv[1], missing)) {
    std::fprintf(stderr, "skipped: no %s\n", argv[1]);
    return 77;
  }
  const bool cut = std::string_view(argv[2]) == "cut";
  cli::LaunchOptions options;
  options.project = argv[1];
  // The last of the manual's nine pages: the one a cut copy keeps whole.
  options.occurrence = cli::Occurrence{cli::OccurrenceKind::Sheet, 8};
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_damaged::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || step == Step::Done) return;
      auto& redraw = w.res<engine::Redraw>();
      redraw.request(std::chrono::milliseconds(30), "damaged drive");
      ++frames;
      auto finish = [&](std::string failure) {
        if (!failure.empty()) report["failure"] = std::move(failure);
        step = Step::Done;
        redraw.exit();
      };
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(180)) return finish("timed out");
      const auto& state = h.app->state();
      const auto& reader = state.reader;
      const auto placed = host::sheet_placed_px(h);
      const bool shown = !state.home && reader.idle() && host::sheet_showing(h) && placed;
      // The damaged text may show only once Page Up has been pressed.
      if (step != Step::Turning && !labels_with(h.access, kDamaged).empty())
        return finish("damage reported before a lost page was asked for");
      switch (step) {
        case Step::Opening:
          if (state.home && reader.idle() && reader.last_failure())
            return finish("the last page did not open: " + reader.last_failure()->text());
          if (shown) {
            step = Step::Settling;
            frames = 0;
          }
          break;
        case Step::Settling:
          if (!host::sheet_settled(h) || frames < 10) break;
          report["shown_before"] = (reader.shown_sheet() ? reader.shown_sheet()->index : 999);
          move_and_click(static_cast<int>(placed->center().x), static_cast<int>(placed->center().y));
          window_events::push_key(SDLK_PAGEUP, SDL_SCANCODE_PAGEUP);
          step = Step::Turning;
          frames = 0;
          break;
        case Step::Turning: {
          // Wait for the read to end and the interface to draw its outcome.
          if (!reader.idle() || frames < 20) break;
          report["shown_after"] = (reader.shown_sheet() ? reader.shown_sheet()->index : 999);
          report["failure_held"] = reader.last_failure().has_value();
          report["damaged_labels"] = labels_with(h.access, kDamaged);
          report["status_line"] = labels_with(h.access, "Could not open content");
          return finish("");
        }
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  bool ok = report["shown_before"] == 8;
  if (cut) {
    ok = ok && report["shown_after"] == 8 && report["failure_held"] == true &&
         report["status_line"] == drive_json::Json::array({std::string(kDamagedLine)});
  } else {
    ok = ok && report["shown_after"] == 7 && report["failure_held"] == false && report["damaged_labels"].empty();
  }
  return ok ? 0 : 1;
}
