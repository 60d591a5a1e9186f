/*
 * Checks how the outlines measured on a sheet become label texts and then drawable marks.
 * MeasuredSheet combines the outlines, the sheet geometry, a scale and a labeller into items with
 * texts, and its marks are then counted by fill colour and painted onto a pixel buffer. The tests
 * share one fixed geometry, and the marks test is skipped when no label fonts can be loaded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vornet-content/export/raster.hpp"
#include "vornet-image/png.hpp"
#include "vornet-view/measure/export.hpp"
#include "vornet-view/measure/format.hpp"

using namespace vornet::view::measure;
namespace cm = vornet::content::marks;

namespace {
class Metric final : public Labeller {
 public:
  // Metres yields the Quantity alternative of the result; std::get would throw for a unit that
  // yields feet and inches.
  std::string length(double m) override { return std::get<Quantity>(format::length(LengthUnit::Metres, m)).text + " m"; }
  std::string total(double m) override { return "Σ " + length(m); }
  std::string area(double a) override { return format::area(LengthUnit::Metres, a).text + " m²"; }
  std::string angle(double d) override { return format::angle(d).text + "°"; }
};

std::shared_ptr<const cm::text::LabelFonts> fonts() {
  // Loaded once, on the first call. A failed load is kept as null, so later calls return null as
  // well without trying again.
  static const auto f = [] {
    auto r = cm::text::LabelFonts::system();
    return r ? *r : nullptr;
  }();
  return f;
}

// 1000 x 1000 raster over 0.2 m of paper: 0.2 mm pixels, layout units of one pixel.
const SheetGeometry kGeo = *SheetGeometry::make(1000, 1000, 0.2, 0.2);

std::size_t count_fills(const cm::Marks& m, std::uint32_t colour) {
  std::size_t n = 0;
  for (const auto& mark : m.marks()) {
    if (const auto* f = std::get_if<cm::Fill>(&mark); f && f->colour == colour) ++n;
  }
  return n;
}
}  // namespace

TEST(MeasureExport, TextsFollowTheMetrics) {
  Metric l;
  SheetMeasurements sheet;
  sheet.measurements.push_back({{{100, 100}, {400, 100}}, false});
  sheet.measurements.push_back({{{100, 500}, {400, 500}, {100, 800}}, false});  // open, implied area
  const MeasuredSheet ms(sheet, kGeo, Scale{Scale::Drawing{100}}, l);
  ASSERT_EQ(ms.items().size(), 2U);
  const auto& two = ms.items()[0].second;
  EXPECT_EQ(two.lengths, (std::vector<std::string>{"6 m"}));  // 300 px × 0.2 mm × 100
  EXPECT_FALSE(two.total);
  EXPECT_FALSE(two.area);
  const auto& open = ms.items()[1].second;
  EXPECT_EQ(open.lengths.size(), 2U);
  ASSERT_TRUE(open.total);
  ASSERT_TRUE(open.area);
  // Both legs are 300 px, or 6 m, so the implied triangle covers 6 × 6 / 2 = 18 m² although the
  // outline is open.
  EXPECT_EQ(*open.area, "18 m²");
}

TEST(MeasureExport, Centroid) {
  EXPECT_EQ(labels::centroid({}), (cm::Point{0, 0}));
  const auto c = labels::centroid({{0, 0}, {30, 0}, {0, 30}});
  EXPECT_NEAR(c.x, 10, 1e-4);
  EXPECT_NEAR(c.y, 10, 1e-4);
  // Two points enclose no area, so an area-weighted mean would divide by zero; the midpoint is
  // expected instead.
  const auto line = labels::centroid({{0, 0}, {10, 0}});
  EXPECT_EQ(line, (cm::Point{5, 0}));
}

TEST(MeasureExport, MarksOfATriangleAndALine) {
  if (!fonts()) GTEST_SKIP() << "system fonts are not installed";
  Metric l;
  SheetMeasurements sheet;
  sheet.measurements.push_back({{{300, 300}, {700, 300}, {300, 700}}, true});
  sheet.measurements.push_back({{{100, 900}, {600, 900}}, false});
  sheet.measurements.push_back({{{900, 100}, {910, 100}}, false});  // too short for a label
  const MeasuredSheet ms(sheet, kGeo, Scale{}, l);
  const auto marks = ms.marks(kGeo, fonts());
  ASSERT_TRUE(marks) << marks.error();
  // One area fill; pills: triangle total + area + 3 segments + 3 angles, one for the line.
  EXPECT_EQ(count_fills(*marks, cm::rgba(0x0C, 0x41, 0xC2, 0x17)), 1U);
  const std::size_t white_pills = count_fills(*marks, cm::rgba(0xFF, 0xFF, 0xFF, 0xFF));
  const std::size_t blue_pills = count_fills(*marks, cm::rgba(0x0C, 0x41, 0xC2, 0xFF));
  EXPECT_EQ(blue_pills, 1U + 1U + 3U + 1U);  // total pill + rings of area, segments and line
  // A lower bound only, unlike the exact blue count, so further white fills do not break the test.
  EXPECT_GE(white_pills, 1U + 1U + 3U + 3U + 1U);

  // Paint and look: 1000 x 1000 px at 5 px per mm.
  std::vector<std::uint8_t> px(1000 * 1000 * 3, 255);
  auto canvas = *cm::raster::Canvas::make(px, 1000, 1000, cm::raster::Format::Rgb, 5, 5, 0);
  cm::raster::paint(*marks, canvas);
  // The outline passes through (500, 300); the total label sits beyond the first point.
  const auto* edge = px.data() + (300 * 1000 + 500) * 3;
  // The buffer starts out white, with red at 255, so this bound fails if no outline was painted
  // over the pixel.
  EXPECT_LT(edge[0], 60);
  EXPECT_GT(edge[2], 150);
  // Optional output for viewing by eye. The directory must already exist, because ofstream does
  // not create it.
  if (const char* dir = std::getenv("KESTRIN_LOOK_DIR")) {
    const auto png = vornet::image::encode_png(px, 1000, 1000, 3);
    std::ofstream(std::filesystem::path(dir) / "measure-marks.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
}
