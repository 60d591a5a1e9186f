// The schedule row list: one 44-point row per element of the row, in a list
// that scrolls with the wheel and brings the pending or focused entry into view.
#include "sheet_links/marks.hpp"

#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/focus.hpp>

#include <algorithm>

namespace vornet::ui::sheet_links {

namespace rows_detail {
constexpr float kRowHeight = 44;

// The list's scroll position, kept by the toolkit under the list's id.
struct ListScroll {
  float offset = 0;
};

// The offset that shows [top, bottom) inside a view `height` high.
float reveal(float offset, float top, float bottom, float height) {
  if (top < offset) return top;
  if (bottom > offset + height) return bottom - height;
  return offset;
}

void paint_entry(gui::Ui& ui, const gui::Response& r, const std::pair<std::string, std::string>& row) {
  const Palette& p = Palette::of(ui);
  form_controls::list_row::paint(ui, r.rect, {false, focus::visible(r), form_controls::pointer_of(r)});
  const gui::Rect inner{{r.rect.min.x + 8, r.rect.min.y + 4}, {r.rect.max.x - 8, r.rect.max.y - 4}};
  const gui::Rect text{inner.min, {inner.max.x - 20 - 8, inner.max.y}};
  const gui::Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersect(inner));
  const gui::Painter words = painter.with_clip_rect(painter.clip_rect().intersect(text));
  if (!row.first.empty()) words.text(text.min, gui::Align2::LeftTop, row.first, gui::FontId{14}, p.text);
  if (!row.second.empty())
    words.text({text.min.x, text.max.y}, gui::Align2::LeftBottom, row.second, gui::FontId{12}, p.muted_text);
  icons::paint_sized(painter, Icon::ChevronRight, p.muted_text, inner.max.x - 20, r.rect.center().y - 10, 20);
}
}  // namespace rows_detail

gui::Id row_list_entry_id(gui::Id card, std::size_t entry) { return card.with("entry").with(std::uint64_t(entry)); }

std::optional<std::pair<std::size_t, bool>> row_list(gui::Ui& ui, gui::Id card, const RowList& list, float max_height,
                                                     bool& closed) {
  namespace rd = rows_detail;
  gui::Context& ctx = ui.ctx();
  ui.spacing().item_spacing = {8, 6};
  closed = card_header(ui, Icon::List, list.title, list.subtitle);
  card_separator(ui);
  const std::size_t n = list.rows.size();
  if (n == 0) return std::nullopt;

  const float pitch = rd::kRowHeight + ui.spacing().item_spacing.y;
  const float content = float(n) * pitch - ui.spacing().item_spacing.y;
  const float height = std::min(content, std::max(max_height - 80, rd::kRowHeight));
  const gui::Id list_id = card.with("list");
  rd::ListScroll& scroll = ctx.memory().get_or<rd::ListScroll>(list_id);
  const float before = scroll.offset;

  const gui::Rect outer = ui.allocate_space({ui.available_width(), height});
  if (ui.interact(outer, list_id, gui::Sense::hover()).contains_pointer && ctx.scroll_delta().y != 0) {
    scroll.offset -= ctx.scroll_delta().y;
    ctx.consume_scroll();
  }
  // The entry asked for, else the entry holding keyboard focus, comes into view.
  std::optional<std::size_t> shown = list.pending && *list.pending < n ? list.pending : std::nullopt;
  for (std::size_t i = 0; !shown && i < n; ++i)
    if (ctx.has_focus(row_list_entry_id(card, i))) shown = i;
  if (shown) scroll.offset = rd::reveal(scroll.offset, float(*shown) * pitch, float(*shown) * pitch + rd::kRowHeight, height);
  scroll.offset = std::clamp(scroll.offset, 0.0f, std::max(0.0f, content - height));
  if (scroll.offset != before) ctx.request_repaint("row list scrolled");

  std::optional<std::pair<std::size_t, bool>> chosen;
  gui::Ui rows = ui.child(gui::Rect::from_min_size({outer.min.x, outer.min.y - scroll.offset}, {outer.width(), content}),
                          gui::Layout::top_down());
  rows.set_clip_rect(ui.clip_rect().intersect(outer));
  for (std::size_t i = 0; i < n; ++i) {
    const auto& row = list.rows[i];
    gui::Response r = rows.allocate_with_id(row_list_entry_id(card, i), {rows.available_width(), rd::kRowHeight},
                                            gui::Sense::click_());
    std::string label = row.first;
    if (!row.second.empty()) label += (label.empty() ? "" : " · ") + row.second;
    rows.describe(r, gui::AccessInfo{gui::Role::Button, label});
    rd::paint_entry(rows, r, row);
    if (r.clicked) chosen = {i, r.has_focus};
  }
  if (content > height + 0.5f) {
    const float bar = ui.style().spacing.scroll_bar_width / 2;
    const float top = outer.min.y + scroll.offset / content * height;
    ui.painter().rect_filled({{outer.max.x - bar - 2, top}, {outer.max.x - 2, top + height / content * height}},
                             gui::Rounding::same(bar / 2), ui.visuals().widgets.inactive.fg_stroke.color.gamma_multiply(0.5f));
  }
  return chosen;
}

}  // namespace vornet::ui::sheet_links
