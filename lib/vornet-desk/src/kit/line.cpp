#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/tooltip.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace vornet::ui::kit {

Line line_label(gui::Ui& ui, std::string_view text, gui::FontId font, gui::Color32 color, float width, float height,
                float full_value) {
  gui::LayoutJob job;
  job.text = std::string(text);
  job.font = font;
  job.color = color;
  job.wrap_width = std::max(1.0f, width);
  job.max_rows = 1;
  job.break_anywhere = true;
  auto g = ui.ctx().fonts().layout(job);
  gui::Response r = ui.allocate({std::max(0.0f, width), height}, gui::Sense::hover());
  ui.describe(r, gui::AccessInfo{gui::Role::Label, std::string(text)});
  ui.painter().galley({r.rect.min.x, r.rect.center().y - g->size.y / 2}, g);
  if (g->elided && full_value > 0) tooltip::kestrin_full_value(r, text, full_value);
  return {r, g->elided};
}

void gap(gui::Ui& ui, float gap) {
  float extra = std::max(0.0f, gap - ui.style().spacing.item_spacing.y);
  extra = std::round(extra * 32) / 32;
  if (extra > 0) ui.add_space(extra);
}

}  // namespace vornet::ui::kit
