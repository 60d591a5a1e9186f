// Repeated placements of one part on the EGL surfaceless device (llvmpipe):
// drawn as instances they take a handful of draws, and the picture is the one
// the one-draw-per-placement path gives, with shadows, a section cut, a
// hidden tag, a highlighted placement and mirrored placements among them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "field_kit.hpp"
#include "harness.hpp"
#include "scene_kit.hpp"

namespace vornet::render {
namespace {

constexpr int kInstancingSide = 16;  // placements per row and column
constexpr std::uint32_t kInstancingW = 240, kInstancingH = 180;

// A field of one small box placed kInstancingSide squared times on a floor.
// Every third placement reflects the box about its own middle, so it covers
// what the plain placement would; every fifth is on tag 1.
std::shared_ptr<const ModelScene> instancing_field(bool mirrored) {
  kit::SceneBuilder b;
  auto part = kit::box({0, 0, 0}, {0.3f, 0.3f, 0.45f});
  auto floor = b.material({0.55f, 0.55f, 0.5f, 1});
  auto brick = b.material({0.75f, 0.35f, 0.2f, 1});
  b.mesh(kit::box({-1, -1, -0.1f}, {kInstancingSide * 0.6f + 1, kInstancingSide * 0.6f + 1, 0}), floor);
  for (int i = 0; i < kInstancingSide * kInstancingSide; ++i) {
    // From the far column on: the first placements a batch meets are the
    // ones a cut keeps whole, and the last the ones it crosses.
    const float x = static_cast<float>(kInstancingSide - 1 - i % kInstancingSide) * 0.6f;
    const float y = static_cast<float>(i / kInstancingSide) * 0.6f;
    std::array<float, 12> placement = kit::translation(x, y, 0);
    if (mirrored && i % 3 == 0) placement = {-1, 0, 0, x + 0.3f, 0, 1, 0, y, 0, 0, 1, 0};
    b.mesh(part, brick, placement, i % 5 == 0 ? 1u : 0u);
  }
  return b.build();
}

ModelCamera instancing_camera() { return test::field_camera({0.5f, -1.5f, 4}, kInstancingSide); }

using InstancingCase = test::FieldCase;

using InstancingFrame = test::FieldShot;

InstancingFrame instancing_frame(const std::shared_ptr<gpu::Device>& device, const InstancingCase& c, bool mirrored,
                                 bool instancing, const std::string& png) {
  auto scene = std::make_shared<ModelScene>(*instancing_field(mirrored));
  // Through the fourth column of parts, keeping the side towards +x.
  if (c.cut) scene->cut_plane = std::array<float, 4>{1, 0, 0, -(3 * 0.6f + 0.15f)};
  test::FieldView v;
  v.camera = instancing_camera();
  v.width = kInstancingW;
  v.height = kInstancingH;
  v.shadows = c.shadows;
  v.instancing = instancing;
  if (c.highlight) v.highlighted = (*scene->meshes)[1 + 2 * kInstancingSide + 6].ids[1];
  if (c.hide) v.hidden_groups = {0, 1};
  return test::field_shot(device, scene, v, png);
}

// Pixels whose channels differ by more than 2.
std::size_t instancing_differing(const gpu::Image& a, const gpu::Image& b) { return test::differing_pixels(a, b, 2); }

// Pixels of the part's brick colour.
std::size_t instancing_brick(const gpu::Image& image) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
    n += image.rgba[i] > 60 && image.rgba[i] > image.rgba[i + 1] * 3 / 2 ? 1 : 0;
  return n;
}

TEST(InstancingGl, RepeatedPlacementsDrawAsInstancesWithTheSamePicture) {
  auto device = test::headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint64_t placements = kInstancingSide * kInstancingSide;
  std::map<std::string, std::size_t> brick;
  for (const InstancingCase& c : test::kFieldCases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    auto instanced = instancing_frame(device, c, true, true, "instancing_" + name + "_on.png");
    auto single = instancing_frame(device, c, true, false, "instancing_" + name + "_off.png");
    // Each pass draws the part once for all its placements.
    EXPECT_LE(instanced.draws * 8, placements) << instanced.draws;
    EXPECT_GE(single.draws, placements / 2) << "one draw per placement without instancing";
    EXPECT_EQ(instancing_differing(instanced.image, single.image), 0u);
    brick[name] = instancing_brick(instanced.image);
  }
  // What the cases change is seen: the parts are drawn, a fifth of them
  // hidden by their tag, some cut away, one highlighted.
  EXPECT_GT(brick["plain"], std::size_t{kInstancingW} * kInstancingH / 10);
  EXPECT_LT(brick["hidden"], brick["plain"] * 9 / 10);
  EXPECT_LT(brick["cut"], brick["shadowed"] * 9 / 10);
  EXPECT_NE(brick["highlighted"], brick["plain"]);
}

// A reflecting placement keeps its outside out: the box reflected about its
// own middle covers the same space and looks the same as the plain one, in
// the instanced draw that mixes both handednesses.
TEST(InstancingGl, MirroredPlacementsLookLikeTheirPlainTwins) {
  auto device = test::headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const InstancingCase c{"mirrored", true, false, false, false};
  auto mixed = instancing_frame(device, c, true, true, "instancing_mirrored.png");
  auto plain = instancing_frame(device, c, false, true, "instancing_plain.png");
  // Triangle edges run the other way on a reflected face, so a pixel centre
  // lying exactly on a diagonal may go to the other triangle of the same
  // flat face: allow a few in a thousand.
  const std::size_t pixels = std::size_t{kInstancingW} * kInstancingH;
  EXPECT_LE(instancing_differing(mixed.image, plain.image), pixels / 300);
}

}  // namespace
}  // namespace vornet::render
