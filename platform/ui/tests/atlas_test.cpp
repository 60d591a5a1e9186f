// The glyph atlas as the renderer receives it: a strip at first, taller when
// glyphs need room, with every glyph already drawn kept in place, and sent as
// bands of the rows in use rather than the whole texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gui/renderer.hpp>
#include <gui/text.hpp>

namespace gui {
namespace {

using Texture = NullRenderer::Texture;

std::uint8_t at(const Texture& t, long x, long y) { return t.pixels[std::size_t(y) * t.width + std::size_t(x)]; }

// What a glyph quad samples, as the renderer holds it: some ink inside, and
// a ring one texel wide around it (which linear filtering at the quad's edge
// reads) that is empty coverage, never storage that was not written.
void expect_drawable(const Texture& atlas, const Galley& galley, const std::string& what) {
  std::size_t checked = 0;
  for (const auto& q : galley.glyphs) {
    if (q.missing || q.uv.width() <= 0) continue;
    const long x0 = long(q.uv.min.x), x1 = long(q.uv.max.x), y0 = long(q.uv.min.y), y1 = long(q.uv.max.y);
    ASSERT_LE(y1, long(atlas.height)) << what;
    unsigned ink = 0;
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) ink += at(atlas, x, y);
    EXPECT_GT(ink, 0u) << what << ": glyph at " << x0 << "," << y0;
    for (long y = y0 - 1; y <= y1; ++y)
      for (long x = x0 - 1; x <= x1; ++x) {
        const bool ring = y == y0 - 1 || y == y1 || x == x0 - 1 || x == x1;
        if (!ring || x < 0 || y < 0 || x >= long(atlas.width) || y >= long(atlas.height)) continue;
        ASSERT_EQ(at(atlas, x, y), 0) << what << ": border of the glyph at " << x0 << "," << y0 << ", texel " << x << ","
                                      << y;
      }
    ++checked;
  }
  EXPECT_GT(checked, 0u) << what;
}

TEST(GlyphAtlas, TheRendererHoldsEveryGlyphFromBandsOfTheRowsInUse) {
  auto loaded = Fonts::load(Fonts::default_faces());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto fonts = *loaded;
  NullRenderer renderer;
  fonts->begin_pass(1);
  auto label = fonts->layout_line("Kestrin opens drawings", {14, FontFamily::Proportional}, Color32::white());
  auto first = fonts->take_deltas();
  // The atlas is allocated whole, then only the rows the label uses are sent.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(first[0].partial);
  EXPECT_TRUE(first[0].pixels.empty());
  EXPECT_EQ(float(first[0].height), fonts->atlas_size().y);
  // A label's glyphs fit in a strip far shorter than the atlas is wide.
  EXPECT_LE(first[0].height * 4, first[0].width);
  EXPECT_TRUE(first[1].partial);
  EXPECT_EQ(first[1].y, 0u);
  EXPECT_LT(first[1].height * 2, first[0].height);
  renderer.set_textures(first);
  ASSERT_TRUE(renderer.error().empty()) << renderer.error();
  expect_drawable(renderer.textures().at(kFontTexture), *label, "label");

  // More glyphs of other sizes: bands below what was sent, never the whole.
  std::vector<std::shared_ptr<const Galley>> lines{label};
  for (float size : {11.0f, 20.0f, 28.0f, 9.0f}) {
    lines.push_back(fonts->layout_line("Sheets, models & 0123456789 (" + std::to_string(int(size)) + ")",
                                       {size, FontFamily::Semibold}, Color32::white()));
    auto band = fonts->take_deltas();
    ASSERT_FALSE(band.empty());
    for (const auto& d : band) EXPECT_TRUE(d.partial);
    renderer.set_textures(band);
    ASSERT_TRUE(renderer.error().empty()) << renderer.error();
    for (const auto& l : lines) expect_drawable(renderer.textures().at(kFontTexture), *l, "size " + std::to_string(size));
  }
  EXPECT_TRUE(fonts->take_deltas().empty());  // nothing new, nothing sent

  // Hundreds of large ideographs need more rows than the strip has: a taller
  // atlas is allocated and filled again, every earlier glyph in its place.
  const float strip = fonts->atlas_size().y;
  std::u32string many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c) many += c;
  lines.push_back(fonts->layout_line(encode_utf8(many), {48, FontFamily::Proportional}, Color32::white()));
  EXPECT_GT(fonts->atlas_size().y, strip);
  auto grown = fonts->take_deltas();
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_FALSE(grown[0].partial);
  EXPECT_EQ(float(grown[0].height), fonts->atlas_size().y);
  renderer.set_textures(grown);
  ASSERT_TRUE(renderer.error().empty()) << renderer.error();
  for (const auto& l : lines) expect_drawable(renderer.textures().at(kFontTexture), *l, "after growing");

  // A renderer that has not seen the atlas gets it from `whole`, the same way.
  NullRenderer fresh;
  fresh.set_textures(fonts->take_deltas(true));
  ASSERT_TRUE(fresh.error().empty()) << fresh.error();
  for (const auto& l : lines) expect_drawable(fresh.textures().at(kFontTexture), *l, "sent whole");
  fonts->end_pass();
}

}  // namespace
}  // namespace gui
