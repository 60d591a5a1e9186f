/*
 * Draws progress cues whose look follows from the arguments and the clock alone, with no state
 * kept between frames, and describes them for accessibility.
 */
#include <vornet-desk/kit/progress.hpp>

#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vornet::ui::kit {

gui::Response spinner(gui::Ui& ui, float size, std::string_view label) {
  gui::Response r = ui.allocate({size, size}, gui::Sense::hover());
  ui.describe(r, gui::AccessInfo{gui::Role::ProgressIndicator, std::string(label)});
  const double t = ui.ctx().time();
  // The angle wraps in double before it is narrowed to float, so a large clock value does not make
  // the motion coarse. At t = 1 the arc starts half a turn round.
  const float start = float(std::fmod(t * 1.5, 1.0) * 2 * std::numbers::pi);
  const float radius = size / 2 - 2;
  std::vector<gui::Vec2> points;
  for (int i = 0; i <= 24; ++i) {
    const float a = start + float(i) / 24 * float(std::numbers::pi) * 1.5f;
    points.push_back({r.rect.center().x + radius * std::cos(a), r.rect.center().y + radius * std::sin(a)});
  }
  ui.painter().line(std::move(points), gui::Stroke{2, Palette::of(ui).accent});
  // The arc moves only when a new frame is drawn, so each frame has to ask for the next.
  ui.ctx().request_repaint("spinner");
  return r;
}

gui::Response progress_bar(gui::Ui& ui, float fraction, std::string_view label) {
  gui::Response r = ui.allocate({ui.available_width(), 8}, gui::Sense::hover());
  // Infinity and NaN both count as 0, not as full. A fraction of 0.256 is described as 26%.
  const float f = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f);
  ui.describe(r, gui::AccessInfo{gui::Role::ProgressIndicator, std::string(label), std::to_string(int(std::round(f * 100))) + "%"});
  const Palette& p = Palette::of(ui);
  ui.painter().rect_filled(r.rect, gui::Rounding::same(4), p.divider);
  ui.painter().rect_filled({r.rect.min, {r.rect.min.x + r.rect.width() * f, r.rect.max.y}}, gui::Rounding::same(4),
                           p.accent);
  return r;
}

void pending(gui::Ui& ui, std::string_view text) {
  ui.horizontal([&](gui::Ui& row) {
    spinner(row, 16, text);
    gui::label(row, text);
  });
}

}  // namespace vornet::ui::kit
