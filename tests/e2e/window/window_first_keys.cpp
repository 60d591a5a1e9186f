// The first key a user presses once a file has opened, through SDL's own
// event queue, with the pointer resting over the content and no click
// before it: PageDown on a PDF shows its second page; E over a model starts
// exploring it, also when the help card that opens with a first model (and
// gives the view the keyboard) is switched off in the stored settings
// (`e-without-help`, written under XDG_CONFIG_HOME). Prints one JSON line.
// Usage: window-first-keys FILE (pagedown | e | e-without-help)
// Exit 0 the key acted, 1 it did not (or the file never showed), 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string_view>

#include <gui/context.hpp>
#include <vornet-desk/services.hpp>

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

enum class Step : std::uint8_t { Opening, Resting, Pressed, Done };

// Frames the pointer rests over the content before the key, and the frames
// the key has to act in.
constexpr int kRest = 10;
constexpr int kActIn = 200;

}  // namespace

int main(int argc, char** argv) {
  const std::string_view key = argc == 3 ? std::string_view(argv[2]) : std::string_view();
  if (key != "pagedown" && key != "e" && key != "e-without-help") {
    std::fprintf(stderr, "usage: window-first-keys FILE (pagedown | e | e-without-help)\n");
    return 2;
  }
  auto options = file_launch(2, argv, "window-first-keys FILE (pagedown | e | e-without-help)");
  if (!options) return options.error();
  if (key == "e-without-help") {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config == nullptr) {
      std::fprintf(stderr, "window-first-keys: e-without-help needs XDG_CONFIG_HOME\n");
      return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(config) / "vornet";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json")
        << R"({"store":"settings","schema_version":1,"data":{"navigation_help":{"automatic":false}}})";
  }
  const bool sheet = key == "pagedown";
  drive_json::Json report;
  Step step = Step::Opening;
  bool failed = false;
  int frames = 0;
  window_drive::Drive<Step> drive{"window_first_keys::drive", "first keys drive", std::chrono::steady_clock::now(),
                                  report, failed, step};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    window_drive::add_drive(app, drive, [&](engine::World&, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail& fail) {
      const auto& state = h.app->state();
      const auto& reader = state.reader;
      const float ppp = h.context->pixels_per_point();
      // Where the content lies on screen, once it is shown.
      std::optional<gui::Rect> content;
      if (sheet) {
        if (!state.home && reader.idle() && host::sheet_showing(h) && host::sheet_settled(h))
          if (const auto placed = host::sheet_placed_px(h))
            content = gui::Rect{{placed->min.x / ppp, placed->min.y / ppp}, {placed->max.x / ppp, placed->max.y / ppp}};
      } else if (state.model_view && reader.idle() && host::model_detail_settled(h)) {
        content = host::model_viewport_rect(h);
      }
      const auto page = [&]() -> std::optional<std::uint64_t> {
        if (const auto& project = reader.project(); project && project->displayed) return project->displayed->index;
        return std::nullopt;
      };
      const bool exploring = h.desk_services.flight.state != ui::Flight::Idle || state.model.guide.open;
      switch (step) {
        case Step::Opening:
          if (!content) break;
          // The pointer comes to rest over the content, a little above its
          // middle (the floating cards lie along the bottom); no click.
          push_pointer(static_cast<int>(content->center().x * ppp),
                       static_cast<int>((content->min.y + content->height() * 0.3f) * ppp));
          if (sheet) report["page_before"] = page().value_or(9999);
          step = Step::Resting;
          frames = 0;
          break;
        case Step::Resting:
          if (++frames < kRest) break;
          if (const auto* f = window_drive::focused(h.access)) report["focused_before_key"] = f->info.label;
          if (sheet) push_key(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN);
          else push_key(SDLK_e, SDL_SCANCODE_E, "e");
          step = Step::Pressed;
          frames = 0;
          break;
        case Step::Pressed: {
          const bool acted = sheet ? page() == std::optional<std::uint64_t>(1) : exploring;
          if (acted) {
            report["acted_after_frames"] = frames;
            step = Step::Done;
            redraw.exit();
          } else if (++frames > kActIn) {
            if (sheet) report["page_after"] = page().value_or(9999);
            fail(sheet ? "PageDown did not show the second page" : "E did not start exploring");
          }
          break;
        }
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(*options, hooks, report)) return *ran;
  return failed ? 1 : 0;
}
