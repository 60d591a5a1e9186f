// Opens a model in the real window and measures its opening as the user
// waits for it: the frames and the time from the start to the first frame
// that paints the 3D view's picture, and on to the frame where the picture
// has settled (the reader idle and the renderer's detail final). The
// navigation help is switched off first, so nothing covers the view.
// Prints one JSON line: frames_to_shown, frames_to_settled, ms_to_shown,
// ms_to_settled, model_frames (frames the renderer drew the model in).
// Usage: window-model-open FILE
// Exit 0 the model settled, 1 it did not within 3000 frames or 600 s, 77 no
// display or no OpenGL 4.5.
#include <chrono>
#include <cstdio>
#include <optional>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"
#include "vornet-render/host.hpp"
#include "vornet-sheets/viewport.hpp"

using namespace vornet;

int main(int argc, char** argv) {
  auto options = file_launch(argc, argv, "window-model-open FILE");
  if (!options) return options.error();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  drive_json::Json report;
  int frames = 0, rested = 0;
  bool done = false;
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_model_open::watch", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk || !h.context || done) return;
      auto& redraw = w.res<engine::Redraw>();
      auto& app_state = *h.app;
      if (frames++ == 0) app_state.dispatch(app::application::command::ModelHelp{0});
      const auto& state = app_state.state();
      if (state.model_view && h.model_viewport.texture && !report.contains("frames_to_shown")) {
        report["frames_to_shown"] = frames;
        report["ms_to_shown"] = ms();
      }
      const bool shown = report.contains("frames_to_shown");
      rested = shown && state.reader.idle() && host::model_detail_settled(h) ? rested + 1 : 0;
      if (rested == 1) {
        report["frames_to_settled"] = frames;
        report["ms_to_settled"] = ms();
      }
      if (rested == 1 || frames > 3000 || ms() > 600'000) {
        done = true;
        redraw.exit();
        return;
      }
      redraw.request(std::chrono::milliseconds(10), "model open check");
    });
  };
  if (auto failed = run_window(*options, hooks)) return *failed;
  std::printf("%s\n", report.dump().c_str());
  return report.contains("frames_to_settled") ? 0 : 1;
}
