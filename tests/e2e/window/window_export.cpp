// Drives the real window's sheet export dialog: opens FILE, opens the dialog
// on every sheet (with --current, as the menu opens it: on the sheet shown),
// presses its export button through the interface's own
// accessibility action, answers the save dialog with a stand-in dialog
// program that names OUT.pdf, and waits for the written set. A screenshot of
// the dialog is kept beside it. Without FILE, waits for the home loaders to
// answer for the first recent file and screenshots the home screen.
// Usage: window-export [--current] DIALOG-PROGRAM FILE OUT.pdf SHOT.png
//        window-export --home SHOT.png
// Prints one JSON line; exit 0 done, 1 failure, 77 no display or no OpenGL 4.5.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <vornet-desk/services.hpp>
#include <vornet-desk/shell/desk.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-image/png.hpp"

using namespace vornet;

namespace {

// A guard against a hang only, near the checks' own limits: frames come
// slower on a loaded machine, and a sanitized export beside other builds can
// take minutes.
constexpr auto kExportLimit = std::chrono::minutes(7);

enum class Step : std::uint8_t { Waiting, DialogOpen, Pressed, Writing, Shooting, Done };

void screenshot(engine::World& w, const std::string& out, drive_json::Json& report, bool& captured) {
  engine::World* world = &w;
  w.res<engine::Presenter>().request_screenshot(
      11, [&report, &captured, out, world](std::uint64_t id, std::expected<engine::Screenshot, std::string> shot) {
        if (shot && id == 11) {
          auto png = image::encode_png(shot->rgba, shot->width, shot->height, 4);
          std::ofstream(out, std::ios::binary)
              .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
          report["shot"] = {shot->width, shot->height};
          captured = true;
        }
        world->res<engine::Redraw>().exit();
      });
  w.res<engine::Redraw>().now("export shot");
}

// The export button of the open dialog, as the interface described it last frame.
std::optional<std::uint64_t> export_button(const gui::AccessTree& access) {
  for (const auto& n : access.nodes) {
    const std::string& label = n.info.label;
    if (label.starts_with("Export") && label.ends_with("\u2026") && n.info.enabled && label != "Export\u2026")
      return n.id.v;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const bool current = argc > 1 && std::strcmp(argv[1], "--current") == 0;
  if (current) --argc, ++argv;
  const bool home = argc == 3 && std::strcmp(argv[1], "--home") == 0;
  if (!home && argc != 5) {
    std::fprintf(stderr,
                 "usage: window-export [--current] DIALOG FILE OUT.pdf SHOT.png | window-export --home SHOT.png\n");
    return 2;
  }
  cli::LaunchOptions options;
  if (!home) options.project = argv[2];
  const std::string shot = home ? argv[2] : argv[4];
  drive_json::Json report;
  bool captured = false;
  Step step = Step::Waiting;
  std::optional<std::uint64_t> press;
  int frames = 0;
  std::chrono::steady_clock::time_point pressed_at{};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    auto h = host::host_view(app.world());
    if (!home) h.desktop.pickers = desktop::pickers(desktop::dialog::Dialogs{argv[1]});
    // The press is an event of the next interface pass, after the frame's own input.
    app.add_system(engine::Schedule::PreUpdate, "window_export::press", [&](engine::World& w) {
      if (!press) return;
      host::host_view(w).interface_events.push_back(gui::ev::Access{*press, gui::ev::Access::Action::Click});
      press.reset();
    });
    app.add_system(engine::Schedule::Last, "window_export::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk) return;
      auto& state = h.app->state();
      w.res<engine::Redraw>().request(std::chrono::milliseconds(30), "export drive");
      ++frames;
      if (home) {
        // The home loaders answered for the first recent file.
        const auto& entries = state.recents.entries();
        const ui::HomePreview* first = nullptr;
        for (const auto& p : h.desk_services.home_previews)
          if (!entries.empty() && p.path == entries.front()) first = &p;
        const bool ready = state.home && first && first->preview != ui::HomePreview::Preview::Pending;
        if (step == Step::Waiting && ready) step = Step::Shooting, frames = 0;
        if (step == Step::Shooting && frames > 10 && first) {
          step = Step::Done;
          report["recent"] = entries.front();
          report["preview"] = first->preview == ui::HomePreview::Preview::Failed ? "failed"
                              : first->image                                      ? "picture"
                                                                                  : "none";
          report["textures"] = h.desk->widgets().home.ready.size();
          screenshot(w, shot, report, captured);
        }
        if (frames > 3000 && step == Step::Waiting) {
          report["failure"] = "the home preview never became ready";
          w.res<engine::Redraw>().exit();
        }
        return;
      }
      switch (step) {
        case Step::Waiting:
          if (state.home || !state.reader.idle() || !state.reader.project() || !state.reader.shown_sheet()) break;
          if (auto draft = ui::sheet_export::Draft::make(*h.app)) {
            if (!current) draft->scope = ui::sheet_export::Scope::All;
            h.desk->widgets().sheet_export.draft = std::move(draft);
            h.desk->widgets().shell.dialog = ui::ShellDialog::SheetExport;
            step = Step::DialogOpen;
            frames = 0;
          }
          break;
        case Step::DialogOpen:
          if (frames < 5) break;
          if (auto id = export_button(h.access)) {
            // The dialog as the user sees it before pressing.
            step = Step::Pressed;
            press = *id;
            pressed_at = std::chrono::steady_clock::now();
            report["button"] = *id;
          } else if (frames > 200) {
            report["failure"] = "no export button";
            w.res<engine::Redraw>().exit();
          }
          break;
        case Step::Pressed:
        case Step::Writing: {
          const auto status = h.desktop.exports.status();
          if (const auto* done = std::get_if<desktop::sheet_export::status::Done>(&status)) {
            report["path"] = done->path.string();
            report["export_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - pressed_at)
                                      .count();
            step = Step::Shooting;
            frames = 0;
          } else if (const auto* failed = std::get_if<desktop::sheet_export::status::Failed>(&status)) {
            report["failure"] = failed->failure.text();
            w.res<engine::Redraw>().exit();
          } else if (std::chrono::steady_clock::now() - pressed_at > kExportLimit) {
            report["failure"] = "the export did not finish";
            w.res<engine::Redraw>().exit();
          }
          break;
        }
        case Step::Shooting:
          if (frames < 10) break;
          step = Step::Done;
          screenshot(w, shot, report, captured);
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  std::printf("%s\n", report.dump().c_str());
  return captured && !report.contains("failure") ? 0 : 1;
}
