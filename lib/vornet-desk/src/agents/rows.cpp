// Texts of agent activities, the "Recent" list with ages, and the status dot.
#include <vornet-desk/agents/parts.hpp>
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::agents::rows {

std::string activity_text(gui::Context& ctx, const AgentActivity& a, bool done) {
  using K = AgentActivity::Kind;
  switch (a.kind) {
    case K::Open: return message(ctx, msg::Named{done ? "ui-agents-did-open" : "ui-agents-doing-open", 0, a.name, {}});
    case K::Show: return message(ctx, msg::Plain{done ? "ui-agents-did-show" : "ui-agents-doing-show"});
    case K::View: return message(ctx, msg::Plain{done ? "ui-agents-did-view" : "ui-agents-doing-view"});
    case K::Measure: return message(ctx, msg::Plain{done ? "ui-agents-did-measure" : "ui-agents-doing-measure"});
    case K::Find:
      return done ? message(ctx, msg::Named{"ui-agents-did-find", a.count, {}, {}})
                  : message(ctx, msg::Plain{"ui-agents-doing-find"});
    case K::Look: return message(ctx, msg::Plain{done ? "ui-agents-did-look" : "ui-agents-doing-look"});
    case K::Export:
      return message(ctx, msg::Named{done ? "ui-agents-did-export" : "ui-agents-doing-export", a.count, a.name, {}});
    case K::Light: return message(ctx, msg::Plain{done ? "ui-agents-did-light" : "ui-agents-doing-light"});
    case K::Render: return message(ctx, msg::Plain{done ? "ui-agents-did-render" : "ui-agents-doing-render"});
  }
  return {};
}

std::string age_text(gui::Context& ctx, double seconds) {
  const double minutes = std::floor(std::max(0.0, seconds) / 60);
  return message(ctx, msg::Count{"ui-agents-minutes-ago", std::uint64_t(minutes)});
}

void recent(gui::Ui& ui, const AgentPresence& presence) {
  gui::Context& ctx = ui.ctx();
  const Palette& p = Palette::of(ui);
  gui::label(ui, message(ctx, msg::Plain{"ui-agents-recent"}), p.muted_text, gui::FontId{12});
  const double now = presence.now;
  ui.spacing().item_spacing.y = 8;
  for (const auto& done : presence.recent) {
    const std::string age = age_text(ctx, now - done.finished);
    const std::string text = activity_text(ctx, done, true);
    const float h = ctx.fonts().row_height(gui::FontId{14});
    const gui::Rect row = ui.allocate_space({ui.available_width(), h});
    const gui::Rect age_rect = ui.painter().text({row.max.x, row.center().y}, gui::Align2::RightCenter, age,
                                                 gui::FontId{12}, p.muted_text);
    kit::paint_line(ui.painter(), {row.min.x, row.center().y}, text, gui::FontId{14}, p.text,
                    std::max(1.0f, age_rect.min.x - row.min.x - 8));
  }
}

void dot(gui::Ui& ui) {
  const gui::Rect r = ui.allocate_space({8, 8});
  const Palette& p = Palette::of(ui);
  ui.painter().circle(r.center(), 3.5f, p.amber, gui::Stroke{1, p.amber_strong});
}

}  // namespace vornet::ui::agents::rows
