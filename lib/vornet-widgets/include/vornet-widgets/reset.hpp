#pragma once
// The reset-to-default button at the end of a settings row: disabled while
// the value equals its default, a click writes the default.
#include <vornet-widgets/button.hpp>

#include <cmath>
#include <type_traits>

namespace vornet::ui::preference_controls {

template <class T> bool differs(const T& value, const T& def) { return !(value == def); }
inline bool differs(const float& value, const float& def) { return std::isnan(value) || value != def; }

inline std::string field_name(gui::Context& ctx, const MessageId& label) { return message(ctx, label); }
inline std::string field_name(gui::Context&, const std::string& label) { return label; }

gui::Response reset_button(gui::Ui& ui, bool enabled, const std::string& tip);

template <class T, class L> gui::Response reset(gui::Ui& ui, T& value, const T& def, const L& label) {
  std::string tip = message(ui.ctx(), msg::Text{"ui-reset-field", field_name(ui.ctx(), label)});
  gui::Response r = reset_button(ui, differs(value, def), tip);
  if (r.clicked) value = def;
  return r;
}

}  // namespace vornet::ui::preference_controls
