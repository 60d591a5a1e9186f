// Measurement texts in English and German, the mark tints, the overlay's
// polygon fill, and the paper surround's arithmetic.
#include "sheet_rig.hpp"
#include "sheet/surround.hpp"
#include "sheet_links/marks.hpp"

#include <vornet-desk/measure/labels.hpp>
#include <vornet-desk/measure/overlay.hpp>

#include <vornet-l10n/context.hpp>

namespace {

namespace labels = vornet::ui::measure::labels;
using vornet::view::measure::LengthUnit;
namespace vm = vornet::view::measure;

// A toolkit context with the catalogs of one locale installed.
struct Texts {
  gui::Context ctx{gui::shared_fonts()};
  // EXPECT rather than ASSERT, because an ASSERT returns from the function and cannot be used in a
  // constructor. If the catalogs fail to load, the context stays without them and the text
  // comparisons that follow run anyway.
  explicit Texts(std::string locale) {
    const vornet::localization::locale::NativeLocales native{{locale}, locale};
    auto l10n = vornet::localization::Context::create({}, native);
    EXPECT_TRUE(l10n.has_value());
    if (l10n) l10n->install(ctx);
  }
  // Drops the bidi isolation marks the catalog puts around placed values; they are invisible in a
  // failure message but would make every comparison with a plain literal fail.
  std::string operator()(const std::string& s) const { return sheet_test::SheetRig::plain(s); }
};

TEST(MeasurementLabels, EnglishTable) {
  Texts t("en-US");
  struct Case {
    LengthUnit unit;
    double metres;
    const char* text;
  };
  // The rows sit on the rounding edges. 0.9994 m is 99.94 cm and stays in centimetres as 99.9,
  // while 0.9995 m would round to 100 cm and so moves up to 1 m. A negative length reads as zero.
  // 1.2192 m is exactly 48 inches, which must carry into 4 ft 0 in and not show as 3 ft 12 in.
  const Case lengths[] = {{LengthUnit::AutoMetric, 0.5, "50 cm"},         {LengthUnit::AutoMetric, 0.9994, "99.9 cm"},
                          {LengthUnit::AutoMetric, 0.9995, "1 m"},        {LengthUnit::AutoMetric, 1234.5678, "1,234.568 m"},
                          {LengthUnit::Millimetres, -2, "0 mm"},          {LengthUnit::FeetInches, 1, "3 ft 3.4 in"},
                          {LengthUnit::FeetInches, 1.2192, "4 ft 0 in"}, {LengthUnit::Inches, 1, "39.4 in"}};
  for (const auto& c : lengths) EXPECT_EQ(t(labels::length(t.ctx, c.unit, c.metres)), c.text) << c.metres;
  EXPECT_EQ(t(labels::area(t.ctx, LengthUnit::AutoMetric, 0.5)), "Area 5,000 cm²");
  EXPECT_EQ(t(labels::area(t.ctx, LengthUnit::AutoMetric, 2)), "Area 2 m²");
  EXPECT_EQ(t(labels::area(t.ctx, LengthUnit::FeetInches, 1)), "Area 10.76 ft²");
  // Angles keep one decimal and drop a trailing zero, so 45.04 loses its fraction and 45.05 rounds
  // up.
  EXPECT_EQ(t(labels::angle(t.ctx, 45.04)), "45°");
  EXPECT_EQ(t(labels::angle(t.ctx, 45.05)), "45.1°");
  EXPECT_EQ(t(labels::scale(t.ctx, vm::Scale{vm::Scale::Drawing{100}})), "Drawing 1:100");
  // A placed drawing's factor is rounded to a whole number behind the ≈ sign; the exact 99.60
  // appears only in the detail line checked below.
  EXPECT_EQ(t(labels::scale(t.ctx, vm::Scale{vm::Scale::Placed{*vm::FreeScale::make(99.6)}})), "Drawing ≈ 1:100");
  // Scale factors carry no thousands separator, unlike lengths and areas.
  EXPECT_EQ(t(labels::scale(t.ctx, vm::Scale{vm::Scale::Custom{*vm::FreeScale::make(100000)}})), "Custom 1:100000");
  EXPECT_EQ(t(labels::scale(t.ctx, vm::Scale{vm::Scale::Custom{*vm::FreeScale::make(1250.5)}})), "Custom 1:1250.5");
  EXPECT_EQ(t(labels::free_detail(t.ctx, 99.6)), "Placed at 1:99.60, measured at this exact scale");
  // Filled by hand, so the total has to agree with the lengths: 0.5 + 0.75 = 1.25. The area part
  // joins the summary only once an area is set.
  vm::Metrics m;
  m.lengths = {0.5, 0.75};
  m.total = 1.25;
  EXPECT_EQ(t(labels::summary(t.ctx, "ui-measure-points", 3, m, LengthUnit::Metres)), "3 points · Σ 1.25 m");
  m.area = 0.5;
  EXPECT_EQ(t(labels::summary(t.ctx, "ui-measure-points", 3, m, LengthUnit::Metres)), "3 points · Σ 1.25 m · Area 0.5 m²");
  // Compared without stripping, so a unit symbol must come back free of isolation marks.
  EXPECT_EQ(labels::symbol_text(t.ctx, "ui-measure-value-mm"), "mm");
  EXPECT_EQ(vornet::ui::measure::regional_unit(t.ctx), LengthUnit::FeetInches);
}

TEST(MeasurementLabels, GermanDigits) {
  Texts t("de-DE");
  // The same value as in the English table, with the roles of comma and point swapped.
  EXPECT_EQ(t(labels::length(t.ctx, LengthUnit::AutoMetric, 1234.5678)), "1.234,568 m");
  EXPECT_EQ(vornet::ui::measure::regional_unit(t.ctx), LengthUnit::AutoMetric);
}

TEST(MarkTint, PaperTintEnds) {
  using vornet::ui::sheet_links::paper_tint;
  EXPECT_EQ(paper_tint(gui::Color32::rgb(3, 110, 120), 0), gui::Color32::transparent());
  const gui::Color32 full = paper_tint(gui::Color32::rgb(3, 110, 120), 255);
  EXPECT_EQ(full.a, 255);
  EXPECT_NEAR(full.r, 3, 3);
  EXPECT_NEAR(full.g, 110, 1);
  EXPECT_NEAR(full.b, 120, 1);
  const gui::Color32 c = paper_tint(gui::Color32::rgb(3, 110, 120), 41);
  EXPECT_GT(c.a, 0);
  EXPECT_LT(c.a, 255);
  EXPECT_LE(c.r, c.a);  // premultiplied
}

TEST(OverlayFill, EarClipping) {
  namespace fill = vornet::ui::measure::fill;
  // A concave L of six points: four triangles covering its area.
  const std::vector<gui::Vec2> l{{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
  // Ear clipping cuts off one triangle per step, so a simple outline of n points gives n - 2 of
  // them: 6 - 2 = 4.
  auto tris = fill::mesh(l);
  ASSERT_TRUE(tris);
  EXPECT_EQ(tris->size(), 4u);
  float area = 0;
  for (const auto& t : *tris) {
    const gui::Vec2 a = l[t[0]], b = l[t[1]], c = l[t[2]];
    // Half the absolute cross product of two sides, so the winding of a triangle does not matter.
    // The L is 20 × 10 plus 10 × 10, hence 300.
    area += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
  }
  EXPECT_FLOAT_EQ(area, 300);
  EXPECT_FALSE(fill::mesh({{0, 0}, {1, 1}}));
  EXPECT_FALSE(fill::mesh({{0, 0}, {10, 10}, {10, 0}, {0, 10}}));  // a bow tie has no ear-clipped fill
  auto c = fill::centroid({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->x, 5);
  EXPECT_FLOAT_EQ(c->y, 5);
}

TEST(PlanSurround, ArtBlendAndComposition) {
  namespace surround = vornet::ui::surround;
  auto art = surround::art();
  ASSERT_TRUE(art) << art.error();
  EXPECT_EQ((*art)->width, 1792u);
  EXPECT_EQ((*art)->height, 2000u);
  EXPECT_EQ((*art)->grain.size(), 256u * 256u * 4u);
  EXPECT_EQ(surround::grain_weight(255), 165);
  // The weight runs from 0 to 255: 128 of 255 from black towards white gives 128.
  EXPECT_EQ(surround::blend(gui::Color32::rgb(0, 0, 0), gui::Color32::rgb(255, 255, 255), 128),
            (gui::Color32{128, 128, 128, 255}));
  // Resampling a flat mask keeps it flat; an exact size is a copy.
  const std::vector<std::uint8_t> flat(40 * 30, 200);
  // Holds only if the filter weights sum to one at every output pixel, borders included.
  const auto small = surround::lanczos(flat, 40, 30, 13, 7);
  ASSERT_EQ(small.size(), 13u * 7u);
  for (auto v : small) EXPECT_EQ(v, 200);
  EXPECT_EQ(surround::lanczos(flat, 40, 30, 40, 30), flat);
  // Dark paper is lifted by 16 along the emboss's edges, light paper by 3.
  surround::EmbossArt edge;
  edge.width = edge.height = 8;
  edge.mask.assign(64, 0);
  edge.mask[0] = 254;  // one opaque pixel at the corner
  edge.grain.assign(256 * 256 * 4, 0);  // no grain
  // The dark paper's red goes from 45 to 61 at full lift, the light paper's from 243 to 246.
  for (auto [paper, lift] : {std::pair{gui::Color32::rgb(45, 49, 53), 16}, std::pair{gui::Color32::rgb(243, 243, 246), 3}}) {
    const auto img = surround::compose(edge, 8, 8, {0, 0}, {8, 8}, paper);
    // Pixel (1, 1) reads the mask one point up and left: half lifted.
    const gui::Color32 light{std::uint8_t(std::min(255, paper.r + lift)), std::uint8_t(std::min(255, paper.g + lift)),
                             std::uint8_t(std::min(255, paper.b + lift)), 255};
    // 127 is half the mask's 254, so the dark paper's red lands near 53, about 8 above the paper.
    const gui::Color32 expected = surround::blend(paper, light, 127);
    // Four bytes per pixel in rows of 8: the red byte of column 1, row 1 is at index 36.
    EXPECT_EQ(img[(1 * 8 + 1) * 4], expected.r);
    EXPECT_LT(img[0], paper.r);  // the impression darkens
  }
}

}  // namespace
