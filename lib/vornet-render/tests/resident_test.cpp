// Compressed textures: repacking into the GPU layout, admission and finish,
// and a BC1 texture drawn through the whole path on the GL device.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "scene_kit.hpp"
#include "model/appearance.hpp"
#include "vornet-render/resident_images.hpp"

namespace vornet::render {
namespace {

std::vector<std::uint8_t> blocks(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> out(n * 8);
  for (std::size_t i = 0; i < n; ++i) out[i * 8] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST(ResidentImages, RepackPadsToWholeBlocksAndRepeatsEdges) {
  // 9 x 9 BC1, two levels: 3 x 3 blocks, then 4 x 4 texels = 1 x 1 block.
  ResidentTexture t{9, 9, 2, {blocks(9, 1), blocks(1, 50)}, 3};
  auto r = repack(t, {});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->desc.width, 12u);
  EXPECT_EQ(r->desc.height, 12u);
  EXPECT_EQ(r->desc.levels, 2u);
  // Level 1 of a 12 x 12 image is 6 x 6: 2 x 2 blocks, all copies of the one source block.
  ASSERT_EQ(r->bytes.size(), 9u * 8 + 4 * 8);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(static_cast<int>(r->bytes[72 + b * 8]), 50) << b;
}

TEST(ResidentImages, SettingsAndRefusals) {
  ResidentTexture one{8, 8, 1, {blocks(4, 1)}, 3};
  auto skipped = repack(one, {.mip_skip = 1});
  EXPECT_EQ(skipped->desc.width, 8u) << "a single level is never dropped";
  ResidentTexture two{8, 8, 2, {blocks(4, 1), blocks(1, 9)}, 3};
  EXPECT_EQ(repack(two, {.keep_mips = false})->desc.levels, 1u);
  ResidentTexture wide{8192, 4, 1, {blocks(2048, 0)}, 3};
  auto budget = content::PreparationBudget::create();
  ImageAssets images;
  UploadReceipts receipts;
  auto refused = publish_resident(wide, {.max_dimension = 4096}, images, receipts, budget);
  EXPECT_EQ(refused.error(), "Texture extent [8192, 4] exceeds device limit 4096");
  EXPECT_EQ(budget->usage()->host_used, 0u) << "nothing reserved";
  ResidentTexture short_level{8, 8, 1, {std::vector<std::uint8_t>(31)}, 3};
  EXPECT_EQ(repack(short_level, {}).error(), "Invalid source mip layout");
  ResidentTexture missing{8, 8, 2, {blocks(4, 1)}, 3};
  EXPECT_EQ(repack(missing, {}).error(), "Missing source mip");
}

TEST(ResidentImages, FinishKeepsOnlyTheGpuMemoryAfterTheReceiptCompletes) {
  auto budget = content::PreparationBudget::create();
  ImageAssets images;
  UploadReceipts receipts;
  GpuCompletion clock;
  ResidentTexture t{8, 8, 1, {blocks(4, 1)}, 3};
  auto published = publish_resident(t, {}, images, receipts, budget);
  ASSERT_TRUE(published.has_value()) << published.error();
  auto& image = published->second;
  std::uint64_t before = budget->usage()->host_used;
  ASSERT_TRUE(image.finish(clock).has_value());
  EXPECT_EQ(budget->usage()->host_used, before) << "not complete yet";
  receipts.slots()[0].lock()->acknowledge(clock.next_marker());
  clock.complete(clock.submit());
  ASSERT_TRUE(image.finish(clock).has_value());
  EXPECT_FALSE(image.publishing());
  EXPECT_EQ(budget->usage()->classes[static_cast<std::size_t>(content::ResourceClass::Staging)], (content::Bytes{0, 0}));
  EXPECT_EQ(budget->usage()->classes[static_cast<std::size_t>(content::ResourceClass::Textures)].gpu, 32u);
}

// Where a material reads its texture from a page: the texture's rectangle
// at the level the page's image starts from, or nothing when the texture is
// exactly that image.
TEST(ResidentImages, AtlasRegionsFollowThePagesPublishedLevels) {
  ResidentTexturePlan plan;
  // Page 0: 16 x 16 BC1 with three levels, shared. Page 1: 8 x 8 BC1 with two
  // levels, one texture's own. Page 2: 10 x 10 BC1 (published padded to 12 x 12).
  plan.pages = {ResidentTexture{16, 16, 3, {blocks(16, 0), blocks(4, 0), blocks(1, 0)}, 3},
                ResidentTexture{8, 8, 2, {blocks(4, 0), blocks(1, 0)}, 3},
                ResidentTexture{10, 10, 1, {blocks(9, 0)}, 3}};
  plan.pages[1].sampling = 0;
  struct Case {
    const char* name;
    ResidentPlacement entry;
    ResidentSettings settings;
    std::optional<model::AtlasRegion> want;
  };
  const Case cases[] = {
      {"a rectangle of a shared page", {0, {8, 4}, {8, 8}, 3}, {0, true, 8192}, model::AtlasRegion{{8, 4, 8, 8}, 3, 0}},
      {"one level skipped", {0, {8, 4}, {8, 8}, 3}, {1, true, 8192}, model::AtlasRegion{{4, 2, 4, 4}, 2, 0}},
      {"mip chain off", {0, {8, 4}, {8, 8}, 3}, {0, false, 8192}, model::AtlasRegion{{8, 4, 8, 8}, 1, 0}},
      {"fewer levels than the page", {0, {0, 0}, {4, 4}, 1}, {2, true, 8192}, model::AtlasRegion{{0, 0, 1, 1}, 1, 0}},
      {"a page of its own", {1, {0, 0}, {8, 8}, 2}, {0, true, 8192}, std::nullopt},
      {"a page of its own, one level skipped", {1, {0, 0}, {8, 8}, 2}, {1, true, 8192}, std::nullopt},
      {"a page of its own padded to whole blocks", {2, {0, 0}, {10, 10}, 1}, {0, true, 8192}, model::AtlasRegion{{0, 0, 10, 10}, 1, 0}},
  };
  for (const auto& c : cases) {
    const auto got = model::atlas_region(plan, c.entry, c.settings);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A page whose texels are stored with red and blue exchanged is always read
  // through its region, which says so.
  plan.pages[1].sampling = 1;
  const auto swapped = model::atlas_region(plan, {1, {0, 0}, {8, 8}, 2}, {0, true, 8192});
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->sampling, 1u);
}

TEST(RenderGl, CompressedResidentTextureDraws) {
  auto made = gpu::create_headless_device();
  if (!made) GTEST_SKIP() << made.error().display();
  std::shared_ptr<gpu::Device> device(std::move(*made));
  kit::SceneBuilder b;
  // The appearance names the texture; its pixels come from the compressed plan.
  auto tex = b.texture(8, 8, {});
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 2}), b.material({1, 1, 1, 1}, tex));
  auto built = std::make_shared<ModelScene>(*b.build());
  // Pure red BC1 blocks (end points 0xF800, indices 0).
  std::vector<std::uint8_t> red;
  for (int i = 0; i < 4; ++i) red.insert(red.end(), {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
  auto plan = std::make_shared<ResidentTexturePlan>();
  plan->pages = {ResidentTexture{8, 8, 1, {red}, 3}};
  plan->entries = {ResidentPlacement{0, {0, 0}, {8, 8}, 1}};
  built->resident_textures = std::move(plan);
  test::Harness h(device, content::PreparationBudget::create());
  h.present(built, 48, 36, /*unlit=*/true);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60))) << h.report().status.dump();
  auto image = capture_model(h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "resident_bc1.png");
  const std::uint8_t* centre = test::pixel(*image, 24, 18);
  EXPECT_EQ(centre[0], 255);
  EXPECT_EQ(centre[1], 0);
  EXPECT_EQ(centre[2], 0);
}

// A model's compressed pages go to the GPU in batches: a model with many
// small textures is presented in as many frames as one with a single texture.
TEST(RenderGl, ManyCompressedTexturesTakeNoFrameEach) {
  auto made = gpu::create_headless_device();
  if (!made) GTEST_SKIP() << made.error().display();
  std::shared_ptr<gpu::Device> device(std::move(*made));
  std::vector<std::uint8_t> red;
  for (int i = 0; i < 4; ++i) red.insert(red.end(), {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
  int frames[2] = {0, 0};
  const std::size_t counts[2] = {1, 24};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(counts[k]);
    kit::SceneBuilder b;
    auto plan = std::make_shared<ResidentTexturePlan>();
    std::vector<std::size_t> textures;
    for (std::size_t i = 0; i < counts[k]; ++i) {
      textures.push_back(b.texture(8, 8, {}));
      plan->pages.push_back(ResidentTexture{8, 8, 1, {red}, 3});
      plan->entries.push_back(ResidentPlacement{i, {0, 0}, {8, 8}, 1});
    }
    b.mesh(kit::box({-1, -1, 0}, {1, 1, 2}), b.material({1, 1, 1, 1}, textures.back()));
    auto built = std::make_shared<ModelScene>(*b.build());
    built->resident_textures = std::move(plan);
    test::Harness h(device, content::PreparationBudget::create());
    h.present(built, 48, 36, /*unlit=*/true);
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60, &frames[k]))) << h.report().status.dump();
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(test::pixel(*image, 24, 18)[0], 255);  // the last page's red, through its own image
  }
  EXPECT_EQ(frames[1], frames[0]);
}

}  // namespace
}  // namespace vornet::render
