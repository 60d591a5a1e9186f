/*
 * Draws named boxes that stand in for content, either in the flow of a layout or at a fixed
 * rectangle with a Ui of their own.
 */
#include <vornet-desk/kit/placeholder.hpp>

#include <vornet-widgets/style.hpp>

namespace vornet::ui::kit {

namespace {
void paint(const gui::Painter& painter, gui::Rect rect, std::string_view name, const Palette& p) {
  painter.rect(rect, gui::Rounding::same(6), p.field, gui::Stroke{1, p.divider});
  painter.text(rect.center(), gui::Align2::CenterCenter, name, gui::FontId{12}, p.muted_text);
}
}  // namespace

gui::Response placeholder(gui::Ui& ui, std::string_view name, gui::Vec2 size) {
  // A width of zero or less takes what the layout has left, and a height of zero or less becomes
  // 32.
  if (size.x <= 0) size.x = ui.available_width();
  if (size.y <= 0) size.y = 32;
  gui::Response r = ui.allocate_with_id(ui.make_id(name), size, gui::Sense::hover());
  paint(ui.painter(), r.rect, name, Palette::of(ui));
  ui.describe(r, gui::AccessInfo{gui::Role::Label, std::string(name)});
  return r;
}

void placeholder_at(gui::Context& ctx, gui::Rect rect, std::string_view name) {
  gui::Ui ui(ctx, gui::LayerId{gui::Order::Background, gui::Id::from("content")}, gui::Id::from(name), rect, rect,
             ctx.style());
  placeholder(ui, name, rect.size());
}

}  // namespace vornet::ui::kit
