/*
 * Checks label text from decoding to outlines: UTF-8 bytes become code points, code points become
 * glyphs loaded from a list of font faces, and a Typesetter lays the glyphs out as contours. Tests
 * that need real fonts share one lazily loaded set from fonts() and skip themselves when it is
 * absent, while decoding and font-list errors are tested on any machine. Expected shapes are
 * stated as relations between measurements rather than as fixed coordinates.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "vornet-content/export/text.hpp"

namespace text_test {

using namespace vornet::content::marks;
using namespace vornet::content::marks::text;

namespace {
// A file that cannot be opened gives an empty vector, not an error, so callers check that the path
// exists first.
std::vector<std::uint8_t> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const kInter = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";

// Loaded once for the whole run. A failed load is kept as null, which REQUIRE_FONTS turns into a
// skip.
std::shared_ptr<const LabelFonts> fonts() {
  static const auto f = [] {
    auto r = LabelFonts::system();
    return r ? *r : nullptr;
  }();
  return f;
}

#define REQUIRE_FONTS()                                                        \
  if (!std::filesystem::exists(kInter) || !fonts()) GTEST_SKIP() << "system fonts are not installed"

// Bounding box of all contours of a glyph.
float ink_width(const Glyph& g) {
  // The bounds start inverted, so a glyph without contours gives a large negative width; pass only
  // glyphs that have ink.
  float lo = 1e9F, hi = -1e9F;
  for (const auto& c : g.contours) {
    for (const auto& p : c) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
  }
  return hi - lo;
}
}  // namespace

TEST(LabelText, FontListErrors) {
  EXPECT_EQ(LabelFonts::make({}).error(), "Label fonts are unavailable");
  const auto bad = LabelFonts::make({FaceData{{1, 2, 3, 4, 5}, 0}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Cannot read label font: ")) << bad.error();
}

TEST(LabelText, WidthsAndInvisibleText) {
  REQUIRE_FONTS();
  Typesetter t(fonts());
  EXPECT_EQ(t.width("", Weight::Regular), 0);
  EXPECT_TRUE(t.outline("", Weight::Regular, {0, 0}, 2.4F).empty());
  EXPECT_EQ(t.width("\u2068\u2069", Weight::Regular), 0);  // isolation marks
  EXPECT_TRUE(t.outline("\u2068\u2069", Weight::Regular, {0, 0}, 2.4F).empty());
  EXPECT_GT(t.ascent(), 0.5F);
  EXPECT_LT(t.descent(), 0);
  const float regular = t.width("12.5 m", Weight::Regular);
  const float bold = t.width("12.5 m", Weight::Semibold);
  EXPECT_GT(regular, 1.5F);
  EXPECT_GT(bold, regular);  // Inter's advances widen with weight
  // Semibold strokes are thicker: the ink of "l" is wider.
  EXPECT_GT(ink_width(load(*fonts(), U'l', Weight::Semibold)), ink_width(load(*fonts(), U'l', Weight::Regular)));
}

TEST(LabelText, OutlinePlacement) {
  REQUIRE_FONTS();
  Typesetter t(fonts());
  const float size = 2.4F;
  // The origin is the top left of the line and y grows downward: the baseline lies at 20 + 2.4 x
  // ascent, and the top of the H must be more than 1.44 above it.
  const auto lines = t.outline("H", Weight::Regular, {10, 20}, size);
  ASSERT_FALSE(lines.empty());
  float min_x = 1e9F, max_y = -1e9F, min_y = 1e9F;
  for (const auto& c : lines) {
    EXPECT_GE(c.size(), 3U);
    for (const auto& p : c) {
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
  }
  const float baseline = 20 + size * t.ascent();
  EXPECT_NEAR(max_y, baseline, 0.01);  // H sits on the baseline
  EXPECT_LT(min_y, baseline - size * 0.6F);
  EXPECT_GE(min_x, 10);
  EXPECT_LT(min_x, 10.5F);
}

TEST(LabelText, ScriptsComeFromTheRightFaces) {
  REQUIRE_FONTS();
  // Per script: text, and the glyph must have ink (not an empty advance).
  const char* const samples[] = {"Länge", "Длина", "Μήκος", "長さ", "面积", "طول", "אורך", "लंबाई", "ความยาว"};
  Typesetter t(fonts());
  // The missing-glyph box of the first face, for comparison.
  const Glyph missing = load(*fonts(), 0x10FFFD, Weight::Regular);
  for (const char* s : samples) {
    for (char32_t c : decode_utf8(s)) {
      const Glyph g = load(*fonts(), c, Weight::Regular);
      // Combining marks may have no advance, but every character has ink.
      EXPECT_FALSE(g.contours.empty()) << s << " U+" << std::hex << static_cast<std::uint32_t>(c);
      // Equal advance and equal contour count together are taken as the sign of the missing-glyph
      // box. ASCII and U+0E33 are exempt from the check below.
      const bool is_box = g.advance == missing.advance && g.contours.size() == missing.contours.size();
      EXPECT_FALSE(is_box && !g.contours.empty() && c > 0x7F && c != 0x0E33) << s << " U+" << std::hex
                                                                              << static_cast<std::uint32_t>(c);
    }
    EXPECT_FALSE(t.outline(s, Weight::Regular, {0, 0}, 1).empty()) << s;
  }
  // A character no face has: glyph 0 of the first face, with its advance.
  EXPECT_GT(missing.advance, 0);
  EXPECT_FALSE(missing.contours.empty());
}

TEST(LabelText, FallbackFaceOnlyAndSpaces) {
  // The whole system set is not required here, so REQUIRE_FONTS would skip more than needed.
  if (!std::filesystem::exists(kInter)) GTEST_SKIP() << "Inter is not installed";
  // Only Inter: a CJK ideograph falls back to glyph 0; a no-break space maps.
  auto only = LabelFonts::make({FaceData{slurp(kInter), 0}});
  ASSERT_TRUE(only);
  const Glyph box = load(**only, 0x10FFFD, Weight::Regular);
  const Glyph ideograph = load(**only, U'長', Weight::Regular);
  EXPECT_EQ(ideograph.advance, box.advance);
  EXPECT_EQ(ideograph.contours.size(), box.contours.size());
  const Glyph nbsp = load(**only, 0xA0, Weight::Regular);
  EXPECT_EQ(nbsp.advance, load(**only, U' ', Weight::Regular).advance);
  EXPECT_TRUE(nbsp.contours.empty());
}

TEST(LabelText, Utf8Decoding) {
  // One sequence of each length from one to four bytes; C3 A4, for example, is (3 << 6) + 0x24 =
  // 0xE4.
  EXPECT_EQ(decode_utf8("a\xC3\xA4\xE9\x95\xB7\xF0\x9F\x98\x80"), (std::vector<char32_t>{U'a', 0xE4, 0x9577, 0x1F600}));
  // A lead byte cut off by the end of the text still yields one replacement character.
  EXPECT_EQ(decode_utf8("\xC3"), (std::vector<char32_t>{0xFFFD}));
  // C0 80 is an overlong zero. Each of its bytes is replaced on its own, and decoding resumes at
  // the x.
  EXPECT_EQ(decode_utf8("\xC0\x80x"), (std::vector<char32_t>{0xFFFD, 0xFFFD, U'x'}));
  // These bytes would spell the surrogate U+D800, which UTF-8 does not allow.
  EXPECT_EQ(decode_utf8("\xED\xA0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));
}

}  // namespace text_test
