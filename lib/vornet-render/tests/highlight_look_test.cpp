// The highlighted element's look: tinted variants of its surfaces' own
// materials, shared per (material, regional copy), the glow pulse and its
// redraws on the null device; the drawn tint and the regional copy's depth
// bias on the EGL device.
#include <gtest/gtest.h>

#include "model/highlight_look.hpp"
#include "model/appearance.hpp"
#include "model_kit.hpp"

namespace vornet::render {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using test::id;
using test::null_device;

// Encodes a linear channel as sRGB, since the expected tints are written as sRGB values while
// materials hold linear ones. The straight segment up to 0.0031308 covers the darkest values, zero
// included.
float to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

TEST(HighlightLook, TintAndPulseFollowTheirFormulas) {
  // Each row follows 0.65 * c + (0, 0.25, 0.25) on the sRGB-encoded colour, with alpha passed
  // through. Encoded (0.4, 0.2, 0) gives 0.26, then 0.13 + 0.25 = 0.38, then 0.25. Mixing the
  // linear values instead would miss the third row.
  struct Case {
    std::array<float, 4> in;
    std::array<float, 4> srgb;
  } cases[] = {
      {{1, 1, 1, 1}, {0.65f, 0.90f, 0.90f, 1}},
      {{0, 0, 0, 0.5f}, {0, 0.25f, 0.25f, 0.5f}},
      {{model::srgb_to_linear(0.4f), model::srgb_to_linear(0.2f), 0, 1}, {0.26f, 0.38f, 0.25f, 1}},
  };
  for (const auto& c : cases) {
    auto out = model::highlight::tinted(c.in);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(to_srgb(out[k]), c.srgb[k], 1e-4) << k;
    EXPECT_EQ(out[3], c.srgb[3]);
  }
  // The glow falls from its peak at 0 to a resting level at 450 ms and stays there; no elapsed
  // time means at rest. The fall is quadratic: at 225 ms half the time is left, so 0.5 * 0.5 =
  // 0.25 of the extra 0.06 and 0.07 remains.
  struct Glow {
    std::optional<std::chrono::nanoseconds> elapsed;
    float g, b;
  } glows[] = {{0ns, 0.10f, 0.115f}, {450ms, 0.04f, 0.045f}, {2s, 0.04f, 0.045f}, {std::nullopt, 0.04f, 0.045f},
               {225ms, 0.04f + 0.06f * 0.25f, 0.045f + 0.07f * 0.25f}};
  for (const auto& g : glows) {
    auto e = model::highlight::pulse(g.elapsed);
    EXPECT_EQ(e[0], 0);
    EXPECT_NEAR(e[1], g.g, 1e-6);
    EXPECT_NEAR(e[2], g.b, 1e-6);
    EXPECT_EQ(e[3], 1);
  }
}

// Boxes of elements 1 (two surfaces, one material), 1 (another material) and 2.
std::shared_ptr<const ModelScene> element_scene() {
  kit::SceneBuilder b;
  auto white = b.material({1, 1, 1, 1});
  auto red = b.material({1, 0, 0, 1});
  b.mesh(kit::box({-3, -1, 0}, {-1, 1, 2}), white);
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 2}), white);
  b.mesh(kit::box({1, -1, 0}, {3, 1, 2}), red);
  b.mesh(kit::box({-3, 2, 0}, {3, 4, 1}), white);
  test::Editable e(b.build());
  // Slot 1 of the ids is the one Clocked::of compares. The first three boxes share an element but
  // use two materials, so highlighting it needs two variants for three surfaces.
  for (int i = 0; i < 3; ++i) (*e.meshes)[i].ids[1] = id(1);
  (*e.meshes)[3].ids[1] = id(2);
  return e.scene;
}

// A harness on a hand-moved clock, so the age of a pulse is exact whatever the speed of the
// machine. Time stands still during Harness::run and moves only through step.
struct Clocked {
  Harness h;
  engine::Clock::time_point now{std::chrono::seconds(100)};
  Clocked(std::shared_ptr<gpu::Device> device) : h(std::move(device), content::PreparationBudget::create()) {
    // The clock captures this, so a Clocked has to stay where it was constructed; a copy or a move
    // would leave the app reading the old object's time.
    h.app.set_clock([this] { return now; });
  }
  model::MainState& main() { return *model::main_state(h.app.world()); }
  // One frame whose GPU work completes before the next.
  void step(engine::Clock::duration advance = 0ns) {
    // Time moves before the frame runs, so that frame already sees the new instant; with no
    // argument it runs at the same instant as the one before.
    now += advance;
    ASSERT_TRUE(h.app.step().has_value());
    auto& device = *h.app.world().res<GpuDevice>().device;
    device.wait(device.submitted());
  }
  // Surfaces of one element, leaving out those that carry no source ids. The pointers lead into
  // the live surface store, so the tests collect them afresh after each step instead of keeping
  // them.
  std::vector<const model::Surface*> of(const vornet::model::ModelId& element) {
    std::vector<const model::Surface*> out;
    for (const auto& [entity, s] : main().surfaces.items)
      if (s.source_ids && (*s.source_ids)[1] == element) out.push_back(&s);
    return out;
  }
};

TEST(HighlightLook, VariantsAreSharedSwappedAndRemoved) {
  Clocked c(null_device());
  c.h.present(element_scene(), 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(c.h.run(40)));
  c.h.bridge().presentation.opening = false;  // opened: no redraw asked for the opening
  c.step();
  auto& main = c.main();
  // The count before any highlight is the baseline: variants live in the same store as the scene's
  // own materials, so a leaked one shows up as a surplus here.
  std::size_t materials = main.material_assets.size();
  for (const auto* s : c.of(id(1))) EXPECT_EQ(s->material, s->own_material);

  c.h.bridge().presentation.highlighted = id(1);
  c.step();
  auto& look = main.highlight_look;
  ASSERT_EQ(look.variants.size(), 2u) << "one per own material, not per surface";
  EXPECT_EQ(main.material_assets.size(), materials + 2);
  for (const auto* s : c.of(id(1))) {
    EXPECT_NE(s->material, s->own_material);
    const Material* v = main.material_assets.get(s->material);
    ASSERT_NE(v, nullptr);
    // The clock has not moved since the highlight was set, so the pulse is at age 0 and shows its
    // peak.
    EXPECT_NEAR(v->emissive[1], 0.10f, 1e-6);
    EXPECT_NEAR(v->emissive[2], 0.115f, 1e-6);
    EXPECT_EQ(v->depth_bias, 0.0f);
    // White or red, tinted.
    const Material* own = main.material_assets.get(s->own_material);
    // Green tells the two materials apart: white has 1, giving 0.65 + 0.25 = 0.90, and red has 0,
    // giving 0.25.
    EXPECT_NEAR(to_srgb(v->base_color[1]), own->base_color[1] > 0.5f ? 0.90f : 0.25f, 1e-4);
  }
  for (const auto* s : c.of(id(2))) EXPECT_EQ(s->material, s->own_material);
  ASSERT_TRUE(c.h.report().redraw_after.has_value());
  // While the glow is decaying the report asks for another frame in 16 ms, which keeps the pulse
  // moving without any new request.
  EXPECT_EQ(*c.h.report().redraw_after, 16ms);

  // The same element over many frames: the pulse decays and is not restarted.
  auto started = look.started;
  // 200 + 300 = 500 ms in total, past the 450 ms at which the glow reaches its resting level.
  c.step(200ms);
  c.step(300ms);
  EXPECT_EQ(look.started, started);
  const Material* v = main.material_assets.get(c.of(id(1))[0]->material);
  EXPECT_EQ(v->emissive, model::highlight::pulse(std::nullopt));
  EXPECT_TRUE(!c.h.report().redraw_after || *c.h.report().redraw_after > 16ms) << "no redraw once the glow decayed";
  // Drains the changes recorded so far, so the check after the next frame sees that frame's writes
  // alone.
  main.material_assets.take_modified();
  c.step(16ms);
  EXPECT_TRUE(main.material_assets.take_modified().empty()) << "a steady highlight writes no material";

  // The unlit switch reaches the variants.
  c.h.bridge().presentation.unlit = true;
  c.step();
  EXPECT_TRUE(main.material_assets.get(c.of(id(1))[0]->material)->unlit);

  // Another element: E's surfaces get their own back, the pulse restarts.
  c.h.bridge().presentation.highlighted = id(2);
  c.step(1s);
  for (const auto* s : c.of(id(1))) EXPECT_EQ(s->material, s->own_material);
  for (const auto* s : c.of(id(2))) EXPECT_NE(s->material, s->own_material);
  EXPECT_EQ(look.variants.size(), 1u);
  EXPECT_EQ(main.material_assets.size(), materials + 1);
  // The start equals the present instant, so the pulse began with this element and did not inherit
  // the age of the previous one.
  EXPECT_EQ(look.started, c.now);

  // Cleared: every variant leaves the store on the next run.
  c.h.bridge().presentation.highlighted.reset();
  c.step();
  EXPECT_TRUE(look.variants.empty());
  EXPECT_EQ(main.material_assets.size(), materials);
  for (const auto& [entity, s] : main.surfaces.items) EXPECT_EQ(s.material, s.own_material);

  // Frames at rest, then the same element again: it takes the tint again.
  c.step();
  c.step();
  c.h.bridge().presentation.highlighted = id(1);
  c.step();
  EXPECT_EQ(look.variants.size(), 2u);
  for (const auto* s : c.of(id(1))) EXPECT_NE(s->material, s->own_material);
  c.h.bridge().presentation.highlighted.reset();
  c.step();
  for (const auto& [entity, s] : main.surfaces.items) EXPECT_EQ(s.material, s.own_material);
}

TEST(HighlightLook, RegionalCopiesGetTheirOwnVariantWithDepthBias) {
  Clocked c(null_device());
  c.h.present(test::merged_scene(20, [](std::size_t i) { return id(static_cast<std::uint8_t>(i % 2)); }), 64, 48,
              false);
  ASSERT_TRUE(std::holds_alternative<Presented>(c.h.run(40)));
  test::highlight(c.h, id(1));
  auto copies = test::copies(c.main());
  // Odd indices carry element 1, which makes 10 of the 20 boxes.
  ASSERT_EQ(copies.size(), 10u);
  const Material* v = c.main().material_assets.get(copies[0]->material);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(copies[0]->material, copies[0]->own_material);
  // A copy lies exactly over its box in the merged batch and needs the bias to win the depth test;
  // variants of whole surfaces keep 0, as the test above checks.
  EXPECT_EQ(v->depth_bias, 2.0f);
  for (const auto* s : copies) EXPECT_EQ(s->material, copies[0]->material) << "one shared variant";
  EXPECT_EQ(c.main().highlight_look.variants.size(), 1u);
}

std::shared_ptr<gpu::Device> headless() {
  auto device = gpu::create_headless_device();
  if (!device) return nullptr;
  return std::shared_ptr<gpu::Device>(std::move(*device));
}

ModelCamera from_above() {
  ModelCamera top;
  top.eye = {0, 0.5f, 20};
  top.target = {0, 0.5f, 0};
  top.near_plane = 1;
  top.far_plane = 60;
  return top;
}

TEST(HighlightLookGl, TheHighlightedElementIsDrawnCyan) {
  auto device = headless();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 96, H = 96;
  Clocked c(device);
  c.h.present(element_scene(), W, H, /*unlit=*/true, from_above());
  ASSERT_TRUE(std::holds_alternative<Presented>(c.h.run(60))) << c.h.report().status.dump();
  c.h.bridge().presentation.highlighted = id(1);
  // The first step starts the pulse and the second, one second later, finds it at rest, so the
  // picture does not catch the glow halfway.
  c.step();
  c.step(1s);
  auto image = capture_model(c.h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "highlight_look.png");
  // Unlit: exactly the variant's colour. White becomes sRGB (0.65, 0.90, 0.90),
  // red (1, 0, 0) becomes (0.65, 0.25, 0.25); element 2 stays white.
  auto near = [&](std::uint32_t x, std::uint32_t y, std::array<int, 3> want) {
    const std::uint8_t* p = test::pixel(*image, x, y);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], want[k], 2) << x << "," << y << " channel " << k;
  };
  // Screen x follows world x; world y grows upwards in the picture.
  auto at = [&](float wx, float wy) {
    // Projects a point at height z = 2, the top of element 1's boxes, with a column-major matrix.
    // Element 2's box is only 1 high, but the ray through (0, 3, 2) meets its top near y = 0.5 +
    // 2.5 * 19 / 18 = 3.14, still well inside 2 to 4.
    auto vp = figures(c.h.app.world()).view_projection;
    float cx = vp[0] * wx + vp[4] * wy + vp[8] * 2 + vp[12], cy = vp[1] * wx + vp[5] * wy + vp[9] * 2 + vp[13];
    float cw = vp[3] * wx + vp[7] * wy + vp[11] * 2 + vp[15];
    return std::pair{static_cast<std::uint32_t>((cx / cw * 0.5f + 0.5f) * W),
                     static_cast<std::uint32_t>((0.5f - cy / cw * 0.5f) * H)};
  };
  auto [wx, wy] = at(-2, 0);
  // 0.65 * 255 = 165.75 and 0.90 * 255 = 229.5, rounded to 166 and 230; the 64 below is 0.25 *
  // 255.
  near(wx, wy, {166, 230, 230});
  auto [rx, ry] = at(2, 0);
  near(rx, ry, {166, 64, 64});
  auto [ox, oy] = at(0, 3);
  near(ox, oy, {255, 255, 255});
  c.h.bridge().presentation.highlighted.reset();
  c.step();
  auto plain = capture_model(c.h.app.world());
  ASSERT_TRUE(plain.has_value());
  // The camera has not moved, so the same pixel serves again; red tells the looks apart, 255 plain
  // against 166 tinted.
  EXPECT_EQ(test::pixel(*plain, wx, wy)[0], 255) << "own material back";
}

TEST(HighlightLookGl, RegionalCopiesShowOverTheirMergedBatch) {
  auto device = headless();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 96, H = 96;
  Clocked c(device);
  // Twenty merged boxes of (0.8, 0.3, 0.2); even ones element 0, odd ones element 1.
  auto scene = test::merged_scene(20, [](std::size_t i) { return id(static_cast<std::uint8_t>(i % 2)); });
  ModelCamera top;
  top.eye = {2.45f, 0.45f, 20};
  top.target = {2.45f, 0.45f, 0};
  top.near_plane = 1;
  top.far_plane = 60;
  top.fov_degrees = 20;
  c.h.present(scene, W, H, /*unlit=*/true, top);
  ASSERT_TRUE(std::holds_alternative<Presented>(c.h.run(60))) << c.h.report().status.dump();
  test::highlight(c.h, id(1));
  c.step(1s);
  c.step();
  auto image = capture_model(c.h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "highlight_regional.png");
  auto vp = figures(c.h.app.world()).view_projection;
  int tinted = 0, plain = 0, wrong = 0;
  for (const auto& m : *scene->meshes) {
    // Samples a point inside each source box: the placement is row-major, so elements 3 and 7 are
    // its x and y translation, and the small offset keeps the sample off the box's corner.
    float x = m.placement[3] + 0.2f, y = m.placement[7] + 0.2f, z = 0.4f;
    float cx = vp[0] * x + vp[4] * y + vp[8] * z + vp[12], cy = vp[1] * x + vp[5] * y + vp[9] * z + vp[13];
    float cw = vp[3] * x + vp[7] * y + vp[11] * z + vp[15];
    const std::uint8_t* p = test::pixel(*image, static_cast<std::uint32_t>((cx / cw * 0.5f + 0.5f) * W),
                                        static_cast<std::uint32_t>((0.5f - cy / cw * 0.5f) * H));
    bool highlighted = m.ids[1] == id(1);
    // (0.8, 0.3, 0.2) sRGB tinted: (0.52, 0.445, 0.38) -> (133, 113, 97).
    bool is_tinted = std::abs(p[0] - 133) <= 3 && std::abs(p[1] - 113) <= 3 && std::abs(p[2] - 97) <= 3;
    // The untinted colour in bytes: 0.8, 0.3 and 0.2 times 255 are 204, 76.5 and 51.
    bool is_plain = std::abs(p[0] - 204) <= 3 && std::abs(p[1] - 77) <= 3 && std::abs(p[2] - 51) <= 3;
    tinted += highlighted && is_tinted ? 1 : 0;
    plain += !highlighted && is_plain ? 1 : 0;
    // Counts a box showing anything but its expected colour, so both a missing tint and one
    // spilling onto a neighbour are caught.
    wrong += (highlighted ? !is_tinted : !is_plain) ? 1 : 0;
  }
  EXPECT_EQ(tinted, 10);
  EXPECT_EQ(plain, 10);
  EXPECT_EQ(wrong, 0);
}

// Under a cut, a surface the cut crosses draws with a section material made
// from the material it draws with: highlighting its element, another one and
// none each reach that section material by the next frames, never leaving
// it with the look it had before.
TEST(HighlightLook, ACutSurfaceTakesEachLookIntoItsSectionMaterial) {
  Clocked c(null_device());
  test::Editable e(element_scene());
  // The kept side is x + 2 > 0. Element 1's boxes start at x = -3, -1 and 1, so just the first,
  // from -3 to -1, is crossed. Element 2's box is crossed as well, but the loop below does not
  // visit it.
  e.scene->cut_plane = std::array<float, 4>{1, 0, 0, 2};  // keeps x > -2: crosses the first box of E
  c.h.present(e.scene, 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(c.h.run(40)));
  c.h.bridge().presentation.opening = false;
  c.step();
  auto& main = c.main();
  struct Case {
    std::optional<vornet::model::ModelId> highlighted;
    bool tinted;  // whether E's surfaces draw with a variant
  };
  // The order matters: each case starts from the look the previous one left, covering tint on,
  // tint moved to another element, tint cleared and tint on again.
  const Case cases[] = {{id(1), true}, {id(2), false}, {std::nullopt, false}, {id(1), true}};
  for (const Case& k : cases) {
    c.h.bridge().presentation.highlighted = k.highlighted;
    c.step(16ms);
    c.step(16ms);
    std::size_t cut = 0;
    for (const auto* s : c.of(id(1))) {
      EXPECT_EQ(s->material != s->own_material, k.tinted);
      if (!s->section) continue;
      ++cut;
      const auto* section = main.sections.get(*s->section);
      ASSERT_NE(section, nullptr);
      // Compares material handles: a section still built from the previous look would name another
      // source, even if its colours happened to match.
      EXPECT_EQ(section->source, s->material) << "the section material follows the surface's look";
    }
    // Without this count the loop would pass unnoticed if no surface had a section at all.
    EXPECT_EQ(cut, 1u) << "the cut crosses one box of E";
  }
}

}  // namespace
}  // namespace vornet::render
