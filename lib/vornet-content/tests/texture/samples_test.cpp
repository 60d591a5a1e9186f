// The textures of every SketchUp sample (PNG and JPEG, some tinted) prepared
// for a BC7 device: each gets an image, level 0 decodes close to the file's
// own pixels, and every byte goes back to the budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "helpers.hpp"
#include "kit/temp_env.hpp"
#include "vornet-skp/build/geometry.hpp"

using namespace texture_test;

namespace {

TEST(SampleTextures, SketchUpSamplesPrepareForBc7) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "skp")) GTEST_SKIP() << "no SketchUp samples";
  std::size_t prepared = 0;
  for (const auto& file : std::filesystem::directory_iterator(*dir / "skp")) {
    std::ifstream in(file.path(), std::ios::binary);
    const vornet_skp::source::BytesSource source{
        vornet_skp::ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{})};
    auto built = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
    if (!built || built->textures.empty()) continue;
    SCOPED_TRACE(file.path().filename().string());
    std::vector<vt::SourceTexture> textures;
    tx::ColorShifts shifts;
    for (const auto& t : built->textures) {
      auto layout = vt::MipLayout::encoded({t.width, t.height}, t.jpeg ? vt::MipEncoding::Jpeg : vt::MipEncoding::Png,
                                           0, t.bytes.size());
      ASSERT_TRUE(layout) << layout.error();
      auto source_texture = vt::SourceTexture::encoded(t.identity.bytes, *layout, t.bytes);
      ASSERT_TRUE(source_texture);
      textures.push_back(*source_texture);
      if (t.tint) shifts[t.identity] = {*t.tint, t.colorize ? tx::ShiftMode::Colorize : tx::ShiftMode::Shift};
    }
    auto b = budget();
    {
      auto r = tx::ModelTextures::prepare_with_color_shifts(textures, shifts, {false, false, vornet::image::Format::Bc7},
                                                            b, {});
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(r->first.warnings.empty()) << r->first.warnings.front();
      ASSERT_EQ(r->second.size(), textures.size());
      for (std::size_t i = 0; i < textures.size(); ++i) {
        const auto& binding = r->first.bindings[i];
        const auto& image = r->first.images[binding.image];
        EXPECT_EQ(image.format, tx::Format::sheet(vornet::image::Format::Bc7));
        EXPECT_EQ(r->second[i].width, textures[i].size.width);
        if (shifts.contains(r->second[i].source_id)) continue;
        auto direct = textures[i].decode_mip(0, {});
        ASSERT_TRUE(direct);
        const auto back = decode_level(image.format, image.levels[0], image.extent.width, image.extent.height);
        EXPECT_GT(psnr(back, direct->pixels, true), 30.0) << i;
        ++prepared;
      }
    }
    EXPECT_EQ(used(b), 0u);
  }
  EXPECT_GT(prepared, 0u) << "no sample carried an untinted texture";
}

}  // namespace
