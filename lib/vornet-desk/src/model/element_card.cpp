// The element information card in the 3D view, for the inspected element.
#include <vornet-desk/element_info/panel.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/containers.hpp>

namespace vornet::ui::model {

// Floats a card with the inspected element's heading and information in the viewport's top right
// corner, then acts on what the user chose in it. The heading and the panel are filled from the
// inspection state on each call; show_panel hands back at most one choice, which closes the card,
// clears the inspection or leaves a link for the file action service.
void ModelParts::model_element_info() {
  if (!view.viewport_rect) return;
  const gui::Rect v = *view.viewport_rect;
  const auto& inspection = desk.app.state().element_tools.inspection;
  element_info::HeadingInput input;
  // The variant may hold an Element whose pointer is empty, so both are tested; otherwise the
  // heading is made from an empty input.
  if (const auto* e = std::get_if<app::inspection::Element>(&inspection.information); e && *e)
    input = element_info::heading_input(**e);
  element_info::Heading heading = element_info::heading(desk.ctx, input);
  element_info::Panel panel;
  panel.title = heading.title;
  panel.subtitle = heading.subtitle;
  if (inspection.highlight) panel.technical = inspection.highlight->to_string();
  panel.information = &inspection.information;

  float top = 24;
  // A compass in the right half near the top would lie under the card, so the card starts 16 below
  // it: a compass ending 100 below the viewport's top gives 116 instead of 24.
  if (view.compass_rect && view.compass_rect->center().x > v.center().x && view.compass_rect->min.y <= v.min.y + 24)
    top = std::max(view.compass_rect->max.y + 16 - v.min.y, 24.0f);
  const float max_height = v.height() - top - 24 - 56;
  std::optional<element_info::PanelChoice> choice;
  gui::Response r = floating::Floating::make(gui::Id::from("model-element-info"), {v.max.x - 424, v.min.y + top})
                        .constrain_to(v.shrink(8))
                        .show(desk.ctx, [&](gui::Ui& ui) {
                          choice = element_info::show_panel(ui, gui::Id::from("element-card"), panel, max_height);
                        });
  desk.layout.occluders.push_back(r.rect);
  if (!choice) return;
  namespace c = element_info::choice;
  if (std::holds_alternative<c::Close>(*choice)) dismiss_model_panel(false);
  else if (std::holds_alternative<c::ClearInspection>(*choice)) desk.dispatch(app::application::command::ClearInspection{});
  else if (const auto* link = std::get_if<c::OpenLink>(&*choice))
    desk.services.file_action = file_action::OpenWebLink{link->address};
}

}  // namespace vornet::ui::model
