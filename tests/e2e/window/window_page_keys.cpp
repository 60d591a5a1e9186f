// Drives the real window through SDL's own event queue over a PDF, as a user
// did whose page was refused for memory the machine had: once the first page
// has settled, while the tiles around it are being made ahead, pages through
// the manual and back, then presses F, 1, the four arrows, PageDown twice,
// PageUp, Ctrl+[ and Ctrl+] and the mouse's back and forward buttons, one
// press a second, with the free memory of a
// machine of 24 GiB with 18 GiB free (the memory probe reads a stand-in
// /proc). No step may be refused for memory; once the last read has settled,
// the page on the canvas, the page the title names and the browser's
// selection must be the same, the session the window opened must hold to
// the viewer's one memory budget, and the memory status must count the
// textures of the page's tiles as allocated. Prints one JSON line.
// Usage: window-page-keys FILE.pdf
// Exit 0 every check held, 1 a check failed, 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-sheets/tiles.hpp"

using namespace vornet;
using namespace window_events;

namespace {

enum class Step : std::uint8_t { Opening, Settling, Pressing, Resting, Done };

// A stand-in /proc for the memory probe: 24 GiB, 18 GiB free, no stalls.
void write_memory(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "proc/pressure");
  std::ofstream(root / "proc/meminfo") << "MemTotal: " << (24ull << 20) << " kB\nMemAvailable: " << (18ull << 20)
                                       << " kB\n";
  std::ofstream(root / "proc/pressure/memory")
      << "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
}

struct Press {
  const char* name;
  SDL_Keycode sym = SDLK_UNKNOWN;
  SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
  const char* text = nullptr;
  bool ctrl = false;  // with the Control key held
  Uint8 button = 0;   // a mouse button at the sheet's middle instead of a key
};
constexpr Press kPageDown{"PageDown", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN};
constexpr Press kPageUp{"PageUp", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP};
const Press kPresses[] = {
    // Through the manual and back first, each page's tiles made ahead in turn.
    kPageDown, kPageDown, kPageDown, kPageDown, kPageDown, kPageDown, kPageDown, kPageDown,
    kPageUp, kPageUp, kPageUp, kPageUp, kPageUp, kPageUp, kPageUp, kPageUp,
    // Then the user's own presses.
    {"F", SDLK_f, SDL_SCANCODE_F, "f"},
    {"1", SDLK_1, SDL_SCANCODE_1, "1"},
    {"Right", SDLK_RIGHT, SDL_SCANCODE_RIGHT},
    {"Left", SDLK_LEFT, SDL_SCANCODE_LEFT},
    {"Down", SDLK_DOWN, SDL_SCANCODE_DOWN},
    {"Up", SDLK_UP, SDL_SCANCODE_UP},
    {"PageDown", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN},
    {"PageDown", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN},
    {"PageUp", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP},
    {"Ctrl+[", SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, nullptr, true},
    {"Ctrl+]", SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, nullptr, true},
    {"button 8", SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, nullptr, false, SDL_BUTTON_X1},
    {"button 9", SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, nullptr, false, SDL_BUTTON_X2},
};
constexpr auto kBetween = std::chrono::milliseconds(1000);

}  // namespace

int main(int argc, char** argv) {
  auto options = file_launch(argc, argv, "window-page-keys FILE.pdf");
  if (!options) return options.error();
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path memory_root = std::filesystem::path(tmp ? tmp : "/tmp") / "window-page-keys-memory";
  write_memory(memory_root);
  drive_json::Json report;
  report["refused_for_memory"] = drive_json::Json::array();
  Step step = Step::Opening;
  bool failed = false;
  std::size_t pressed = 0;
  int settled_frames = 0;
  std::chrono::steady_clock::time_point last_press;
  window_drive::Drive<Step> drive{"window_page_keys::drive", "page keys drive", std::chrono::steady_clock::now(),
                                  report, failed, step};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    host::host_view(app.world()).desktop.tools.memory.root = memory_root;
    window_drive::add_drive(app, drive, [&](engine::World&, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail&) {
      const auto& reader = h.app->state().reader;
      // Every refusal for memory, whichever step it follows.
      if (const auto& failure = reader.last_failure(); failure && failure->code() == "limit.resource") {
        const std::string text = failure->text();
        if (report["refused_for_memory"].empty() || report["refused_for_memory"].back() != text)
          report["refused_for_memory"].push_back(text);
      }
      const auto placed = host::sheet_placed_px(h);
      const bool shown = !h.app->state().home && reader.idle() && host::sheet_showing(h) && placed;
      switch (step) {
        case Step::Opening:
          if (shown) step = Step::Settling;
          break;
        case Step::Settling:
          if (host::sheet_settled(h)) {
            // Tiles around the view are still being made ahead: the user
            // goes on at once. A click on the sheet gives it the keyboard.
            report["made_ahead_when_pressing"] = host::sheet_tiles(h)->job.has_value();
            push_click(static_cast<int>(placed->center().x), static_cast<int>(placed->center().y));
            step = Step::Pressing;
            last_press = std::chrono::steady_clock::now() - kBetween;
          }
          break;
        case Step::Pressing: {
          if (std::chrono::steady_clock::now() - last_press < kBetween) break;
          const Press& p = kPresses[pressed++];
          const int x = placed ? static_cast<int>(placed->center().x) : 640;
          const int y = placed ? static_cast<int>(placed->center().y) : 400;
          if (p.button != 0) push_click(x, y, p.button);
          else if (p.ctrl) push_ctrl_key(p.sym, p.code);
          else push_key(p.sym, p.code, p.text);
          last_press = std::chrono::steady_clock::now();
          if (pressed == std::size(kPresses)) step = Step::Resting;
          break;
        }
        case Step::Resting: {
          // The last read presented and its page's tiles drawn, a few frames
          // ago: the memory status is taken at the start of a frame.
          if (!(shown && host::sheet_settled(h))) {
            settled_frames = 0;
            break;
          }
          if (++settled_frames < 5) break;
          const auto& project = reader.project();
          if (project && project->displayed) report["title_page"] = project->displayed->index;
          if (project && reader.selection() && *reader.selection() < project->rows.size())
            report["selected_page"] = project->rows[*reader.selection()].entry;
          if (const auto entry = host::sheet_shown_entry(h)) report["canvas_page"] = *entry;
          // The session the window opened holds to the viewer's one budget,
          // and the memory status counts the tiles' textures as allocated.
          // (The budget a session holds to is set before the session is
          // shared, and never again: it is read without the session's lock,
          // which a worker may hold.)
          if (project && project->session)
            report["session_shares_budget"] = project->session->budget == h.desktop.budget;
          const auto& snapshot = h.diagnostics.snapshot();
          const std::string tooltip = snapshot.live_memory_tooltip();
          const std::string said = "GPU allocated/acknowledged: ";
          if (const auto at = tooltip.find(said); at != std::string::npos)
            report["status_gpu_allocated_mib"] = std::stoull(tooltip.substr(at + said.size()));
          report["tiles_gpu_mib"] = desktop::cache_diagnostics::mib(snapshot.total_gpu);
          step = Step::Done;
          redraw.exit();
          break;
        }
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(*options, hooks, report)) return *ran;
  if (failed) return 1;
  bool ok = report["refused_for_memory"].empty() && report.value("session_shares_budget", false);
  const auto tiles = report.value("tiles_gpu_mib", std::uint64_t{0});
  ok = ok && tiles > 0 && report.value("status_gpu_allocated_mib", std::uint64_t{0}) >= tiles;
  const auto canvas = report.value("canvas_page", std::uint64_t{9999});
  ok = ok && canvas == report.value("title_page", std::uint64_t{9998}) &&
       canvas == report.value("selected_page", std::uint64_t{9997});
  return ok ? 0 : 1;
}
