// The drawings panel: the placeable drawings of the shown model (plans
// first, repeated names numbered), the shown drawing's Cut and Clear, and the
// zone volumes switch.
#include <vornet-desk/model/drawing_style.hpp>
#include <vornet-desk/model/drawings.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/icons.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <map>

#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::model {

std::vector<drawing::Listed> drawing::listed(const std::vector<view::Choice>& choices) {
  std::vector<Listed> rows;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto& c = choices[i];
    if (!std::holds_alternative<view::WorldPlacement>(c.placement)) continue;
    rows.push_back({c.title.empty() ? c.name : c.title, c.name, i, c.is_plan()});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Listed& a, const Listed& b) { return a.plan && !b.plan; });
  // Alike rows are told apart by their position among the alike.
  std::map<std::pair<std::string, std::string>, std::size_t> seen, total;
  for (const auto& r : rows) ++total[{r.name, r.detail}];
  for (auto& r : rows)
    if (total[{r.name, r.detail}] > 1) r.detail += " " + std::to_string(++seen[{r.name, r.detail}]);
  return rows;
}

void ModelParts::drawing_controls(gui::Ui& ui) {
  namespace cmd = app::application::command;
  const auto& scene = desk.app.state().reader.shown_model();
  if (!scene) return;
  gui::Context& ctx = desk.ctx;
  const auto rows = drawing::listed(scene->choices);
  const auto& overlay = scene->overlay;
  std::optional<cmd::RequestDrawing> request;
  if (overlay) {
    ui.horizontal([&](gui::Ui& line) {
      form_controls::button::Button cut;
      cut.label = message(ctx, msg::Plain{"ui-cut"});
      cut.selected = overlay->cut;
      if (cut.ui(line).clicked) request = cmd::RequestDrawing{overlay->choice, std::uint8_t(overlay->cut ? 0 : 1)};
      form_controls::button::Button clear;
      clear.label = message(ctx, msg::Plain{"ui-clear"});
      if (clear.ui(line).clicked) request = cmd::RequestDrawing{overlay->choice, 2};
    });
  }
  if (overlay) {
    gui::separator(ui);
    gui::label(ui, message(ctx, msg::Plain{"ui-display"}), Palette::of(ui).muted_text,
               ui.style().font(gui::TextStyle::Small));
    drawing_style().display(ui);
    gui::separator(ui);
  }
  for (const auto& r : rows) {
    const bool shown = overlay && overlay->choice == r.choice;
    ui.push_id(gui::Id::from("drawing").with(std::uint64_t(r.choice)), [&](gui::Ui& row) {
      gui::Response resp = gui::selectable_label(row, row.make_id("row"), shown, r.name + " \u00b7 " + r.detail,
                                                 row.available_width());
      if (resp.clicked && !shown) request = cmd::RequestDrawing{r.choice, 0};
    });
  }
  if (rows.empty()) gui::label(ui, message(ctx, msg::Plain{"ui-drawing-placement-note"}), Palette::of(ui).muted_text);
  if (scene->zones && !scene->zones->ids.empty()) {
    bool zones = app::application::zones_shown(desk.app.state().model, *scene);
    if (form_controls::checkbox::checkbox_text(ui, zones, message(ctx, msg::Plain{"ui-show-zones"})).changed)
      desk.dispatch(cmd::SetZonesVisible{zones});
  }
  if (request) desk.dispatch(*request);
}

std::optional<gui::Rect> ModelParts::active_drawing() {
  const auto& scene = desk.app.state().reader.shown_model();
  if (!scene || !scene->overlay || !view.viewport_rect) return std::nullopt;
  const gui::Rect v = *view.viewport_rect;
  float base = v.max.y - 56;
  if (auto bar = desk.ctx.area_rect(gui::Id::from("floating-navigation"))) base = bar->min.y;
  const float centre = v.center().x, half = v.width() / 2;
  float free = half;
  if (const auto& c = view.compass_rect; c && base > c->min.y && c->max.y > v.center().y)
    free = centre < c->center().x ? c->min.x - centre - 16 : centre - c->max.x - 16;
  const float text_width = std::clamp(2 * std::min(free, half - 8) - 360, 48.0f, 260.0f);
  gui::Response r = floating::Floating::make(gui::Id::from("active-drawing-strip"), {centre, base - 8})
                        .pivot(gui::Align2::CenterBottom)
                        .constrain_to(v.shrink(8))
                        .show(desk.ctx, [&](gui::Ui& ui) { active_drawing_controls(ui, text_width); });
  desk.layout.occluders.push_back(r.rect);
  return r.rect;
}

void ModelParts::active_drawing_controls(gui::Ui& ui, float text_width) {
  namespace cmd = app::application::command;
  const auto& scene = desk.app.state().reader.shown_model();
  const auto& overlay = *scene->overlay;
  std::string name = message(desk.ctx, msg::Plain{"ui-drawing"}), detail;
  for (const auto& row : drawing::listed(scene->choices))
    if (row.choice == overlay.choice) {
      name = row.name;
      detail = row.detail;
    }
  const Palette& p = Palette::of(ui);
  std::optional<cmd::RequestDrawing> request;
  ui.horizontal([&](gui::Ui& row) {
    const gui::Vec2 at = row.cursor();
    icons::paint_sized(row.painter(), Icon::Document, p.text, at.x, at.y + 8, 20);
    row.add_space(26);
    row.with_layout(gui::Layout::top_down(), [&](gui::Ui& texts) {
      texts.set_width(text_width);
      texts.spacing().item_spacing.y = 0;
      gui::LayoutJob strong{name, gui::FontId{14, gui::FontFamily::Semibold}, p.text, text_width, 1};
      auto galley = texts.ctx().fonts().layout(strong);
      gui::Response title = texts.allocate(galley->size, gui::Sense::hover());
      texts.painter().galley(title.rect.min, galley, p.text);
      texts.describe(title, gui::AccessInfo{gui::Role::Label, name});
      if (galley->elided) tooltip::kestrin_full_value(title, name, 14);
      gui::LayoutJob small{detail, texts.style().font(gui::TextStyle::Small), p.muted_text, text_width, 1};
      auto detail_galley = texts.ctx().fonts().layout(small);
      gui::Rect d = texts.allocate_space(detail_galley->size);
      texts.painter().galley(d.min, detail_galley, p.muted_text);
    });
    gui::separator(row);
    bool cut = overlay.cut;
    if (form_controls::checkbox::checkbox_text(row, cut, message(desk.ctx, msg::Plain{"ui-cut"})).changed)
      request = cmd::RequestDrawing{overlay.choice, std::uint8_t(cut ? 1 : 0)};
    drawing_style().bar_transparency(row);
    form_controls::button::Button clear;
    clear.label = message(desk.ctx, msg::Plain{"ui-clear"});
    clear.id = row.make_id("strip-clear");
    if (clear.ui(row).clicked) request = cmd::RequestDrawing{overlay.choice, 2};
  });
  if (request) desk.dispatch(*request);
}

}  // namespace vornet::ui::model
