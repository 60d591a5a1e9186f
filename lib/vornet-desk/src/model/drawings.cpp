// The drawings panel: the placeable drawings of the shown model (plans
// first, repeated names numbered), the shown drawing's Cut and Clear, and the
// zone volumes switch.
#include <vornet-desk/model/drawings.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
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

}  // namespace vornet::ui::model
