/*
 * Lays out and places text by hand where exact widths and heights matter. The single-line
 * functions share one_line, which cuts with an ellipsis, and report whether text was cut.
 */
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/tooltip.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace vornet::ui::kit {

namespace line_detail {

// One line of `text` cut with an ellipsis to `width`.
std::shared_ptr<const gui::Galley> one_line(gui::Context& ctx, std::string_view text, gui::FontId font,
                                            gui::Color32 color, float width) {
  gui::LayoutJob job;
  job.text = std::string(text);
  job.font = font;
  job.color = color;
  job.wrap_width = std::max(1.0f, width);
  job.max_rows = 1;
  job.break_anywhere = true;
  return ctx.fonts().layout(job);
}

}  // namespace line_detail

// Takes exactly the given width and height, even for short text, and centres the line vertically.
// The accessible label keeps the full text when the visible one is cut.
Line line_label(gui::Ui& ui, std::string_view text, gui::FontId font, gui::Color32 color, float width, float height,
                float full_value) {
  auto g = line_detail::one_line(ui.ctx(), text, font, color, width);
  gui::Response r = ui.allocate({std::max(0.0f, width), height}, gui::Sense::hover());
  ui.describe(r, gui::AccessInfo{gui::Role::Label, std::string(text)});
  ui.painter().galley({r.rect.min.x, r.rect.center().y - g->size.y / 2}, g);
  // A full_value of zero or less turns the tooltip off.
  if (g->elided && full_value > 0) tooltip::kestrin_full_value(r, text, full_value);
  return {r, g->elided};
}

// Paints without allocating space or handling the pointer; the caller reserves the room.
bool paint_line(const gui::Painter& painter, gui::Vec2 left_centre, std::string_view text, gui::FontId font,
                gui::Color32 color, float width) {
  auto g = line_detail::one_line(painter.ctx(), text, font, color, width);
  painter.galley({left_centre.x, left_centre.y - g->size.y / 2}, g);
  return g->elided;
}

// Returns whether rows ran out and the height used, so the caller can place what follows.
std::pair<bool, float> paint_wrapped(const gui::Painter& painter, gui::Vec2 top_left, std::string_view text,
                                     gui::FontId font, gui::Color32 color, float width, std::uint32_t rows) {
  gui::LayoutJob job;
  job.text = std::string(text);
  job.font = font;
  job.color = color;
  job.wrap_width = std::max(1.0f, width);
  job.max_rows = rows;
  auto g = painter.ctx().fonts().layout(job);
  painter.galley(top_left, g);
  return {g->elided, g->size.y};
}

void gap(gui::Ui& ui, float gap) {
  // Counts the layout's own spacing as part of the gap: 12 wanted with a spacing of 8 adds 4.
  float extra = std::max(0.0f, gap - ui.style().spacing.item_spacing.y);
  // Rounds to whole 1/32 points.
  extra = std::round(extra * 32) / 32;
  if (extra > 0) ui.add_space(extra);
}

}  // namespace vornet::ui::kit
