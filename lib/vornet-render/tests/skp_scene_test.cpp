// The renderer's SketchUp adapter over a model built in code: what the file
// hides on its tags stays out of the scene and out of the frame.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "kit/legacy_stream.hpp"
#include "vornet-render/skp_scene.hpp"
#include "vornet-skp/source.hpp"

namespace vornet::render {
namespace {

TEST(SkpScene, GeometryOnAHiddenTagIsLeftOut) {
  const auto file = ::kit::legacy_model_with_a_hidden_tag();
  const vornet_skp::source::BytesSource source{vornet_skp::ByteBuf(file.begin(), file.end())};
  auto skp = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
  ASSERT_TRUE(skp) << skp.error().message;
  ASSERT_EQ(skp->organization.tags.size(), 2u);
  auto scene = scene_from_skp(*skp);
  ASSERT_TRUE(scene) << scene.error();
  ASSERT_GE((*scene)->mesh_count(), 1u);
  // Only the shown triangle, x 0 to 4 (in the scene's units), is in the scene.
  EXPECT_LT((*scene)->bounds.max[0], 5.0 * 0.0254 + 1e-6);

  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  test::Harness h(std::shared_ptr<gpu::Device>(std::move(*device)), content::PreparationBudget::create());
  ModelCamera camera;
  camera.eye = {0.18f, 0.05f, 0.6f};
  camera.target = {0.18f, 0.05f, 0};
  camera.near_plane = 0.05f;
  camera.far_plane = 5;
  h.present(*scene, 64, 32, /*unlit=*/true, camera);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  auto image = capture_model(h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "hidden_tag.png");
  int left = 0, right = 0;
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      if (test::pixel(*image, x, y)[0] > 200 && test::pixel(*image, x, y)[1] < 50) (x < 32 ? left : right) += 1;
  EXPECT_GT(left, 10) << "the shown triangle";
  EXPECT_EQ(right, 0) << "the triangle on the hidden tag";
}

}  // namespace
}  // namespace vornet::render
