// A still of the large sample model: convergence, repeatability, and
// pictures at a low and a high sample count to look at.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kestrin_build_paths.hpp"
#include "still_kit.hpp"
#include "vornet-image/png.hpp"
#include "vornet-render/skp_scene.hpp"
#include "vornet-render/still/hdr.hpp"

namespace vornet::render {
namespace {

namespace fs = std::filesystem;

// Gives null when the sample cannot be loaded, and the tests then skip instead of failing. A
// KESTRIN_SAMPLES_DIR in the environment takes the place of the directory set at build time.
std::shared_ptr<const ModelScene> sample_model() {
  fs::path dir = KESTRIN_SAMPLES_DIR;
  if (const char* env = std::getenv("KESTRIN_SAMPLES_DIR")) dir = env;
  auto scene = load_skp_scene(dir / "skp" / "2021_lc.skp");
  return scene ? *scene : nullptr;
}

void save(const still::Accumulation& acc, const std::string& name) {
  still::Options o;
  o.width = acc.width;
  o.height = acc.height;
  // The options must describe the same layout as the readback, whose rows are wider when the
  // accumulation carries guides.
  o.denoise = acc.guides;
  std::atomic<bool> cancel{false};
  auto done = still::finish(acc.readback(), o, nullptr, cancel);
  ASSERT_TRUE(done.has_value());
  auto png = image::encode_png(*done->pixels, acc.width, acc.height, 4, {.srgb_chunk = true});
  ASSERT_TRUE(png.has_value());
  auto out = fs::path(KESTRIN_BUILD_DIR) / "test-output" / "render";
  fs::create_directories(out);
  std::ofstream(out / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

TEST(StillModel, ConvergesAndRepeatsExactly) {
  auto model = sample_model();
  if (!model) GTEST_SKIP() << "2021_lc.skp unavailable";
  constexpr std::uint32_t kW = 96, kH = 64;
  auto bridge = still_kit::bridge_for(model, ModelCamera::looking_at(model->bounds), kW * 4, kH * 4);
  still::Options o;
  o.width = kW;
  o.height = kH;
  o.max_bounces = 6;
  auto view = still::view_from_model(bridge, o, model->scale);
  auto scene = still_kit::build(model);
  ASSERT_TRUE(scene);

  // The reference takes samples 128 .. 1151 of every pixel, so it shares no
  // sample with the images it judges: start it at 128 samples of weight 0 and
  // rescale its mean afterwards.
  constexpr std::uint32_t kReference = 1024, kSkip = 128;
  still::Accumulation reference(kW, kH, false);
  // The fourth value of a texel is its sample count, and the tracer goes on from it.
  for (std::size_t i = 3; i < reference.texels.size(); i += 4) reference.texels[i] = kSkip;
  still_kit::trace_parallel(*scene, view, reference, kReference);
  // With 128 empty samples counted in, a mean comes out at 1024 / 1152 of the true one, and the
  // factor 1152 / 1024 = 1.125 puts that right. The loop leaves the count alone.
  for (std::size_t i = 0; i < reference.texels.size(); i += 4)
    for (int c = 0; c < 3; ++c) reference.texels[i + c] *= static_cast<float>(kSkip + kReference) / kReference;

  still::Accumulation image(kW, kH, false);
  std::vector<double> psnr;
  std::uint32_t done = 0;
  // The image grows in place by 16, 16, 32 and 64 samples, so each step keeps all the earlier
  // work.
  for (std::uint32_t target : {16u, 32u, 64u, 128u}) {
    still_kit::trace_parallel(*scene, view, image, target - done);
    done = target;
    psnr.push_back(still_kit::psnr(image, reference));
  }
  // Doubling the samples halves the variance of independent noise, which is about 3 dB; asking for
  // 2 leaves room for chance and for the reference's own noise.
  for (std::size_t i = 1; i < psnr.size(); ++i)
    EXPECT_GE(psnr[i] - psnr[i - 1], 2.0) << "from " << (8u << i) << " to " << (16u << i) << " samples: " << psnr[i - 1]
                                          << " dB to " << psnr[i] << " dB";
  RecordProperty("psnr_16_32_64_128", ::testing::PrintToString(psnr));

  // The same still again, on another split of the work, is bit-identical.
  still::Accumulation again(kW, kH, false);
  // Four rounds of 32 against the 16, 16, 32 and 64 above. The comparison takes in the sample
  // counts as well as the colours.
  for (std::uint32_t s = 0; s < 128; s += 32) still_kit::trace_parallel(*scene, view, again, 32);
  EXPECT_EQ(std::memcmp(again.texels.data(), image.texels.data(), image.texels.size() * 4), 0);
}

TEST(StillModel, PicturesAtLowAndHighSampleCounts) {
  auto model = sample_model();
  if (!model) GTEST_SKIP() << "2021_lc.skp unavailable";
  constexpr std::uint32_t kW = 320, kH = 200;
  auto bridge = still_kit::bridge_for(model, ModelCamera::looking_at(model->bounds), kW, kH);
  still::Options o;
  o.width = kW;
  o.height = kH;
  o.max_bounces = 6;
  auto view = still::view_from_model(bridge, o, model->scale);
  auto scene = still_kit::build(model);
  ASSERT_TRUE(scene);
  still::Accumulation acc(kW, kH, false);
  still_kit::trace_parallel(*scene, view, acc, 4);
  save(acc, "still_2021_lc_4spp.png");
  // This adds to the same accumulation, 4 + 124 = 128 samples, so the two pictures show one still
  // at two stages.
  still_kit::trace_parallel(*scene, view, acc, 124);
  save(acc, "still_2021_lc_128spp.png");
  // Something of the model is in the picture: not every pixel is background.
  const auto bg = view.background;
  std::size_t model_pixels = 0;
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) model_pixels += still_kit::colour_at(acc, x, y) != bg ? 1 : 0;
  // A tenth of the picture is 320 x 200 / 10 = 6400 pixels.
  EXPECT_GT(model_pixels, std::size_t{kW} * kH / 10);
}

}  // namespace
}  // namespace vornet::render
