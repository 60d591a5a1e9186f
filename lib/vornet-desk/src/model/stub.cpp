// Stand-ins until the 3D view's panels are built: the view draws one
// labelled placeholder, the rest draw nothing and take no keys.
#include <vornet-desk/kit/placeholder.hpp>
#include <vornet-desk/model/parts.hpp>

namespace vornet::ui::model {

void ModelParts::sunlight_live(gui::Rect) {}
void ModelParts::explore_overlays() {}
bool ModelParts::explore_escape() { return false; }
std::optional<gui::Rect> ModelParts::active_drawing() { return std::nullopt; }
void ModelParts::model_help(std::optional<gui::Rect>) {}
void ModelParts::close_model_help() { view.help_shown = false; }
void ModelParts::model_help_button(gui::Ui&) {}


}  // namespace vornet::ui::model
