#pragma once
// The sheet export dialog as the desk calls it: the draft of the user's
// choices, the choices kept across drafts, and the dialog.
#include <vornet-desk/browser/parts.hpp>
#include <vornet-desk/frame.hpp>

#include <gui/texture_registry.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vornet-app/sheet_export.hpp"
#include "vornet-view/measure/session.hpp"

namespace vornet::ui::sheet_export {

enum class Scope : std::uint8_t { Current = 0, Custom = 1, All = 2 };
using app::reader::sheet_export::SheetFormat;

// What the user has chosen while the dialog is open.
struct Draft {
  std::optional<std::uint64_t> current;  // the sheet row on screen when the draft was made
  std::vector<std::uint64_t> sheets;     // exportable rows in document order
  std::string range;                     // the range field as typed
  std::uint64_t document = 0;            // the open document's identity
  std::uint64_t preview = 0;             // the row the preview shows
  std::set<std::size_t> selected;        // custom selection, 0-based positions into `sheets`
  SheetFormat format = SheetFormat::Pdf;
  bool range_invalid = false;
  Scope scope = Scope::Current;

  // A new draft for the open project; absent when nothing can be exported.
  static std::optional<Draft> make(const Application& app);
  // Adds or removes a position and rewrites the range text from the selection.
  void check(std::size_t position, bool on);
  // Parses the range text into the selection; a bad text keeps the selection.
  void apply_range();
  // Whether the choices describe the whole set.
  [[nodiscard]] bool whole_set() const;
  // The rows the choices cover.
  [[nodiscard]] std::vector<std::uint64_t> occurrences() const;
  // The single sheet the choices cover, if exactly one.
  [[nodiscard]] std::optional<std::uint64_t> single() const;
  // The reader's export request for the choices.
  [[nodiscard]] std::expected<app::reader::sheet_export::SheetExport, app::Failure> request(
      const app::reader::Reader& reader, bool include_links) const;
};

// Parses a range text ("1-3, 5") over `count` sheets into 0-based positions.
std::optional<std::set<std::size_t>> parse_range(std::string_view text, std::size_t count);
// The text of a selection: runs as "1-3", joined by ", ".
std::string range_text(const std::set<std::size_t>& selected);

// The measurement marks drawn over the preview: made again only when the
// previewed sheet, its measurements or the preview's pixel size change.
struct PreviewOverlay {
  std::vector<view::measure::Measurement> measurements;
  std::uint64_t row = 0;
  std::uint64_t width = 0, height = 0;
  std::shared_ptr<gui::TextureRegistry> registry;
  gui::TextureId texture{};
};

// Choices kept across frames and drafts.
struct Choices {
  std::optional<std::uint64_t> measurements_for;  // the document "Include measurements" is ticked for
  std::optional<PreviewOverlay> overlay;
  bool links_off = false;
  std::uint64_t links_off_for = 0;
};

struct ExportView {
  std::optional<Draft> draft;
  bool active = false;  // an export is under way
  Choices choices;
  std::optional<app::Failure> own_failure;  // the saving step's failure, until Back or Close
  browser::Previews previews;               // the preview's picture, asked of the thumbnail worker
  void show(DeskFrame& desk);
};

}  // namespace vornet::ui::sheet_export
