// Stand-ins until the 3D view's remaining panels are built.
#include <vornet-desk/model/parts.hpp>

namespace vornet::ui::model {

void ModelParts::sunlight_live(gui::Rect) {}

}  // namespace vornet::ui::model
