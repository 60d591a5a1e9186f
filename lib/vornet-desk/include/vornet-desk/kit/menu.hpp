#pragma once
// Menu rows and the small menu popups that panels open from a button: the
// application menu's row look (shared with the split button and the compass
// and plan-control menus) and a popup in the menu frame attached to a widget.
#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

#include <functional>
#include <string_view>

namespace vornet::ui::menu {

inline constexpr float kRowWidth = 256;
inline constexpr float kPopupGap = 8;

// One row with a localised label (see `row_text` of the widget kit).
gui::Response row(gui::Ui& ui, const MessageId& label, const RowOptions& options, bool highlighted);

// The menu frame: window fill, window outline, popup shadow, radius 10, margin 4.
gui::Frame frame(const gui::Style& style);

// A popup in the menu frame attached to `anchor`: opens and closes when the
// anchor is clicked, closes when a row is chosen or a click lands outside.
struct Popup {
  gui::Id id;
  gui::Rect anchor;
  bool align_right = false;  // right edges aligned, else left edges
  float gap = kPopupGap;
  // Shows the popup while it is open; returns whether it was shown.
  bool show(gui::Ui& ui, const std::function<void(gui::Ui&)>& body) const;
};
Popup popup(const gui::Response& anchor, std::string_view id);

}  // namespace vornet::ui::menu
