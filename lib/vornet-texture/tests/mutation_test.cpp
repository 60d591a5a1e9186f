// Seeded mutations of texture sources: layouts and decoders answer with a value
// or their error and stay inside their input (the sanitizer build runs this).
#include <gtest/gtest.h>

#include <random>

#include "fixtures.hpp"
#include "kit/png_writer.hpp"
#include "vornet-texture/source.hpp"

namespace vt = vornet::texture;

TEST(TextureMutation, BasisDdsAndEncodedSources) {
  std::mt19937 rng(11);
  const auto basis = fixtures::basis_file();
  for (int r = 0; r < 600; ++r) {
    auto f = basis;
    f[rng() % f.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 5 == 0) f.resize(rng() % f.size());
    auto layout = vt::MipLayout::basis(f, {8, 4}, {});
    if (layout) {
      for (const vt::Mip& m : layout->mips) ASSERT_LE(m.end, f.size());
    }
  }
  const auto head = fixtures::dds_head("DXT5", 16, 16, 5);
  for (int r = 0; r < 600; ++r) {
    auto h = head;
    h[rng() % h.size()] = static_cast<std::uint8_t>(rng());
    const std::uint64_t end = 128 + rng() % 2048;
    auto layout = vt::MipLayout::legacy_dds(h, 0, end);
    if (!layout) continue;
    std::vector<std::uint8_t> bytes(end, 0x5A);
    vt::SourceTexture t;
    t.layout = *layout;
    t.origins.assign(layout->mips.size(), {});
    t.bytes = bytes;
    for (std::size_t level = 0; level < layout->mips.size(); ++level) {
      auto mip = t.decode_mip(level, {});
      if (mip) {
        ASSERT_EQ(mip->pixels.size(), static_cast<std::size_t>(mip->size.width) * mip->size.height * 4);
      }
      (void)t.alpha_region(level, {1, 1}, {0, 0}, {});
    }
  }
  kit::PngImage img;
  img.width = 6;
  img.height = 5;
  img.depth = 8;
  img.color = kit::kGrayAlpha;
  for (int i = 0; i < 6 * 5 * 2; ++i) img.samples.push_back(static_cast<std::uint16_t>(i * 5 % 256));
  const auto chunks = kit::png_chunks(img);
  for (int r = 0; r < 400; ++r) {
    auto edited = chunks;
    auto& chunk = edited[rng() % edited.size()];
    if (!chunk.data.empty()) chunk.data[rng() % chunk.data.size()] = static_cast<std::uint8_t>(rng());
    const auto file = kit::png_file(edited);
    auto px = vt::encoded::png(file, {6, 5}, 6 * 5 * 4);
    if (px) {
      ASSERT_EQ(px->size(), 6U * 5 * 4);
    }
  }
}
