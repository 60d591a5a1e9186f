// The life of a drawing placed in the model, on the null device: the
// transparency rewrites the opacity without rebuilding the sheet, a new
// drawing replaces the old only once it is built, no second image is made
// while a removed sheet's texture may still be read, and during an opening a
// replaced sheet is parked and comes back as it was.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "model/access.hpp"
#include "scene_kit.hpp"

namespace vornet::render {
namespace {

using test::Harness;

std::shared_ptr<gpu::Device> bc_device() {
  gpu::Caps caps;
  caps.max_texture_2d = 8192;
  caps.max_texture_3d = 2048;
  caps.max_samples = 4;
  caps.bc = true;
  return std::shared_ptr<gpu::Device>(gpu::create_null_device(caps, {}));
}

// A 16 x 16 BC7 drawing (contents never read on the null device).
std::shared_ptr<const OverlayImage> drawing() {
  auto image = std::make_shared<OverlayImage>();
  image->content_width = image->texture_width = 16;
  image->content_height = image->texture_height = 16;
  image->kind = 2;
  image->levels.push_back(std::vector<std::uint8_t>(16 * 16, 7));
  return image;
}

// The same model, with the drawing (if any) standing in x = 0.
std::shared_ptr<const ModelScene> with(const std::shared_ptr<const ModelScene>& base, std::shared_ptr<const OverlayImage> image) {
  auto scene = std::make_shared<ModelScene>(*base);
  if (image) scene->overlay = DrawingOverlay{std::move(image), {{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}}, {1, 0, 0, 0}};
  return scene;
}

struct Life {
  Harness h{bc_device(), content::PreparationBudget::create()};
  std::shared_ptr<const ModelScene> base;
  model::MainState* main = nullptr;

  Life() {
    kit::SceneBuilder b;
    b.mesh(kit::box({1, 0, 0}, {2, 1, 1}), b.material({0.5f, 0.5f, 0.5f, 1}));
    base = b.build();
  }
  void show(std::shared_ptr<const OverlayImage> image, bool opening, int frames) {
    h.bridge().presentation.scene = with(base, std::move(image));
    h.bridge().presentation.opening = opening;
    h.run(frames);
  }
  [[nodiscard]] std::shared_ptr<const OverlayImage> shown() const {
    return main->drawing.shown ? main->drawing.shown->source : nullptr;
  }
};

TEST(DrawingLife, ReplacingWaitsForTheBuildAndForTheGpuToLetGo) {
  Life life;
  auto a = drawing(), b = drawing(), c = drawing();
  life.h.present(with(life.base, a), 64, 48, true);
  ASSERT_TRUE(std::holds_alternative<Presented>(life.h.run(60)));
  life.main = model::main_state(life.h.app.world());
  life.h.bridge().presentation.opening = false;
  life.h.run(3);
  ASSERT_EQ(life.shown(), a);
  EXPECT_FLOAT_EQ(life.main->drawing.opacity, 0.55f);
  const MeshId sheet = life.main->drawing.shown->mesh;
  // Transparency alone never rebuilds the sheet.
  life.h.bridge().presentation.drawing_transparency = 0;
  life.h.run(1);
  EXPECT_EQ(life.main->drawing.opacity, 1.0f);
  EXPECT_EQ(life.main->drawing.shown->mesh, sheet);
  // Another drawing: the first stays until the second is built, then retires.
  life.show(b, false, 1);
  EXPECT_EQ(life.shown(), a) << "shown until the new sheet exists";
  for (int i = 0; i < 10 && life.shown() != b; ++i) life.h.run(1);
  ASSERT_EQ(life.shown(), b);
  ASSERT_EQ(life.main->drawing.retired_sheets.entries.size(), 1u);
  // A third at once: while the first sheet's texture may still be read, no image is made.
  life.show(c, false, 1);
  EXPECT_FALSE(life.main->drawing.prepared) << "waits for the retired sheet";
  EXPECT_FALSE(life.main->drawing.ready);
  EXPECT_EQ(life.shown(), b);
  for (int i = 0; i < 10 && life.shown() != c; ++i) life.h.run(1);
  EXPECT_EQ(life.shown(), c);
  EXPECT_FALSE(life.h.report().error);
}

TEST(DrawingLife, AnOpeningParksTheSheetAndBringsItBack) {
  Life life;
  auto a = drawing();
  life.h.present(with(life.base, a), 64, 48, true);
  ASSERT_TRUE(std::holds_alternative<Presented>(life.h.run(60)));
  life.main = model::main_state(life.h.app.world());
  ASSERT_EQ(life.shown(), a);
  const MeshId sheet = life.main->drawing.shown->mesh;
  // Still opening, the drawing is switched off: the sheet is parked, hidden.
  life.show(nullptr, true, 2);
  EXPECT_FALSE(life.main->drawing.shown);
  ASSERT_TRUE(life.main->drawing.parked);
  EXPECT_TRUE(life.main->drawing.parked->second.hidden);
  EXPECT_TRUE(life.main->drawing.retired_sheets.entries.empty());
  // And on again: the parked sheet returns as it was, nothing rebuilt.
  life.show(a, true, 2);
  ASSERT_EQ(life.shown(), a);
  EXPECT_EQ(life.main->drawing.shown->mesh, sheet);
  EXPECT_FALSE(life.main->drawing.shown->hidden);
  EXPECT_FALSE(life.main->drawing.parked);
  // Off while opening, then the opening ends: the parked sheet is removed.
  life.show(nullptr, true, 2);
  ASSERT_TRUE(life.main->drawing.parked);
  life.show(nullptr, false, 1);
  EXPECT_FALSE(life.main->drawing.parked);
  EXPECT_EQ(life.main->drawing.retired_sheets.entries.size(), 1u);
}

}  // namespace
}  // namespace vornet::render
