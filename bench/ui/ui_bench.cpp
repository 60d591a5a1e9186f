// The interface's CPU cost per frame: laying out and tessellating the gallery
// (a panel-heavy 1280x800 frame with popups open), the layout alone, the glyph
// atlas filled with 2,000 CJK glyphs, and the idle rule (a still frame asks
// for no repaint). The yardstick is a memcpy of one 1280x800 RGBA frame.
#include "scene.hpp"

#include <gui/widgets.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

void BM_Yardstick_MemcpyFrame(benchmark::State& state) {
  std::vector<std::uint8_t> a(1280 * 800 * 4, 7), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(a.size()));
}
BENCHMARK(BM_Yardstick_MemcpyFrame);

void gallery_frames(benchmark::State& state, bool tessellate) {
  gallery::Run run = gallery::prepare(false);
  run.harness->ctx().set_tessellate(tessellate);
  std::size_t triangles = 0, shapes = 0;
  for (auto _ : state) {
    const gui::FrameOutput& out = run.harness->step();
    shapes = out.shape_count;
    triangles = 0;
    for (const auto& p : out.primitives) triangles += p.mesh.indices.size() / 3;
  }
  state.counters["shapes"] = double(shapes);
  state.counters["triangles"] = double(triangles);
  state.counters["widgets"] = double(run.harness->output().access.nodes.size());
}

void BM_GalleryFrame_LayoutAndTessellate(benchmark::State& state) { gallery_frames(state, true); }
BENCHMARK(BM_GalleryFrame_LayoutAndTessellate)->Unit(benchmark::kMicrosecond);

void BM_GalleryFrame_LayoutOnly(benchmark::State& state) { gallery_frames(state, false); }
BENCHMARK(BM_GalleryFrame_LayoutOnly)->Unit(benchmark::kMicrosecond);

// Each iteration starts from an empty atlas and lays out 2,000 distinct CJK
// ideographs, so every glyph is rasterised and packed.
void BM_GlyphAtlasFill_2000Cjk(benchmark::State& state) {
  auto fonts = gui::Fonts::load(gui::Fonts::default_faces());
  if (!fonts) {
    state.SkipWithError(fonts.error().c_str());
    return;
  }
  std::u32string chars;
  for (char32_t c = 0x4e00; c < 0x4e00 + 2000; ++c) chars.push_back(c);
  gui::LayoutJob job;
  job.text = gui::encode_utf8(chars);
  job.font = {14};
  job.wrap_width = 600;
  std::size_t glyphs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (*fonts)->clear_atlas();
    state.ResumeTiming();
    (*fonts)->begin_pass(1);
    auto g = (*fonts)->layout(job);
    benchmark::DoNotOptimize(g.get());
    glyphs = (*fonts)->atlas_glyphs();
    (*fonts)->end_pass();
  }
  state.counters["glyphs"] = double(glyphs);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_GlyphAtlasFill_2000Cjk)->Unit(benchmark::kMillisecond);

// A frame with no input and no animation must ask for no repaint, so the
// viewer can sleep; the counter is the share of idle frames that asked.
void BM_IdleFrame_NoRepaint(benchmark::State& state) {
  gallery::Run run = gallery::prepare(false);
  run.harness->move_to({1270, 790});
  (void)run.harness->run(60);
  std::size_t asked = 0, frames = 0;
  for (auto _ : state) {
    const gui::FrameOutput& out = run.harness->step();
    ++frames;
    if (!std::isinf(out.repaint_after)) ++asked;
  }
  state.counters["repaint_share"] = frames ? double(asked) / double(frames) : 0.0;
  if (asked) state.SkipWithError("an idle frame asked for a repaint");
}
BENCHMARK(BM_IdleFrame_NoRepaint)->Unit(benchmark::kMicrosecond);

// Typing into a field that already holds 100,000 characters: one frame per
// character, the whole text laid out again each time.
void BM_TypeIntoHugeField(benchmark::State& state) {
  std::string text(100000, 'x');
  gui::Harness h([&](gui::Context& ctx) {
    gui::central_panel(ctx, gui::Color32::white(), gui::Margin::same(8), [&](gui::Ui& ui) {
      gui::TextEdit{&text, "Huge", ui.make_id("huge")}.show(ui);
    });
  });
  (void)h.run();
  h.click("Huge");
  (void)h.run();
  for (auto _ : state) {
    h.type("y");
    h.step();
  }
  state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_TypeIntoHugeField)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
