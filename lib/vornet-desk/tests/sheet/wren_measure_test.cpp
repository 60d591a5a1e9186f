// Calibrating and measuring on a real drawing set: the cover of the wren
// assembly manual read through the PDF helper. Its frame lines have lengths
// known from the page's own drawing commands, so a length calibrated on one
// line must give the other's length at the same scale. Skips without the
// samples or the PDF helper.
#include "sheet_rig.hpp"

#include <filesystem>

#include "kit/app/app_fixture.hpp"
#include "kestrin_build_paths.hpp"
#include "kit/temp_env.hpp"

namespace wren_measure_test {

namespace fs = std::filesystem;
namespace cmd = sheet_test::cmd;
namespace vm = sheet_test::vm;
using sheet_test::SheetRig;

// The cover page of the manual: A3 portrait in points, and two of its frame
// lines (page points, origin top left): a horizontal rule and the upright
// line that meets it.
constexpr double kPageWidth = 841.89;
struct PageLine {
  double x0, y0, x1, y1;
  [[nodiscard]] double millimetres() const { return std::hypot(x1 - x0, y1 - y0) * 25.4 / 72; }
};
constexpr PageLine kRule{508.3333, 1105.2669, 785.0003, 1105.2669};       // 276.667 pt
constexpr PageLine kUpright{508.3333, 1028.0608, 508.3333, 1143.5488};  // 115.488 pt

std::optional<vornet::content::pdf::Launch> pdf_helper() {
  const auto dir = fs::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  if (!fs::exists(dir / "kestrin-pdf") || !fs::exists(dir / "libpdfium.so")) return std::nullopt;
  return vornet::content::pdf::Launch{
      vornet_pdf::helper::HelperCommand{dir / "kestrin-pdf", {(dir / "libpdfium.so").string()}}, 8165};
}

vornet::app::reader::Opener pdf_opener(std::vector<std::uint8_t> bytes, vornet::content::pdf::Launch launch) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return [shared, launch](const std::atomic<bool>&) {
    return vornet::app::opening::content_with(
        std::make_unique<app_test::Source>(shared, std::make_shared<app_test::Source::Faults>()), &launch);
  };
}

struct Wren {
  std::optional<SheetRig> rig;
  double pixels_per_point = 0;

  Wren() {
    auto samples = kit::samples_dir();
    auto launch = pdf_helper();
    if (!samples || !launch) return;
    const fs::path pdf = *samples / "pdf" / "wren-assembly-manual.pdf";
    if (!fs::exists(pdf)) return;
    rig.emplace(pdf_opener(app_test::read_file(pdf), *launch), "wren-assembly-manual.pdf");
    auto overview = rig->sheets.overview();
    if (!overview) return;
    pixels_per_point = overview->second.x / kPageWidth;
  }
  // The raster pixel under a page point.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> pixel(double x, double y) const {
    return {static_cast<std::uint32_t>(std::floor(x * pixels_per_point)),
            static_cast<std::uint32_t>(std::floor(y * pixels_per_point))};
  }
  void click(double x, double y) {
    auto [px, py] = pixel(x, y);
    rig->click_pixel(px, py);
  }
};

TEST(WrenManual, CalibratedOnOneFrameLineMeasuresTheOtherWithinHalfAPercent) {
  Wren w;
  if (!w.rig) GTEST_SKIP() << "needs the samples and the PDF helper";
  SheetRig& r = *w.rig;
  ASSERT_GT(w.pixels_per_point, 0.5) << "the cover page is not shown";
  r.set_unit(vornet::app::settings::MeasurementUnit::AutoMetric);
  r.focus_canvas();
  // The lines sit low on the page, under the floating plan controls at the
  // fitted zoom: the arrows move the page up until both lie above them.
  const auto* controls = r.node("Fit");
  ASSERT_NE(controls, nullptr);
  const float clear = controls->bounds.min.y - 16;
  auto lowest = [&] {
    auto [px, py] = w.pixel(kUpright.x1, kUpright.y1);
    return r.placement().pixel_centre({px, py}).y;
  };
  const float before = lowest();
  r.h.key(gui::Key::ArrowDown);
  r.settle();
  const gui::Key toward = lowest() < before ? gui::Key::ArrowDown : gui::Key::ArrowUp;
  for (int k = 0; k < 20 && lowest() > clear; ++k) {
    r.h.key(toward);
    r.settle();
  }
  ASSERT_LT(lowest(), clear);
  {
    auto [px, py] = w.pixel(kUpright.x0, kUpright.y0);
    ASSERT_GT(r.placement().pixel_centre({px, py}).y, r.desk->content_area().min.y + 16);
  }
  r.h.key(gui::Key::M);
  r.settle();
  ASSERT_TRUE(r.app().state().sheet_tools.measuring.active);

  // The rule is 97.6 mm on paper; said to be 0.976 m, the drawing is 1:10.
  r.app().dispatch(cmd::Measure{vm::edit::StartCalibration{}});
  r.settle();
  w.click(kRule.x0, kRule.y0);
  w.click(kRule.x1, kRule.y1);
  ASSERT_NE(r.node("Enter the real distance between the two points."), nullptr);
  r.h.type("0.976");
  r.settle();
  r.h.click("Apply");
  r.settle();
  const vm::Scale scale = vornet::app::application::measurement_scale(r.app());
  ASSERT_TRUE(std::holds_alternative<vm::Scale::Custom>(scale.kind));
  EXPECT_NEAR(scale.factor(), 0.976 * 1000 / kRule.millimetres(), 10 * 0.005);

  // The upright, 40.74 mm on paper, is 0.4074 m at that scale.
  w.click(kUpright.x0, kUpright.y0);
  w.click(kUpright.x1, kUpright.y1);
  const auto* sheet = vornet::app::application::measurements(r.app());
  ASSERT_TRUE(sheet && sheet->unfinished);
  ASSERT_EQ(sheet->unfinished->points.size(), 2u);
  auto target = vornet::app::application::measurement_target(r.app());
  ASSERT_TRUE(target);
  const double expected = kUpright.millimetres() / kRule.millimetres() * 0.976;
  const double metres = sheet->unfinished->metrics(target->geometry, scale).total;
  EXPECT_NEAR(metres, expected, expected * 0.005) << "raster " << w.pixels_per_point << " px/pt";
}

}  // namespace wren_measure_test
