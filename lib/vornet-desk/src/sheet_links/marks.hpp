#pragma once
// Shared within the marks layer: the shown sheet, the hit test, the screen
// rectangles of marks, headings of elements and rows, and mark painting.
#include <vornet-desk/element_info/panel.hpp>
#include <vornet-desk/sheet/parts.hpp>
#include <vornet-widgets/icons.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornet-app/sheet_data.hpp"

namespace vornet::ui::sheet_links {

struct ShownSheet {
  SheetKey key;
  app::sheet_data::Shared data;  // links present
};
// The shown sheet with its link table, when one is shown.
std::optional<ShownSheet> shown(const Application& app);

// Without white space at either end.
std::string trimmed(std::string_view s);

const app::reader::Row* row_at(const Application& app, std::uint64_t entry);
std::string row_text(gui::Context& ctx, const Application& app, std::uint64_t entry);

gui::Rect screen_bounds(const sheet::Placement& at, const view::sheet::links::SheetLinks& sl, const Item& item);
std::optional<std::size_t> hit(const view::sheet::links::SheetLinks& sl, const std::vector<Item>& items,
                               const sheet::Placement& at, gui::Vec2 q);

std::string element_title(gui::Context& ctx, const std::optional<std::string>& name, const std::optional<std::string>& type);
// The heading input of a published element's record: its "Library Part Name"
// and "Type" (the record carries no name or type text); all absent without one.
element_info::HeadingInput published_input(const view::sheet::elements::PublishedElement* p);
element_info::Heading published_heading(gui::Context& ctx, const view::sheet::elements::PublishedElement* p);
std::pair<std::string, std::string> entry_heading(gui::Context& ctx, const view::sheet::elements::SheetElements* el,
                                                  const app::schedule_rows::RowEntry& entry);
std::optional<std::string> row_part(gui::Context& ctx, const view::sheet::elements::SheetElements* el,
                                    const std::vector<app::schedule_rows::RowEntry>& entries);

// Painting one mark (rest 0, highlighted 1, focused 2).
enum class MarkState : std::uint8_t { Rest = 0, Highlighted = 1, Focused = 2 };
gui::Color32 paper_tint(gui::Color32 colour, std::uint8_t opacity);
void paint_mark(const gui::Painter& painter, const sheet::Placement& at, const view::sheet::links::SheetLinks& sl,
                const Item& item, MarkState state);

// The header row of the floating cards: icon, title, subtitle and a close
// button; true when the close button was clicked.
bool card_header(gui::Ui& ui, Icon icon, std::string_view title, std::string_view subtitle, gui::FontId title_font = {14, gui::FontFamily::Semibold});
// A full-width 1-point divider line.
void card_separator(gui::Ui& ui);

// The destination sheet's preview drawn into `box`, with the destination row
// added to the previews wanted this frame; the picture's rectangle once shown.
std::optional<gui::Rect> link_preview(DeskFrame& desk, browser::Previews* previews, gui::Ui& ui, gui::Rect box,
                                      std::uint64_t row);

// The schedule row list's content: the header and one (title, subtitle) per
// entry; `pending` is the entry to bring into view.
struct RowList {
  std::string title, subtitle;
  std::vector<std::pair<std::string, std::string>> rows;
  std::optional<std::size_t> pending;
};
// The widget id of one entry's row in the card `card`.
gui::Id row_list_entry_id(gui::Id card, std::size_t entry);
// Header, separator and the scrolling rows, at most max(max_height - 80, 44)
// points of rows; the chosen entry with whether its row had keyboard focus.
std::optional<std::pair<std::size_t, bool>> row_list(gui::Ui& ui, gui::Id card, const RowList& list, float max_height,
                                                     bool& closed);

}  // namespace vornet::ui::sheet_links
