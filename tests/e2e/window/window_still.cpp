// Drives the real window's still dialog: opens MODEL, presses the 3D view's
// still button and then the options' render button through the interface's
// own accessibility actions, watches the still trace on its workers while
// the window keeps drawing, screenshots the dialog once the still is ready,
// checks that the still came out denoised with the dialog's "Denoise" switch
// on, turns the switch off and waits for the raw picture of the same trace
// (both kept beside READY.png as still-denoised.png and still-raw.png),
// presses "Save PNG…" and answers the save dialog with a stand-in program
// that names the PNG to write. With SAVED.png (the file the stand-in names)
// it saves a second time: the replacement question must name that file, and
// "Replace" writes it again. With --denoiser-fails the denoiser the viewer
// finds fails with REASON on its standard error: the still is ready with the
// raw picture, the switch off and disabled, and the dialog shows the reason;
// it is saved once. Prints one JSON line with what it saw.
// Usage: window-still [--denoiser-fails REASON] DIALOG-PROGRAM MODEL TRACING.png READY.png [SAVED.png]
// Exit 0 done, 1 failure, 77 no display or no OpenGL 4.5.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>

#include <vornet-desk/shell/desk.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "host/window_stills.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-image/png.hpp"
#include "vornet-render/still.hpp"

using namespace vornet;

namespace {

enum class Step : std::uint8_t { Waiting, OptionsOpen, Tracing, Ready, Undenoising, Saving, Replacing, Done };

void window_still_shot(engine::World& w, std::uint64_t id, const std::string& out, drive_json::Json& report,
                       const char* key) {
  w.res<engine::Presenter>().request_screenshot(
      id, [&report, out, key](std::uint64_t, std::expected<engine::Screenshot, std::string> shot) {
        if (!shot) {
          report[key] = shot.error();
          return;
        }
        auto png = image::encode_png(shot->rgba, shot->width, shot->height, 4);
        if (!png) return;
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        report[key] = {shot->width, shot->height};
      });
  w.res<engine::Redraw>().now("still shot");
}

// The still's display picture as a PNG, for the comparison and a look.
void window_still_keep(const std::filesystem::path& path, const render::still::Finished& f, std::uint32_t w,
                       std::uint32_t h) {
  auto png = image::encode_png(*f.pixels, w, h, 4);
  if (png)
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

const gui::AccessNode* window_still_denoise_switch(const gui::AccessTree& access) {
  for (const auto& n : access.nodes)
    if (n.info.role == gui::Role::CheckBox && n.info.label == "Denoise") return &n;
  return nullptr;
}

bool window_still_has(const gui::AccessTree& access, gui::Id id, bool enabled) {
  for (const auto& n : access.nodes)
    if (n.id.v == id.v) return !enabled || n.info.enabled;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> denoiser_fails;
  if (argc > 2 && std::string_view(argv[1]) == "--denoiser-fails") {
    denoiser_fails = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: window-still [--denoiser-fails REASON] DIALOG MODEL TRACING.png READY.png [SAVED.png]\n");
    return 2;
  }
  const std::string replaced = argc == 6 && !denoiser_fails ? argv[5] : "";
  cli::LaunchOptions options;
  options.project = argv[2];
  const std::string tracing_shot = argv[3], ready_shot = argv[4];
  drive_json::Json report;
  Step step = Step::Waiting;
  std::optional<gui::Id> press;
  int frames = 0, frames_while_tracing = 0;
  std::set<std::uint32_t> progress_seen;
  bool tracing_shot_taken = false;
  int tracing_frames = 0;  // frames that began with samples done and more to come
  const gui::Id tool = gui::Id::from("model-tool").with("ui-still-render");
  const gui::Id render = gui::Id::from("still-options-render");
  const gui::Id save = gui::Id::from("still-save");
  const gui::Id replace = gui::Id::from("still-replace-confirm");
  bool asked_again = false, question_named_file = false;
  auto fail = [&](engine::World& w, std::string why) {
    report["failure"] = std::move(why);
    step = Step::Done;
    w.res<engine::Redraw>().exit();
  };
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    auto h = host::host_view(app.world());
    h.desktop.save = desktop::still_save::Save(
        [dialogs = desktop::dialog::Dialogs{argv[1]}](const std::string& prompt) { return dialogs.save_png(prompt); },
        desktop::still_save::png_encoder());
    app.add_system(engine::Schedule::PreUpdate, "window_still::press", [&](engine::World& w) {
      if (!press) return;
      host::host_view(w).interface_events.push_back(gui::ev::Access{press->v, gui::ev::Access::Action::Click});
      press.reset();
    });
    app.add_system(engine::Schedule::Last, "window_still::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk || step == Step::Done) return;
      // While the still traces, the window's own frames (its progress as it
      // moves) are what the trace is checked against; the drive only looks
      // in now and then, so that frames of its own, each a whole interface
      // drawn by the software rasterizer, do not take the processor from the
      // trace.
      w.res<engine::Redraw>().request(std::chrono::milliseconds(step == Step::Tracing ? 250 : 30), "still drive");
      ++frames;
      auto* stills = host::window_stills::bind(w);
      auto* still = w.get<render::Still>();
      auto& ui = h.desk->widgets().still;
      if (!stills || !still) return fail(w, "no still in the window");
      switch (step) {
        case Step::Waiting:
          if (stills->availability() == 0 && window_still_has(h.access, tool, true)) {
            press = tool;
            step = Step::OptionsOpen;
            frames = 0;
          } else if (frames > 6000) {
            fail(w, "the still button never became available (" + std::to_string(stills->availability()) + ")");
          }
          break;
        case Step::OptionsOpen:
          if (!ui.options_open) {
            if (frames > 100) fail(w, "the still options never opened");
            break;
          }
          ui.draft.options.width = 160;
          ui.draft.options.height = 120;
          ui.draft.options.samples = 128;  // the editor's least is 64
          ui.draft.options.max_bounces = 4;
          if (frames > 5 && window_still_has(h.access, render, true)) {
            press = render;
            step = Step::Tracing;
            frames = 0;
          } else if (frames > 200) {
            fail(w, "no render button");
          }
          break;
        case Step::Tracing: {
          const auto c = still->condition();
          if (c.job) {
            progress_seen.insert(c.progress);
            ++frames_while_tracing;
          }
          // The interface of a frame shows the still as the frame before left
          // it, so the shot waits for a second frame of partial progress.
          if (c.progress > 0 && c.progress < c.samples) ++tracing_frames;
          if (!tracing_shot_taken && tracing_frames == 2) {
            tracing_shot_taken = true;
            report["tracing_progress"] = c.progress;
            window_still_shot(w, 21, tracing_shot, report, "tracing_shot");
          }
          if (auto failure = still->failure()) return fail(w, "the still failed: " + failure->code);
          if (ui.refusal) return fail(w, "the still was refused: " + *ui.refusal);
          if (c.finished && !c.worker) {
            step = Step::Ready;
            frames = 0;
          } else if (frames > 12000) {
            fail(w, "the still never finished");
          }
          break;
        }
        case Step::Ready: {
          if (frames == 10) window_still_shot(w, 22, ready_shot, report, "ready_shot");
          if (frames <= 20) break;
          // The denoiser beside the build tree ran: the switch is on and
          // the picture shown is the denoised one.
          const auto* toggle = window_still_denoise_switch(h.access);
          const auto finished = still->finished();
          if (!toggle || !finished) return fail(w, "no denoise switch");
          if (denoiser_fails) {
            // The raw picture, the switch off and out of reach, and the reason shown.
            if (finished->shows_denoised || finished->images.denoised) return fail(w, "a failed denoiser denoised");
            if (toggle->info.enabled || toggle->info.selected != false)
              return fail(w, "the denoise switch is on or enabled after the denoiser failed");
            bool reason_shown = false;
            for (const auto& n : h.access.nodes)
              reason_shown = reason_shown || n.info.label.find(*denoiser_fails) != std::string::npos;
            if (!reason_shown) return fail(w, "the dialog does not give the denoiser's reason");
            report["denoise_failure_shown"] = true;
            press = save;
            step = Step::Saving;
            frames = 0;
            break;
          }
          if (!toggle->info.enabled || toggle->info.selected != true)
            return fail(w, "the denoise switch is off or disabled: no denoiser found");
          if (!finished->shows_denoised || !finished->images.denoised)
            return fail(w, "the still was not denoised: " + finished->denoise_failure.value_or("no reason"));
          window_still_keep(std::filesystem::path(ready_shot).parent_path() / "still-denoised.png", *finished,
                            still->condition().width, still->condition().height);
          report["denoised"] = true;
          press = toggle->id;
          step = Step::Undenoising;
          frames = 0;
          break;
        }
        case Step::Undenoising: {
          // The switch shows the raw radiance of the same trace again.
          const auto finished = still->finished();
          if (finished && !finished->shows_denoised && !still->condition().worker &&
              window_still_has(h.access, save, true)) {
            window_still_keep(std::filesystem::path(ready_shot).parent_path() / "still-raw.png", *finished,
                              still->condition().width, still->condition().height);
            report["switched_off"] = true;
            press = save;
            step = Step::Saving;
            frames = 0;
          } else if (frames > 3000) {
            fail(w, "turning the denoise switch off never showed the raw still");
          }
          break;
        }
        case Step::Saving: {
          using State = desktop::still_save::State;
          const auto state = h.desktop.save.state();
          if (state == State::Saved && !replaced.empty() && !asked_again) {
            // The same file again: the saver asks before replacing it.
            if (window_still_has(h.access, save, true)) {
              press = save;
              asked_again = true;
              step = Step::Replacing;
              frames = 0;
            } else if (frames > 400) {
              fail(w, "no enabled save button after saving");
            }
          } else if (state == State::Saved) {
            report["saved"] = true;
            report["frames_while_tracing"] = frames_while_tracing;
            report["progress_values"] = progress_seen.size();
            report["samples"] = still->progress();
            report["total"] = still->samples();
            step = Step::Done;
            w.res<engine::Redraw>().exit();
          } else if (state == State::Failed) {
            fail(w, "the save failed");
          } else if (frames > 3000) {
            fail(w, "the save never finished");
          }
          break;
        }
        case Step::Replacing: {
          using State = desktop::still_save::State;
          if (h.desktop.save.state() != State::ConfirmReplace) {
            if (frames > 3000) fail(w, "no replacement question for the saved file");
            break;
          }
          if (!h.access.by_label(replaced).empty()) question_named_file = true;
          if (frames > 3000) return fail(w, "the replacement question never named " + replaced);
          if (question_named_file && window_still_has(h.access, replace, true)) {
            report["question_named_file"] = true;
            press = replace;
            step = Step::Saving;
            frames = 0;
          }
          break;
        }
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  std::printf("%s\n", report.dump().c_str());
  return report.value("saved", false) && !report.contains("failure") ? 0 : 1;
}
