#pragma once
// The content browser as the desk calls it: its list and its divider.
#include <vornet-desk/frame.hpp>

namespace vornet::ui::browser {

struct BrowserView {
  float scroll = 0;
};

struct BrowserParts {
  BrowserView& view;
  DeskFrame& desk;

  void index(gui::Ui& ui, float min_width);
  // The draggable edge at `edge_x` between the browser and the content.
  void divider(gui::Rect browser);
};

}  // namespace vornet::ui::browser
