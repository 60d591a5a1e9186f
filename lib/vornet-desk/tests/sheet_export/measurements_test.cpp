// "Include measurements" in the export dialog over a kit-built BIMx book: the
// option and its detail line, a tick that belongs to one document, and the
// measured sheet exported as a PDF whose page carries the measurement's marks.
#include <vornet-desk/measure/labels.hpp>
#include <vornet-desk/sheet_export/parts.hpp>

#include <fstream>

#include "book_rig.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "panels_rig.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace export_measurements_test {
namespace {

using namespace desk_test;
namespace command = vornet::app::application::command;
namespace file_action = vornet::ui::file_action;
namespace vm = vornet::view::measure;
namespace fs = std::filesystem;
using vornet::ui::ShellDialog;
using vornet::ui::sheet_export::Draft;

using Details = panels_test::ReadyDetails;

class FileOutput final : public vornet::content::exporting::Output {
 public:
  explicit FileOutput(const fs::path& path) : out_(path, std::ios::binary) {}
  std::expected<void, vornet::content::exporting::IoError> write(std::span<const std::uint8_t> b) override {
    out_.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return {};
  }

 private:
  std::ofstream out_;
};

// An RGB picture read back from pdftoppm's PPM output.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

std::optional<Picture> rasterise(const fs::path& pdf, const fs::path& stem) {
  const auto run = kit::run_process({"/usr/bin/pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile",
                                     pdf.native(), stem.native()});
  if (run.exit_code != 0) return std::nullopt;
  std::ifstream in(stem.native() + ".ppm", std::ios::binary);
  std::string magic;
  int max = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> max;
  in.get();
  if (magic != "P6" || max != 255) return std::nullopt;
  p.rgb.resize(std::size_t{p.width} * p.height * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  return in ? std::optional(std::move(p)) : std::nullopt;
}

bool qpdf_clean(const fs::path& pdf) {
  return kit::run_process({"/usr/bin/qpdf", "--check", pdf.native()}).exit_code == 0;
}

struct MeasuredRig {
  Rig rig;
  Details details;
  std::uint64_t sheet = 0;

  explicit MeasuredRig(std::uint32_t sheets = 3) {
    rig.services.sheet_details = &details;
    panels_test::open_book(rig, panels_test::sheets_book(sheets));
    auto& app = rig.desk->application();
    // A named unit, so the texts do not follow the machine's region.
    auto settings = app.state().settings;
    settings.measurement_unit = vornet::app::settings::MeasurementUnit::AutoMetric;
    app.dispatch(command::SetSettings{settings});
    // One finished measurement on the shown sheet: a 400-pixel line.
    app.dispatch(command::Measure{vm::edit::Mode{true}});
    app.dispatch(command::Measure{vm::edit::AddPoint{{100, 300}}});
    app.dispatch(command::Measure{vm::edit::AddPoint{{500, 300}}});
    app.dispatch(command::Measure{vm::edit::Finish{}});
    app.dispatch(command::Measure{vm::edit::Mode{false}});
    rig.settle();
    open_dialog();
  }
  void open_dialog() {
    auto& w = rig.desk->widgets();
    w.sheet_export.draft = Draft::make(rig.desk->application());
    ASSERT_TRUE(w.sheet_export.draft);
    ASSERT_TRUE(w.sheet_export.draft->current);
    sheet = *w.sheet_export.draft->current;
    w.shell.dialog = ShellDialog::SheetExport;
    rig.settle();
  }
  Draft& draft() { return *rig.desk->widgets().sheet_export.draft; }
  const gui::AccessNode* find(std::string_view text) const { return panels_test::node(rig.h, text); }
  // The export button of the current scope, whatever it reads.
  bool export_now() {
    for (const auto& n : rig.h.output().access.nodes) {
      const std::string label = panels_test::plain(n.info.label);
      // The toolbar's "Export…" opens the dialog; the dialog's button names what it exports.
      if (label.starts_with("Export") && label.ends_with("\u2026") && label != "Export\u2026" && n.info.enabled) {
        rig.h.click_at(n.bounds.center());
        rig.settle();
        return true;
      }
    }
    return false;
  }
};

TEST(ExportMeasurements, OptionDescribesTheMeasuredSheet) {
  MeasuredRig x;
  auto& app = x.rig.desk->application();
  const auto finished = vornet::app::application::finished_measurements(app, x.sheet);
  ASSERT_TRUE(finished) << "the measurement is on the shown sheet";
  ASSERT_EQ(finished->measurements.size(), 1u);
  ASSERT_NE(x.find("Include measurements"), nullptr) << panels_test::dump(x.rig.h);
  const std::string scale = panels_test::plain(vornet::ui::measure::labels::scale(x.rig.h.ctx(), finished->scale));
  const auto* detail = x.find("1 measurement \u00b7 " + scale + " \u00b7 Auto (cm, m)");
  EXPECT_NE(detail, nullptr) << panels_test::dump(x.rig.h);

  // Over every sheet: how many of the covered sheets carry measurements.
  x.rig.h.click("All sheets");
  x.rig.settle();
  EXPECT_NE(x.find("On 1 of 3 sheets, each with its own scale and units"), nullptr) << panels_test::dump(x.rig.h);
}

TEST(ExportMeasurements, TickBelongsToTheDocument) {
  MeasuredRig x;
  EXPECT_FALSE(x.rig.desk->widgets().sheet_export.choices.measurements_for);
  ASSERT_TRUE(panels_test::click(x.rig.h, "Include measurements"));
  x.rig.settle();
  const auto document = x.draft().document;
  EXPECT_EQ(x.rig.desk->widgets().sheet_export.choices.measurements_for, document);
  // Closed and opened again for the same document, the tick stays.
  x.rig.desk->widgets().sheet_export.draft.reset();
  x.rig.settle();
  x.open_dialog();
  EXPECT_EQ(x.rig.desk->widgets().sheet_export.choices.measurements_for, x.draft().document);
  // Exported without measurements, the request carries none.
  x.rig.h.click("Include measurements");
  x.rig.settle();
  ASSERT_TRUE(x.export_now()) << panels_test::dump(x.rig.h);
  const auto* exp = std::get_if<file_action::ExportSheets>(&*x.rig.services.file_action);
  ASSERT_NE(exp, nullptr);
  EXPECT_FALSE(exp->request.measurements);
}

TEST(ExportMeasurements, ExportedPdfPageCarriesTheMarks) {
  kit::TempDir dir("kestrin-export-measurements");
  MeasuredRig x;
  ASSERT_TRUE(panels_test::click(x.rig.h, "Include measurements"));
  x.rig.settle();
  ASSERT_TRUE(x.export_now()) << panels_test::dump(x.rig.h);
  ASSERT_TRUE(x.rig.services.file_action);
  const auto* exp = std::get_if<file_action::ExportSheets>(&*x.rig.services.file_action);
  ASSERT_NE(exp, nullptr);
  ASSERT_TRUE(exp->request.measurements);
  ASSERT_TRUE(exp->request.measurements->sheets.contains(x.sheet));
  EXPECT_FALSE(exp->request.measurements->sheets.at(x.sheet).empty());

  // The same page with and without the marks.
  auto plain_request = exp->request;
  plain_request.measurements.reset();
  const fs::path measured = dir / "measured.pdf", plain = dir / "plain.pdf";
  {
    FileOutput out(measured);
    ASSERT_TRUE(exp->request.write(out, {}, {}));
  }
  {
    FileOutput out(plain);
    ASSERT_TRUE(plain_request.write(out, {}, {}));
  }
  EXPECT_TRUE(qpdf_clean(measured));
  EXPECT_TRUE(qpdf_clean(plain));
  const auto with = rasterise(measured, dir / "measured");
  const auto without = rasterise(plain, dir / "plain");
  ASSERT_TRUE(with && without);
  ASSERT_EQ(with->width, without->width);
  ASSERT_EQ(with->height, without->height);
  // The page is 6 x 4 inches: the 400-pixel line runs from 1 to 5 inches
  // across, 3 inches down. The marks change pixels along it and nowhere far
  // from it; at 72 dpi an inch is 72 pixels.
  std::size_t near_changed = 0, far_changed = 0;
  for (std::uint32_t y = 0; y < with->height; ++y)
    for (std::uint32_t x = 0; x < with->width; ++x) {
      const std::size_t at = (std::size_t{y} * with->width + x) * 3;
      const bool changed = std::abs(int(with->rgb[at]) - int(without->rgb[at])) > 24 ||
                           std::abs(int(with->rgb[at + 1]) - int(without->rgb[at + 1])) > 24 ||
                           std::abs(int(with->rgb[at + 2]) - int(without->rgb[at + 2])) > 24;
      if (!changed) continue;
      const bool near = x >= 72 - 24 && x <= 360 + 24 && y >= 216 - 36 && y <= 216 + 36;
      (near ? near_changed : far_changed) += 1;
    }
  EXPECT_GT(near_changed, 200u) << "the line and its label are drawn";
  EXPECT_EQ(far_changed, 0u);
}

}  // namespace
}  // namespace export_measurements_test
