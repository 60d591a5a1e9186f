#pragma once
// Shared within the marks layer: the shown sheet, the hit test, the screen
// rectangles of marks, headings of elements and rows, and mark painting.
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

}  // namespace vornet::ui::sheet_links
