// Opens a SketchUp model whose upload takes many frames in the real window
// and follows each presentation from the project's read until the 3D view
// settles: while the model uploads, the loading panel's progress is shown
// (some of those frames are painted) but not every frame that moved it is
// painted (the upload's frames run faster than the panel needs showing);
// the first frame that draws the 3D view is painted and presented, not held
// back; and the view then settles. Prints one JSON line.
// Usage: window-model-upload FILE.skp
// Exit 0 the check held, 1 it failed, 77 no display or no OpenGL 4.5.
#include <cstdio>
#include <optional>
#include <vector>

#include <gui/shown_frame.hpp>
#include <gui/texture_registry.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "painted.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"
#include "vornet-sheets/viewport.hpp"

using namespace vornet;

namespace {

using window_drive::draws_texture;

// What a frame was about to present, seen at its end, and whether the
// presentation that followed was held (nothing painted or swapped).
struct Frame {
  bool uploading = false;  // the model was read and waits for its upload
  bool differs = false;    // the frame's paint is not what the window shows
  bool shows_view = false; // the frame's paint draws the 3D view's picture
  std::uint64_t held_before = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-model-upload FILE.skp\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  std::optional<Frame> last;
  int uploading = 0, moved_painted = 0, moved_held = 0, rested = 0, frames = 0;
  std::optional<bool> first_view_held;
  bool done = false;
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    // The presentation of the frame before has happened when a frame begins.
    app.add_system(engine::Schedule::First, "window_model_upload::presented", [&](engine::World& w) {
      if (!last) return;
      const bool held = w.res<engine::Presenter>().held() > last->held_before;
      if (last->uploading && last->differs) ++(held ? moved_held : moved_painted);
      if (last->shows_view && !first_view_held) first_view_held = held;
      last.reset();
    }).before("host::begin_frame");
    app.add_system(engine::Schedule::Last, "window_model_upload::watch", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.renderer || done) return;
      auto& redraw = w.res<engine::Redraw>();
      auto& viewer_app = *h.app;
      if (frames++ == 0) viewer_app.dispatch(app::application::command::ModelHelp{0});
      const auto& state = viewer_app.state();
      auto [width, height] = engine::window_control(w)->pixel_size();
      Frame f;
      f.uploading = state.reader.model_parked();
      f.differs = !h.shown.repeats(h.painted, {static_cast<float>(width), static_cast<float>(height)},
                                   h.registry->generation());
      f.shows_view = state.model_view && draws_texture(h.painted, h.model_viewport.texture);
      f.held_before = w.res<engine::Presenter>().held();
      uploading += f.uploading ? 1 : 0;
      last = f;
      rested = first_view_held && state.reader.idle() && host::model_detail_settled(h) ? rested + 1 : 0;
      if (rested == 10 || frames > 5000) {
        done = true;
        redraw.exit();
        return;
      }
      redraw.request(std::chrono::milliseconds(20), "model upload check");
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  drive_json::Json report{{"uploading_frames", uploading},
                        {"moved_painted", moved_painted},
                        {"moved_held", moved_held},
                        {"settled", rested == 10}};
  if (first_view_held) report["first_view_held"] = *first_view_held;
  std::printf("%s\n", report.dump().c_str());
  const bool ok = uploading >= 3 && moved_painted >= 1 && moved_held >= 1 && first_view_held == false && rested == 10;
  return ok ? 0 : 1;
}
