// Stand-ins until the 3D view's panels are built: the view draws one
// labelled placeholder, the rest draw nothing and take no keys.
#include <vornet-desk/kit/placeholder.hpp>
#include <vornet-desk/model/parts.hpp>

namespace vornet::ui::model {

void ModelParts::sync_sunlight_drafts() {}
void ModelParts::sunlight_live(gui::Rect) {}
void ModelParts::explore_overlays() {}
bool ModelParts::explore_escape() { return false; }
std::optional<gui::Rect> ModelParts::active_drawing() { return std::nullopt; }
void ModelParts::model_help(std::optional<gui::Rect>) {}
void ModelParts::close_model_help() { view.help_shown = false; }
bool ModelParts::light_panel_header(gui::Ui& ui) {
  kit::placeholder(ui, "Light panel header");
  return false;
}
void ModelParts::sunlight_controls(gui::Ui& ui, float) { kit::placeholder(ui, "Sunlight controls"); }
bool ModelParts::appearance_controls(gui::Ui& ui) {
  kit::placeholder(ui, "Appearance controls");
  return false;
}
void ModelParts::drawing_controls(gui::Ui& ui) { kit::placeholder(ui, "Drawing controls"); }
void ModelParts::model_help_button(gui::Ui&) {}


}  // namespace vornet::ui::model
