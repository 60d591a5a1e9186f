// Reset view in the real window over the test kit's complete book: R, typed
// over the 3D view through SDL's own queue, takes the plan placed with its cut
// away again and brings back the model's opening camera, both while the
// drawing is shown and while it is still being placed. Prints one JSON line.
// Usage: window-reset BOOK.bimx
// Exit 0 every check held, 1 a check failed, 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gui/context.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;

namespace {

namespace cmd = app::application::command;

// The plan is asked for with its cut and R typed once it shows, then asked
// for again and R typed in the frame after, while it is being placed.
enum class Step : std::uint8_t { Opening, Placing, ResetShown, PlaceAgain, ResetPlacing, Done };

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-reset BOOK.bimx\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  options.occurrence = cli::Occurrence{cli::OccurrenceKind::Model, 1};
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0, settled = 0;
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_reset::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk || !h.context || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      redraw.request(std::chrono::milliseconds(20), "reset drive");
      auto& application = *h.app;
      const auto& state = application.state();
      const auto& shown = state.reader.shown_model();
      const auto view = host::model_viewport_rect(h);
      const float ppp = h.context->pixels_per_point();
      const bool ready = state.model_view && state.reader.idle() && view && shown && host::model_detail_settled(h);
      settled = ready ? settled + 1 : 0;
      const auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        step = Step::Done;
        redraw.exit();
      };
      // Turns the camera off its opening pose, focuses the view and types R.
      const auto turn_and_reset = [&] {
        const auto [rw, rh] = host::model_render_size(h);
        application.dispatch(cmd::NavigateModel{static_cast<float>(rw) / static_cast<float>(std::max(rh, 1u)),
                                               view::Orbit{0.6f, 0.2f}});
        const gui::Vec2 at = view->min + gui::Vec2{view->width() * 0.2f, view->height() * 0.2f};
        window_events::push_click(static_cast<int>(at.x * ppp), static_cast<int>(at.y * ppp));
        window_events::push_key(SDLK_r, SDL_SCANCODE_R, "r");
      };
      const auto cleared = [&](const char* key) {
        report[key] = {{"overlay", shown->overlay.has_value()},
                       {"home_camera", state.model.camera == shown->camera},
                       {"idle", state.reader.idle()}};
      };
      switch (step) {
        case Step::Opening:
          if (settled < 5) {
            if (frames > 6000) fail("the model never settled");
            break;
          }
          if (shown->choices.empty()) {
            fail("the book's model has no drawing to place");
            break;
          }
          application.dispatch(cmd::RequestDrawing{0, 1});
          step = Step::Placing;
          frames = 0;
          break;
        case Step::Placing:
          if (!(settled >= 5 && shown->overlay)) {
            if (frames > 6000) fail("the plan never showed");
            break;
          }
          report["shown_cut"] = shown->overlay->cut;
          turn_and_reset();
          step = Step::ResetShown;
          frames = 0;
          break;
        case Step::ResetShown:
          if (frames < 10 || settled < 5) {
            if (frames > 6000) fail("the model never settled after R");
            break;
          }
          cleared("after_shown");
          step = Step::PlaceAgain;
          frames = 0;
          break;
        case Step::PlaceAgain:
          application.dispatch(cmd::RequestDrawing{0, 1});
          report["placing_when_r"] = state.reader.changing_drawing();
          turn_and_reset();
          step = Step::ResetPlacing;
          frames = 0;
          break;
        case Step::ResetPlacing:
          if (frames < 10 || settled < 5) {
            if (frames > 6000) fail("the model never settled after R while placing");
            break;
          }
          cleared("after_placing");
          step = Step::Done;
          redraw.exit();
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_reported(options, hooks, report)) return *failed;
  if (report.contains("failure")) return 1;
  const auto clean = [&](const char* key) {
    const auto& r = report[key];
    return r.is_object() && !r.value("overlay", true) && r.value("home_camera", false) && r.value("idle", false);
  };
  const bool ok = report.value("shown_cut", false) && report.value("placing_when_r", false) && clean("after_shown") &&
                  clean("after_placing");
  return ok ? 0 : 1;
}
