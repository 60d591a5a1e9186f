#pragma once
// The 2D view's panels as the desk calls them: the plan canvas and its keys
// and pointer navigation, the plan controls, the measuring panel, the marks'
// popups and cards, and the Escape handlers that report whether they took the
// key. `MeasureView` and `LinkView` are held by the desk for the whole run.
#include <vornet-desk/frame.hpp>

#include <optional>
#include <string>

namespace vornet::ui {

namespace measure {
struct MeasureView {
  bool custom_focused = false;  // the custom scale field has keyboard focus
  std::string custom_text;
};
struct Tool {
  MeasureView& view;
  DeskFrame& desk;
  bool escape();
  bool custom_scale_escape();
};
}  // namespace measure

namespace sheet_links {
struct LinkView {
  bool popup_open = false;
};
struct Marks {
  LinkView& view;
  DeskFrame& desk;
  void link_popup();
  void sheet_element_info();
  void sheet_zone_info();
  bool link_popup_escape();
  bool element_info_escape();
  bool zone_info_escape();
  bool link_escape();
};
}  // namespace sheet_links

namespace canvas {
struct SheetParts {
  measure::MeasureView& measure;
  sheet_links::LinkView& links;
  DeskFrame& desk;

  void canvas(gui::Ui& ui);  // stores its response in desk.layout.content_response
  void canvas_keys(const gui::Response& canvas);
  void navigate(const gui::Response& canvas);
  void plan_controls(gui::Ui& ui);
  bool measure_panel();  // true when the measuring shortcuts were asked for
};
}  // namespace canvas

}  // namespace vornet::ui
