// Many parts, each its own geometry, in a few materials on the EGL
// surfaceless device (llvmpipe): the parts of one material go to the device
// as one multi-draw per pass, and the picture is the one a draw per part
// gives, with shadows, a section cut, a hidden part, a highlighted part and
// a translucent pane among them; with instancing switched off every part
// keeps its own draw.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "field_kit.hpp"
#include "harness.hpp"
#include "model/access.hpp"
#include "render_world.hpp"
#include "scene_kit.hpp"

namespace vornet::render {
namespace {

constexpr int kTogetherSide = 12;  // parts per row and column
constexpr std::uint32_t kTogetherW = 240, kTogetherH = 180;
constexpr std::size_t kHiddenPart = 5 * kTogetherSide + 6;  // alone on tag 2
constexpr std::size_t kHighlightedPart = 3 * kTogetherSide + 4;

// A floor, a field of boxes of many heights (so no two share a geometry),
// each placed where it stands, in three materials, and a translucent pane
// across the field.
std::shared_ptr<const ModelScene> together_field() {
  kit::SceneBuilder b;
  const std::uint32_t colours[3] = {b.material({0.75f, 0.35f, 0.2f, 1}), b.material({0.3f, 0.6f, 0.3f, 1}),
                                    b.material({0.35f, 0.4f, 0.8f, 1})};
  for (int i = 0; i < kTogetherSide * kTogetherSide; ++i) {
    const float x = static_cast<float>(i % kTogetherSide) * 0.6f, y = static_cast<float>(i / kTogetherSide) * 0.6f;
    const float height = 0.2f + 0.013f * static_cast<float>(i);
    const std::uint32_t tag = static_cast<std::size_t>(i) == kHiddenPart ? 2u : i % 5 == 0 ? 1u : 0u;
    b.mesh(kit::box({0, 0, 0}, {0.4f, 0.4f, height}), colours[i % 3], kit::translation(x, y, 0), tag);
  }
  b.mesh(kit::box({-1, -1, -0.1f}, {kTogetherSide * 0.6f + 1, kTogetherSide * 0.6f + 1, 0}),
         b.material({0.55f, 0.55f, 0.5f, 1}));
  b.mesh(kit::box({-0.5f, 2.9f, 0}, {kTogetherSide * 0.6f + 0.5f, 2.95f, 1.2f}), b.material({0.6f, 0.8f, 0.9f, 0.4f}));
  return b.build();
}

ModelCamera together_camera() { return test::field_camera({0.5f, -2.0f, 4.5f}, kTogetherSide); }

using TogetherCase = test::FieldCase;

using TogetherFrame = test::FieldShot;

TogetherFrame together_frame(const std::shared_ptr<gpu::Device>& device, const TogetherCase& c, bool together,
                             bool instancing, const std::string& png) {
  auto scene = std::make_shared<ModelScene>(*together_field());
  if (c.cut) scene->cut_plane = std::array<float, 4>{1, 0, 0, -(4 * 0.6f + 0.2f)};
  test::FieldView v;
  v.width = kTogetherW;
  v.height = kTogetherH;
  v.shadows = c.shadows;
  v.instancing = instancing;
  v.camera = together_camera();
  if (c.highlight) v.highlighted = (*scene->meshes)[kHighlightedPart].ids[1];
  if (c.hide) v.hidden_groups = {0, 0, 1};
  v.prepare = [together](test::Harness& h) {
    h.run(1);
    model::render_world(h.app.world())->draw_together = together;
  };
  return test::field_shot(device, scene, v, png);
}

std::size_t together_differing(const gpu::Image& a, const gpu::Image& b) { return test::differing_pixels(a, b, 0); }

TEST(DrawTogetherGl, PartsOfOneMaterialDrawInOneCallWithTheSamePicture) {
  auto device = test::headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint64_t parts = kTogetherSide * kTogetherSide;
  std::map<std::string, gpu::Image> pictures;
  for (const TogetherCase& c : test::kFieldCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    auto together = together_frame(device, c, true, true, "together_" + name + "_on.png");
    auto apart = together_frame(device, c, false, true, "together_" + name + "_off.png");
    EXPECT_GE(apart.draws, parts) << "a draw per part (and per shadow slice) when drawn apart";
    EXPECT_LE(together.draws * 8, apart.draws) << together.draws << " against " << apart.draws;
    EXPECT_EQ(together_differing(together.image, apart.image), 0u);
    pictures[name] = std::move(together.image);
  }
  // What the cases change is seen: the hidden part vanishes from its
  // material's call, the cut and the highlight change the picture.
  const std::size_t pixels = std::size_t{kTogetherW} * kTogetherH;
  for (const char* changed : {"hidden", "highlighted"}) {
    const std::size_t n = together_differing(pictures[changed], pictures["plain"]);
    EXPECT_GT(n, pixels / 400) << changed;
    EXPECT_LT(n, pixels / 8) << changed << ": one part changes, not the field";
  }
  EXPECT_GT(together_differing(pictures["cut"], pictures["shadowed"]), pixels / 20);
}

// Instancing switched off asks for a draw of every surface of its own: the
// parts are not sent together either.
TEST(DrawTogetherGl, InstancingOffKeepsADrawPerPart) {
  auto device = test::headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const TogetherCase c{"plain", false, false, false, false};
  auto off = together_frame(device, c, true, false, "together_instancing_off.png");
  auto apart = together_frame(device, c, false, false, "together_instancing_off_apart.png");
  EXPECT_GE(off.draws, std::uint64_t{kTogetherSide * kTogetherSide});
  EXPECT_EQ(off.draws, apart.draws);
  EXPECT_EQ(together_differing(off.image, apart.image), 0u);
}

// The optimization switches changed while a model is shown take effect in
// the next frames, both ways; a model opened after a switch has surfaces of
// its own, and they keep it too.
TEST(DrawTogetherGl, InstancingSwitchedWhileShownTakesEffectAndHoldsForTheNextModel) {
  auto device = test::headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint64_t parts = kTogetherSide * kTogetherSide;
  const ModelCamera camera = together_camera();
  test::Harness h(device, content::PreparationBudget::create());
  h.present(together_field(), kTogetherW, kTogetherH, false, camera);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(200))) << h.report().status.dump();
  h.bridge().presentation.opening = false;
  auto draws_with = [&](bool instancing) {
    h.bridge().presentation.optimizations.instancing = instancing;
    h.run(3);
    return figures(h.app.world()).draws;
  };
  const std::uint64_t together = draws_with(true);
  const std::uint64_t apart = draws_with(false);
  EXPECT_GE(apart, parts) << "a draw per part once instancing is off";
  EXPECT_LE(together * 8, apart) << together << " against " << apart;
  EXPECT_EQ(draws_with(true), together) << "switched on again: the parts go together again";
  EXPECT_EQ(draws_with(false), apart);
  h.present(together_field(), kTogetherW, kTogetherH, false, camera);
  h.bridge().presentation.optimizations.instancing = false;
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(200))) << h.report().status.dump();
  h.run(3);
  EXPECT_GE(figures(h.app.world()).draws, parts) << "the next model's parts keep the switch";
}

}  // namespace
}  // namespace vornet::render
