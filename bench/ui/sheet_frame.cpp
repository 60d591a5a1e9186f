// The 2D view's frame: the desk over a sheet with 1,000 link marks and 50
// measurements (labels placed, outlines tessellated), laid out and
// tessellated like the gallery frame that runs beside it.
#include "scenes.hpp"

#include <gui/harness.hpp>

#include <benchmark/benchmark.h>

#include "vornet-app/sheet_queries.hpp"

namespace {

namespace cmd = vornet::app::application::command;
namespace vm = vornet::view::measure;

// The harness callback captures this, so a SheetFrame must stay at the address where it was built.
// The harness is declared after the desk and services and is therefore destroyed before them.
struct SheetFrame {
  std::optional<vornet::ui::Desk> desk;
  vornet::ui::Services services;
  std::unique_ptr<gui::Harness> harness;
  std::string failure;

  SheetFrame() {
    services.window = vornet::ui::WindowState{};
    harness = std::make_unique<gui::Harness>(
        [this](gui::Context& ctx) {
          // The desk needs the context, so it is built inside the first frame; later frames skip
          // straight to drawing. On failure the desk stays empty and nothing is drawn.
          if (!desk) {
            auto d = vornet::ui::Desk::with_locales(
                ctx, 8192, vornet::app::application::Application(vornet::app::application::State{}), {.languages = {"en"}});
            if (!d) {
              failure = d.error();
              return;
            }
            desk.emplace(std::move(*d));
            desk_shots::open_book(*desk, services, desk_shots::sheet_book(1000));
            auto& app = desk->application();
            app.dispatch(cmd::Measure{vm::edit::Mode{true}});
            for (std::uint32_t i = 0; i < 50; ++i) {
              // Ten columns by five rows: i = 37 lands at x = 416, y = 238. Each 40 x 50 outline
              // fits the 58 x 76 pitch, so neighbours do not overlap.
              const std::uint32_t x = 10 + (i % 10) * 58, y = 10 + (i / 10) * 76;
              app.dispatch(cmd::Measure{vm::edit::AddPoint{{x, y}}});
              app.dispatch(cmd::Measure{vm::edit::AddPoint{{x + 40, y}}});
              app.dispatch(cmd::Measure{vm::edit::AddPoint{{x + 40, y + 50}}});
              app.dispatch(cmd::Measure{vm::edit::Close{}});
            }
            app.dispatch(cmd::Measure{vm::edit::Mode{false}});
          }
          desk->ui(ctx, services);
        },
        gui::Vec2{1280, 800});
    // Gets the setup done before timing starts, and fills in the failure text for the caller to
    // check.
    harness->run(60);
  }
};

void BM_SheetFrame_1000Marks50Measurements(benchmark::State& state) {
  SheetFrame frame;
  // Must come before the desk is dereferenced, since it is empty after a failure.
  if (!frame.failure.empty()) {
    state.SkipWithError(frame.failure.c_str());
    return;
  }
  const auto* sheet = vornet::app::application::measurements(frame.desk->application());
  std::size_t triangles = 0, shapes = 0, nodes = 0;
  for (auto _ : state) {
    const gui::FrameOutput& out = frame.harness->step();
    shapes = out.shape_count;
    nodes = out.access.nodes.size();
    // Reset each frame, so the counter reports the last frame and not a running sum.
    triangles = 0;
    for (const auto& p : out.primitives) triangles += p.mesh.indices.size() / 3;
  }
  state.counters["shapes"] = double(shapes);
  state.counters["triangles"] = double(triangles);
  state.counters["nodes"] = double(nodes);
  state.counters["measurements"] = sheet ? double(sheet->measurements.size()) : 0.0;
}
BENCHMARK(BM_SheetFrame_1000Marks50Measurements)->Unit(benchmark::kMicrosecond);

}  // namespace
