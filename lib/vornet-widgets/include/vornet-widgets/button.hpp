/*
 * Declares the basic controls that the other control headers build on. pointer_of reduces a
 * gui::Response to one of three pointer states, the type that ButtonState and RowState carry into
 * the paint functions. What the user did comes back as a gui::Response, while the edited value
 * stays in the caller's own variable, reached by reference or pointer.
 */
#pragma once
// Buttons, list rows, check boxes, text fields and menu rows.
#include <vornet-widgets/icons.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <optional>
#include <string>

namespace vornet::ui {

namespace form_controls {

enum class ButtonTone : std::uint8_t { Primary = 0, Secondary = 1, Quiet = 2 };
enum class Pointer : std::uint8_t { Idle = 0, Hovered = 1, Pressed = 2 };

Pointer pointer_of(const gui::Response& r);

namespace button {

struct ButtonState {
  bool enabled = true;
  bool selected = false;
  Pointer pointer = Pointer::Idle;
};

struct ButtonLook {
  float stroke_width = 0;
  gui::Color32 stroke, fill, text;
};

// Gets no gui::Ui, so it only works out the colours and stroke width; drawing with them is left to
// the caller.
ButtonLook paint(const Palette& p, ButtonTone tone, ButtonState state, bool plain);

struct Button {
  std::string label;
  std::optional<gui::Id> id;
  float min_width = 0;
  bool icon_only = false;
  bool danger = false;
  bool truncate = false;
  ButtonTone tone = ButtonTone::Secondary;
  // Unset is distinct from false here, a difference that the plain bool in ButtonState can't
  // carry.
  std::optional<bool> selected;
  Icon icon = Icon::None;
  gui::Response ui(gui::Ui& ui) const;
};

}  // namespace button

namespace list_row {
struct RowState {
  bool selected = false;
  bool focused = false;
  Pointer pointer = Pointer::Idle;
};
void paint(gui::Ui& ui, gui::Rect rect, RowState state);
}  // namespace list_row

namespace checkbox {
gui::Response checkbox_text(gui::Ui& ui, bool& checked, std::string_view text);
// The box alone, for rows whose label sits elsewhere: `name` is what it
// reports for accessibility.
gui::Response checkbox_named(gui::Ui& ui, bool& checked, std::string_view name);
}

namespace text {
struct TextField {
  std::optional<std::string> hint;
  // Borrowed from the caller, who must set it and keep the string alive through show.
  std::string* text = nullptr;
  std::optional<gui::Id> id;
  std::size_t char_limit = 32768;
  bool invalid = false;
  gui::Response show(gui::Ui& ui, float width) const;
};
}  // namespace text

}  // namespace form_controls

namespace menu {
struct RowOptions {
  // A view, not a copy: the characters must outlive the row_text call.
  std::string_view trailing;
  float width = 256;
  Icon icon = Icon::None;
  bool enabled = true;
  bool checked = false;
};
gui::Response row_text(gui::Ui& ui, std::string_view text, const RowOptions& options, bool highlighted);
}  // namespace menu

}  // namespace vornet::ui
