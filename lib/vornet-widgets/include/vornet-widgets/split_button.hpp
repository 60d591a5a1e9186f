#pragma once
// A button with a primary part and, with two or more alternatives, a chevron
// part that opens a menu of them.
#include <vornet-widgets/button.hpp>

#include <span>
#include <variant>

namespace vornet::ui::form_controls::split_button {

struct MenuItem {
  std::string label;
  bool checked = false;
};

struct SplitOutcome {
  enum class Kind : std::uint8_t { None, Primary, Item } kind = Kind::None;
  std::size_t index = 0;
  bool operator==(const SplitOutcome&) const = default;
};

struct SplitButton {
  MessageId label;
  MessageId menu_label;
  std::span<const MenuItem> items;
  gui::Id id;
  float min_width = 0;
  Icon icon = Icon::None;
  ButtonTone tone = ButtonTone::Secondary;
  bool enabled = true;
  SplitOutcome show(gui::Ui& ui) const;
};

}  // namespace vornet::ui::form_controls::split_button
