// Files that cannot be opened, dropped one after another on the real window
// (SDL's own drop events, the road of a file dragged from a file manager):
// after each, the home screen's banner says why in words of its own and
// names the file. Prints one JSON line mapping each file's name to the
// banner text shown for it.
// Usage: window-open-failures FILE...
// Exit 0 when every file was refused and its banner read, 1 a drive failure,
// 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

enum class Step : std::uint8_t { Home, Dropped, Done };

void drop_file(const std::string& path) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(path.c_str());  // the loop frees it, as it frees the desktop's
  e.drop.windowID = window_events::window_id();
  SDL_PushEvent(&e);
}

// The text of the banner under the "Couldn't open project" title: the first
// label after it that is not the title.
std::string banner_text(const gui::AccessTree& tree) {
  bool after_title = false;
  for (const auto& n : tree.nodes) {
    const std::string label = window_drive::plain(n.info.label);
    if (label == "Couldn\u2019t open project") {
      after_title = true;
      continue;
    }
    if (after_title && !label.empty()) return label;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-open-failures FILE...\n");
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.push_back(std::filesystem::absolute(argv[i]).string());
  drive_json::Json report;
  bool failed = false;
  Step step = Step::Home;
  int frames = 0;
  std::size_t next = 0;
  window_drive::Drive<Step> drive{"window_open_failures::drive", "open failures drive", Clock::now(), report, failed,
                                  step};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    window_drive::add_drive(app, drive, [&](engine::World&, host::HostView& h, engine::Redraw& redraw,
                                            const window_drive::Fail& fail) {
      ++frames;
      const auto& state = h.app->state();
      switch (step) {
        case Step::Home:
          if (frames < 10) break;
          drop_file(files[next]);
          step = Step::Dropped, frames = 0;
          break;
        case Step::Dropped:
          // Refused: back on the home screen, idle, with this file's failure.
          if (const std::string name = std::filesystem::path(files[next]).filename().string();
              frames > 10 && state.home && state.reader.idle() && state.reader.last_failure() &&
              state.reader.last_failure()->subject() == name) {
            report["banners"][name] = banner_text(h.access);
            report["reasons"][name] = std::string(state.reader.last_failure()->code());
            if (++next == files.size()) {
              step = Step::Done;
              redraw.exit();
            } else {
              step = Step::Home, frames = 0;
            }
          } else if (frames > 3000) {
            return fail("no refusal for " + files[next]);
          }
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(cli::LaunchOptions{}, hooks, report)) return *ran;
  return failed ? 1 : 0;
}
