// Opens a SketchUp model in the real window and reads back the first
// presented frame whose interface paints the 3D view's picture, then a frame
// of the same view once the model has settled. The first frame must already
// show the model as the settled one does: not an empty view, nor a picture
// of another size or shape stretched into it. The navigation help is
// switched off first, so nothing covers the view in either frame. The model
// comes with the project's read: the frame that first holds the project
// starts its upload, the next draws it, the one after that acknowledges it
// and the third shows it; a frame more means a read or a frame lost on the way.
// A frame whose model state stayed as it was because the GPU had not yet
// finished the frame that last brought it up to date is not one of those
// frames: the state the GPU still reads is not rewritten under it, and the
// loop goes on without blocking. Under load the GPU's rasterizer threads fall
// behind by such frames; they are counted apart, so the check holds whatever
// the machine's speed, and any other frame more still fails it.
// Prints one JSON line.
// Usage: window-first-model FILE.skp [OUT_DIR] (the two frames as PNG files there)
// Exit 0 the check held, 1 it failed, 77 no display or no OpenGL 4.5.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <optional>
#include <utility>

#include <gui/context.hpp>
#include <gui/shape.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "painted.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-image/png.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-sheets/viewport.hpp"

using namespace vornet;

namespace {

using window_drive::draws_texture;

struct Rect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Pixels of the rectangle where the two frames differ by more than a small
// step in some channel, and pixels of the settled frame that are not the
// backdrop (its top left corner), both as fractions of the rectangle.
std::pair<double, double> differences(const gpu::Image& first, const gpu::Image& settled, Rect r) {
  std::size_t differ = 0, model = 0, all = 0;
  const std::uint8_t* backdrop = &settled.rgba[(std::size_t{r.y0} * settled.width + r.x0) * 4];
  for (std::uint32_t y = r.y0; y < r.y1; ++y)
    for (std::uint32_t x = r.x0; x < r.x1; ++x) {
      const std::size_t i = (std::size_t{y} * settled.width + x) * 4;
      bool d = false, m = false;
      for (int c = 0; c < 3; ++c) {
        d = d || std::abs(first.rgba[i + c] - settled.rgba[i + c]) > 40;
        m = m || std::abs(settled.rgba[i + c] - backdrop[c]) > 24;
      }
      differ += d ? 1 : 0;
      model += m ? 1 : 0;
      ++all;
    }
  return {all ? static_cast<double>(differ) / all : 1.0, all ? static_cast<double>(model) / all : 0.0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-first-model FILE.skp [OUT_DIR]\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  drive_json::Json report;
  // Set by the frame's last schedule, taken by the presentation that follows.
  bool capture_next = false;
  std::optional<gpu::Image> first, settled;
  std::optional<Rect> view;
  int frames = 0, rested = 0;
  std::optional<int> read_at;
  bool done = false;
  // The GPU marker the model's state was last brought up to date for, and
  // whether this frame found the GPU still short of it.
  std::uint64_t synced_for = 0;
  bool gpu_behind = false;
  int held = 0;
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    // Before the model's state is brought up to date, which waits for the GPU
    // to have finished the frame that last did so.
    app.add_system(engine::Schedule::PostUpdate, "window_first_model::gpu_pace", [&](engine::World& w) {
      const auto& clock = w.res<render::GpuCompletion>();
      gpu_behind = clock.completed() < synced_for;
      if (!gpu_behind) synced_for = clock.next_marker();
    }).before("model::target::reset_redraw");
    // After the interface's own hook: the back buffer holds the whole frame.
    app.add_system(engine::Schedule::Startup, "window_first_model::reader", [&](engine::World& w) {
      engine::World* world = &w;
      w.res<engine::Presenter>().add_before_swap([&, world] {
        if (!std::exchange(capture_next, false)) return;
        auto [width, height] = engine::window_control(*world)->pixel_size();
        auto image = gpu::read_back_buffer(width, height);
        if (!image) return;
        (first ? settled : first) = std::move(*image);
      });
    }).after("host::graphics_errors");
    app.add_system(engine::Schedule::Last, "window_first_model::watch", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk || !h.context || done) return;
      auto& redraw = w.res<engine::Redraw>();
      auto& app_state = *h.app;
      if (frames++ == 0) app_state.dispatch(app::application::command::ModelHelp{0});
      const auto& state = app_state.state();
      if (!read_at && state.reader.project()) read_at = frames;
      const bool painted = state.model_view && draws_texture(h.painted, h.model_viewport.texture);
      if (read_at && frames > *read_at && !first && !capture_next && !painted && gpu_behind) ++held;
      if (painted && !first && !capture_next) {
        const float ppp = h.context->pixels_per_point();
        const gui::Rect area = host::content_area(h);
        view = Rect{static_cast<std::uint32_t>(area.min.x * ppp), static_cast<std::uint32_t>(area.min.y * ppp),
                    static_cast<std::uint32_t>(area.max.x * ppp), static_cast<std::uint32_t>(area.max.y * ppp)};
        capture_next = true;
        report["first_frame"] = frames;
        if (read_at) {
          report["frames_after_read"] = frames - *read_at;
          report["frames_gpu_behind"] = held;
        }
      }
      rested = first && state.reader.idle() && host::model_detail_settled(h) ? rested + 1 : 0;
      if (rested == 30) capture_next = true;
      if (settled || frames > 3000) {
        done = true;
        redraw.exit();
        return;
      }
      redraw.request(std::chrono::milliseconds(20), "first model check");
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  if (!first || !settled || !view) {
    report["failure"] = "the 3D view's picture was never painted and settled";
    std::printf("%s\n", report.dump().c_str());
    return 1;
  }
  if (argc > 2)
    for (const auto& [name, image] : {std::pair{"first.png", &*first}, std::pair{"settled.png", &*settled}})
      if (auto png = image::encode_png(image->rgba, image->width, image->height, 4))
        std::ofstream(std::string(argv[2]) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // The view's inner part: the floating cards along its edges differ by design.
  Rect inner{view->x0 + (view->x1 - view->x0) / 8, view->y0 + (view->y1 - view->y0) / 8,
             view->x1 - (view->x1 - view->x0) / 8, view->y1 - (view->y1 - view->y0) / 4};
  inner.x1 = std::min(inner.x1, settled->width);
  inner.y1 = std::min(inner.y1, settled->height);
  const auto [differ, model] = differences(*first, *settled, inner);
  report["differing"] = differ;
  report["model"] = model;
  std::printf("%s\n", report.dump().c_str());
  // The model covers a good part of the view. The first frame may be drawn
  // at a lower scale than the settled one, which moves only its edges; an
  // empty view, or a picture of the loading panel's shape stretched into
  // the view, differs over a large part of it.
  const bool prompt = report.contains("frames_after_read") &&
                      report["frames_after_read"].get<int>() - report["frames_gpu_behind"].get<int>() <= 3;
  return model > 0.05 && differ < model * 0.05 && prompt ? 0 : 1;
}
