// "Include measurements": the option under the export choices, its detail
// line, and the covered sheets' finished measurements drawn as export marks
// with the same label texts the plan shows.
#include <vornet-desk/measure/labels.hpp>

#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <limits>

#include "sheet_export/parts_internal.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::sheet_export {

namespace measurements_detail {

namespace vm = view::measure;

std::string_view unit_name(vm::LengthUnit unit) {
  switch (unit) {
    case vm::LengthUnit::AutoMetric: return "ui-measure-unit-auto";
    case vm::LengthUnit::Millimetres: return "ui-measure-unit-mm";
    case vm::LengthUnit::Metres: return "ui-measure-unit-m";
    case vm::LengthUnit::FeetInches: return "ui-measure-unit-ft-in";
    case vm::LengthUnit::Inches: return "ui-measure-unit-in";
  }
  return "ui-measure-unit-auto";
}

// The fonts labels are drawn with: loaded on the first export that needs
// them and kept for the run; a failed load is tried again next time.
std::expected<std::shared_ptr<const content::marks::text::LabelFonts>, std::string> label_fonts() {
  static std::shared_ptr<const content::marks::text::LabelFonts> kept;
  if (kept) return kept;
  auto fonts = content::marks::text::LabelFonts::system();
  if (!fonts) return std::unexpected(fonts.error());
  kept = *fonts;
  return kept;
}

std::uint32_t capped(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace measurements_detail

std::vector<std::uint64_t> ExportInputs::measured_rows() const {
  std::vector<std::uint64_t> rows;
  for (const std::uint64_t row : view.draft->occurrences())
    if (app::application::finished_measurements(desk.app, row)) rows.push_back(row);
  return rows;
}

bool ExportInputs::measurements_included() const {
  return view.choices.measurements_for == view.draft->document && !measured_rows().empty();
}

void ExportInputs::measurement_option(gui::Ui& ui) {
  namespace md = measurements_detail;
  gui::Context& ctx = ui.ctx();
  const Draft& d = *view.draft;
  const std::vector<std::uint64_t> measured = measured_rows();
  if (measured.empty()) return;
  bool ticked = view.choices.measurements_for == d.document;
  if (form_controls::checkbox::checkbox_text(ui, ticked, message(ctx, msg::Plain{"ui-export-measurements"})).changed) {
    view.choices.measurements_for = ticked ? std::optional(d.document) : std::nullopt;
    ctx.request_repaint("export measurements");
  }
  const std::vector<std::uint64_t> covered = d.occurrences();
  if (covered.size() == 1) {
    const auto finished = app::application::finished_measurements(desk.app, covered.front());
    const auto unit = measure::unit_in_use(ctx, desk.app.state().settings);
    const std::string text = message(ctx, msg::Count{"ui-export-measurement-count", finished->measurements.size()}) +
                             " \u00b7 " + measure::labels::scale(ctx, finished->scale) + " \u00b7 " +
                             message(ctx, msg::Plain{md::unit_name(unit)});
    detail_line(ui, text, false);
  } else {
    detail_line(ui,
                message(ctx, msg::Progress{"ui-export-measurements-sheets", md::capped(measured.size()),
                                           md::capped(covered.size())}),
                false);
  }
}

std::expected<app::reader::sheet_export::Measurements, app::Failure> ExportInputs::pinned_measurements() {
  const auto not_saved = [](std::string cause) {
    return std::unexpected(app::Failure(app::FailureCode::ExportNotSaved).with_cause(std::move(cause)));
  };
  app::reader::sheet_export::Measurements out;
  const std::vector<std::uint64_t> rows = measured_rows();
  if (rows.empty()) return out;
  auto fonts = measurements_detail::label_fonts();
  if (!fonts) return not_saved(fonts.error());
  measure::ExportLabels labels(desk.ctx, measure::unit_in_use(desk.ctx, desk.app.state().settings));
  for (const std::uint64_t row : rows) {
    const auto finished = app::application::finished_measurements(desk.app, row);
    view::measure::SheetMeasurements record;
    record.measurements = finished->measurements;
    const view::measure::MeasuredSheet sheet(record, finished->geometry, finished->scale, labels);
    auto marks = sheet.marks(finished->geometry, *fonts);
    if (!marks) return not_saved(marks.error());
    out.sheets.insert_or_assign(row, std::move(*marks));
  }
  return out;
}

}  // namespace vornet::ui::sheet_export
