// Stand-ins until the 2D view's panels are built: the canvas is one labelled
// placeholder that still reports its response, so focus and keys reach it.
#include <vornet-desk/kit/placeholder.hpp>
#include <vornet-desk/sheet/parts.hpp>

namespace vornet::ui {

namespace measure {
bool Tool::escape() { return false; }
bool Tool::custom_scale_escape() {
  if (!view.custom_focused) return false;
  view.custom_focused = false;
  view.custom_text.clear();
  return true;
}
}  // namespace measure

namespace sheet_links {
void Marks::link_popup() {}
void Marks::sheet_element_info() {}
void Marks::sheet_zone_info() {}
bool Marks::link_popup_escape() { return false; }
bool Marks::element_info_escape() { return false; }
bool Marks::zone_info_escape() { return false; }
bool Marks::link_escape() { return false; }
}  // namespace sheet_links

namespace canvas {
void SheetParts::canvas(gui::Ui& ui) {
  gui::Rect area = desk.content_area;
  gui::Response r = ui.interact(area, gui::Id::from("sheet-canvas"), gui::Sense::click_and_drag());
  kit::placeholder_at(desk.ctx, area, "Sheet canvas");
  desk.layout.content_response = r;
}
void SheetParts::canvas_keys(const gui::Response&) {}
void SheetParts::navigate(const gui::Response&) {}
void SheetParts::plan_controls(gui::Ui& ui) { kit::placeholder(ui, "Plan controls", {160, 32}); }
bool SheetParts::measure_panel() { return false; }
}  // namespace canvas

}  // namespace vornet::ui
