// The glyph atlas as the renderer receives it: a strip at first, taller when
// glyphs need room, with every glyph already drawn kept in place.
#include <gtest/gtest.h>

#include <algorithm>

#include <gui/text.hpp>

namespace gui {
namespace {

// The coverage inside a glyph's atlas rectangle of a whole-atlas upload.
unsigned ink(const TextureDelta& atlas, const Rect& uv) {
  unsigned sum = 0;
  for (auto y = std::uint32_t(uv.min.y); y < std::uint32_t(uv.max.y) && y < atlas.height; ++y)
    for (auto x = std::uint32_t(uv.min.x); x < std::uint32_t(uv.max.x) && x < atlas.width; ++x)
      sum += atlas.pixels[std::size_t(y) * atlas.width + x];
  return sum;
}

TEST(GlyphAtlas, FirstUploadIsAStripThatGrowsKeepingEveryGlyph) {
  auto loaded = Fonts::load(Fonts::default_faces());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto fonts = *loaded;
  fonts->begin_pass(1);
  auto label = fonts->layout_line("Kestrin opens drawings", {14, FontFamily::Proportional}, Color32::white());
  auto first = fonts->take_deltas();
  ASSERT_EQ(first.size(), 1u);
  const TextureDelta strip = first.front();
  EXPECT_FALSE(strip.partial);
  ASSERT_EQ(strip.pixels.size(), std::size_t(strip.width) * strip.height);
  // A label's glyphs fit in a strip far shorter than the atlas is wide.
  EXPECT_LE(strip.height * 4, strip.width);
  for (const auto& q : label->glyphs) {
    if (q.uv.width() <= 0) continue;
    EXPECT_GT(ink(strip, q.uv), 0u);
  }

  // Hundreds of large ideographs need more rows than the strip has.
  std::u32string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c) many += c;
  auto line = fonts->layout_line(encode_utf8(many), {48, FontFamily::Proportional}, Color32::white());
  const float height = fonts->atlas_size().y;
  EXPECT_GT(height, float(strip.height));
  auto grown = fonts->take_deltas();
  ASSERT_FALSE(grown.empty());
  const TextureDelta& atlas = grown.front();
  EXPECT_FALSE(atlas.partial);  // a taller atlas goes whole
  EXPECT_EQ(float(atlas.height), height);
  ASSERT_EQ(atlas.pixels.size(), std::size_t(atlas.width) * atlas.height);
  // The label's glyphs stay where they were, pixel for pixel.
  for (const auto& q : label->glyphs)
    for (auto y = std::uint32_t(q.uv.min.y); y < std::uint32_t(q.uv.max.y); ++y) {
      const std::size_t from = std::size_t(y) * strip.width + std::uint32_t(q.uv.min.x);
      const auto row = std::ptrdiff_t(q.uv.width());
      EXPECT_TRUE(std::equal(strip.pixels.begin() + std::ptrdiff_t(from), strip.pixels.begin() + std::ptrdiff_t(from) + row,
                             atlas.pixels.begin() + std::ptrdiff_t(from)));
    }
  std::size_t drawn = 0;
  for (const auto& q : line->glyphs) {
    if (q.missing || q.uv.width() <= 0) continue;
    EXPECT_LE(q.uv.max.y, height);
    EXPECT_GT(ink(atlas, q.uv), 0u);
    ++drawn;
  }
  EXPECT_GT(drawn, 300u);
  fonts->end_pass();
}

}  // namespace
}  // namespace gui
