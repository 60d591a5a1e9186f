#pragma once
// The dialog's parts for one frame: the selector with its options, list and
// preview, the status panels, and saving.
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/sheet_export/parts.hpp>

namespace vornet::ui::sheet_export {

enum class Action : std::uint8_t { None = 0, Close = 1, Back = 2, Save = 3, Replace = 4, ShowInFolder = 5 };

struct ExportInputs {
  DeskFrame& desk;
  ExportView& view;

  // The body while nothing is exported; `scope` receives a tab change.
  Action selector(dialog::Sections& s, Scope& scope);
  // The body of a status other than Idle.
  Action status_panel(dialog::Sections& s, const JobStatus& status);
  void save_export();

  // Row texts.
  [[nodiscard]] std::string row_label(std::uint64_t row) const;
  [[nodiscard]] std::string row_title(std::uint64_t row) const;
  [[nodiscard]] std::optional<std::string> identifier(std::uint64_t row) const;
  // Whether "Include sheet links" is ticked for the draft's document.
  [[nodiscard]] bool links_included() const;
  // Whether the export carries measurements, and the covered rows that have them.
  [[nodiscard]] std::vector<std::uint64_t> measured_rows() const;
  [[nodiscard]] bool measurements_included() const;
  // The covered rows' finished measurements as export marks, by row; a
  // failure says why they cannot be drawn ("export.not_saved").
  [[nodiscard]] std::expected<app::reader::sheet_export::Measurements, app::Failure> pinned_measurements();

 private:
  void options(gui::Ui& ui, const std::optional<SheetDetails>& details);
  void list(gui::Ui& ui);
  void measurement_option(gui::Ui& ui);
  void preview(gui::Ui& ui);
  // The previewed row's finished measurements over its picture at `image`.
  void preview_measurements(gui::Ui& ui, std::uint64_t row, gui::Rect image);
  Action footer(dialog::Sections& s, const std::optional<SheetDetails>& details);
};

// A full-width line 18 points high with an optional text cut to the row, the full text as tooltip.
void detail_line(gui::Ui& ui, const std::optional<std::string>& text, bool error);

}  // namespace vornet::ui::sheet_export
