// The programs built ahead of a model's first picture are the ones that
// picture draws with: SketchUp models of plain and textured materials, each
// presented as a model being opened at the default shading.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lighting_kit.hpp"
#include "model/access.hpp"
#include "render_world.hpp"
#include "vornet-render/skp_scene.hpp"

namespace vornet::render {
namespace {

TEST(FirstPictureWarmupGl, TheFirstPictureDrawsOnlyWithProgramsBuiltAhead) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  std::shared_ptr<gpu::Device> shared(std::move(*device));
  std::vector<std::string> ahead;
  for (const WarmProgram& p : first_picture_programs()) ahead.push_back(p.name);
  const std::filesystem::path samples(KESTRIN_SAMPLES_DIR);
  int drawn = 0;
  for (const auto& file : {samples / "skp" / "MaterialTests.skp", samples / "skp" / "Cube.skp"}) {
    if (!std::filesystem::exists(file)) continue;
    auto scene = load_skp_scene(file);
    ASSERT_TRUE(scene) << file << ": " << scene.error();
    test::Harness h(shared, content::PreparationBudget::create());
    h.run(1);
    auto request = lighting_kit::request_of(h, *scene, ModelCamera::looking_at((*scene)->bounds), 240, 160, {});
    h.bridge().request(request);
    const auto outcome = h.run(120);
    if (const auto* failed = std::get_if<Failed>(&outcome)) FAIL() << file << ": " << failed->message;
    ASSERT_TRUE(std::holds_alternative<Presented>(outcome)) << file;
    const auto made = model::render_world(h.app.world())->model_programs();
    EXPECT_FALSE(made.empty()) << file;
    for (const auto& name : made)
      EXPECT_NE(std::find(ahead.begin(), ahead.end(), name), ahead.end())
          << file.filename() << " drew its first picture with " << name << ", which was not built ahead";
    ++drawn;
  }
  if (drawn == 0) GTEST_SKIP() << "no SketchUp sample under " << samples;
}

}  // namespace
}  // namespace vornet::render
