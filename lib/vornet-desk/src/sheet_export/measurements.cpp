// "Include measurements": the option under the export choices, its detail
// line, and the covered sheets' finished measurements drawn as export marks
// with the same label texts the plan shows.
#include <vornet-desk/measure/labels.hpp>

#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vornet-content/export/raster.hpp"

#include "sheet_export/parts_internal.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::sheet_export {

namespace measurements_detail {

namespace vm = view::measure;

// Offers the measurements option, builds the marks an export carries and paints the same marks
// over the preview. Export and preview both pass a row's finished measurements through
// MeasuredSheet with the unit in use and the shared label fonts, so their label texts agree. The
// tick is stored as a document number and so counts for that document only. The preview keeps one
// rasterised picture between frames in the view's choices. The code that covers rows reads the
// draft, which must exist.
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

// Saturates instead of wrapping: a plain cast would turn 4294967296 into 0.
std::uint32_t capped(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace measurements_detail

// Rows keep the order of the draft's occurrences, and covered rows without finished measurements
// are left out.
std::vector<std::uint64_t> ExportInputs::measured_rows() const {
  std::vector<std::uint64_t> rows;
  for (const std::uint64_t row : view.draft->occurrences())
    if (app::application::finished_measurements(desk.app, row)) rows.push_back(row);
  return rows;
}

// The tick alone is not enough: it must belong to this draft's document, and at least one covered
// row must have measurements. An empty tick equals no document number.
bool ExportInputs::measurements_included() const {
  return view.choices.measurements_for == view.draft->document && !measured_rows().empty();
}

// The option disappears while no covered sheet is measured, but the stored tick is not cleared, so
// it shows ticked again when a measured sheet is back in the choice.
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
  // `measured` is a non-empty part of `covered`, so the only covered row is a measured one and
  // `finished` can be read without a test.
  if (covered.size() == 1) {
    const auto finished = app::application::finished_measurements(desk.app, covered.front());
    const auto unit = measure::unit_in_use(ctx, desk.app.state().settings);
    const std::string text = message(ctx, msg::Count{"ui-export-measurement-count", finished->measurements.size()}) +
                             " \u00b7 " + measure::labels::scale(ctx, finished->scale) + " \u00b7 " +
                             message(ctx, msg::Plain{md::unit_name(unit)});
    detail_line(ui, text, false);
  } else {
    // Several covered sheets get a count instead of details: with 3 measured among 12 covered, the
    // message receives 3 and 12.
    detail_line(ui,
                message(ctx, msg::Progress{"ui-export-measurements-sheets", md::capped(measured.size()),
                                           md::capped(covered.size())}),
                false);
  }
}

// Does not look at the tick. One row whose marks fail ends the whole call, so no export goes out
// with part of its measurements missing.
std::expected<app::reader::sheet_export::Measurements, app::Failure> ExportInputs::pinned_measurements() {
  const auto not_saved = [](std::string cause) {
    return std::unexpected(app::Failure(app::FailureCode::ExportNotSaved).with_cause(std::move(cause)));
  };
  app::reader::sheet_export::Measurements out;
  const std::vector<std::uint64_t> rows = measured_rows();
  // Returns before the fonts are loaded, so an export without measurements cannot fail for want of
  // a font.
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
    // Keyed by project row, the same numbers that occurrences gives.
    out.sheets.insert_or_assign(row, std::move(*marks));
  }
  return out;
}

// Whatever is missing or fails here only leaves the overlay out of this frame; no error reaches
// the dialog, unlike in pinned_measurements.
void ExportInputs::preview_measurements(gui::Ui& ui, std::uint64_t row, gui::Rect image) {
  const auto finished = app::application::finished_measurements(desk.app, row);
  const auto& registry = desk.services.textures;
  if (!finished || finished->measurements.empty() || !registry) return;
  const auto& g = finished->geometry;
  const double paper_w = g.pixel_size[0] * g.width * 1000, paper_h = g.pixel_size[1] * g.height * 1000;
  // Written as a negated test so that NaN is refused too. Both sizes are divisors for the canvas
  // scale below, so zero must not get through.
  if (!(paper_w > 0 && paper_h > 0 && std::isfinite(paper_w) && std::isfinite(paper_h))) return;
  // The picture's size on the display, its longer side at most 2048 pixels.
  const float ppp = ui.ctx().pixels_per_point();
  // Points times pixels per point. An image of 1500 by 1000 points at 2 pixels per point is 3000
  // by 2000, which the limit reduces to 2048 by 1365.
  double w = double(image.width()) * ppp, h = double(image.height()) * ppp;
  if (!(w > 0 && h > 0)) return;
  // `longer` is taken before either side changes, so both shrink by the same factor and the
  // proportions hold.
  if (const double longer = std::max(w, h); longer > 2048) w *= 2048 / longer, h *= 2048 / longer;
  // The lower bound keeps a very thin picture drawable: 5000 by 1 shrinks to 2048 by 0.41, which
  // would round to 0 but becomes 1.
  const auto side = [](double v) { return static_cast<std::uint64_t>(std::clamp(std::round(v), 1.0, 2048.0)); };
  const std::uint64_t width = side(w), height = side(h);
  auto& kept = view.choices.overlay;
  // Rasterising and uploading happen only when one of these values differs from the kept overlay;
  // otherwise the frame just draws the kept texture.
  const bool same = kept && kept->registry == registry && kept->row == row && kept->width == width &&
                    kept->height == height && kept->measurements == finished->measurements;
  if (!same) {
    auto fonts = measurements_detail::label_fonts();
    if (!fonts) return;
    measure::ExportLabels labels(desk.ctx, measure::unit_in_use(desk.ctx, desk.app.state().settings));
    view::measure::SheetMeasurements record;
    record.measurements = finished->measurements;
    const view::measure::MeasuredSheet sheet(record, g, finished->scale, labels);
    auto marks = sheet.marks(g, *fonts);
    if (!marks) return;
    // Transparent where nothing is marked; the rasteriser's cover over it is
    // premultiplied, as the interface blends.
    std::vector<std::uint8_t> rgba(width * height * 4, 0);
    // The scale is raster pixels per unit of paper, taken separately for each axis because
    // rounding the sides can make the two differ slightly.
    auto canvas = content::marks::raster::Canvas::make(rgba, width, height, content::marks::raster::Format::Rgba,
                                                       float(double(width) / paper_w), float(double(height) / paper_h),
                                                       0);
    if (!canvas) return;
    content::marks::raster::paint(*marks, *canvas);
    const auto w32 = std::uint32_t(width), h32 = std::uint32_t(height);
    // The pixels are not moved into the update, so they are still whole for add_image when the
    // update is refused.
    if (kept && kept->registry == registry && registry->update_image(kept->texture, w32, h32, rgba)) {
      // the same texture shows the new marks
    } else {
      // The old texture is removed through the registry that made it, which may not be the present
      // one. The reset then keeps a failed add from leaving an overlay that names a removed
      // texture.
      if (kept && kept->registry) kept->registry->remove(kept->texture);
      kept.reset();
      auto id = registry->add_image("export-measurements", w32, h32, std::move(rgba), gui::TextureFilter::Linear);
      if (!id) return;
      // The zeros are placeholders; the key fields are filled in just below for both the new and
      // the updated texture.
      kept = PreviewOverlay{{}, 0, 0, 0, registry, *id};
    }
    // The key is written only after the upload has worked, so a failure on the way leaves it
    // unmatched and the next frame tries again.
    kept->measurements = finished->measurements;
    kept->row = row;
    kept->width = width;
    kept->height = height;
  }
  // Clipped to the picture and to the visible part of the surrounding Ui, so the marks do not
  // spill over neighbouring controls.
  ui.painter().with_clip_rect(image.intersect(ui.clip_rect())).add(gui::ImageShape{image, kept->texture});
}

}  // namespace vornet::ui::sheet_export
