#pragma once
// The viewer's tooltips: one per pass, for the resting pointer after the hover
// delay and for the keyboard-focused control, placed beside the widget
// inside the window, dismissed with Escape.
#include <vornet-widgets/focus.hpp>

#include <optional>

namespace vornet::ui::tooltip {

struct Trigger {
  bool hover = false, focus = false;
};

struct Owner {
  std::uint64_t pass = 0;
  std::optional<gui::Id> hovered_now, hovered_before, focus_owner;
  std::uint64_t focus_pass = 0;
  std::optional<gui::Id> suppressed;
  bool focus_dismissed = false;
  bool shown = false;
};

bool decide(Owner& record, std::uint64_t pass, bool hover, gui::Id id, bool escape);
// Where a tooltip of `size` goes beside `anchor` (already grown by 2) inside `safe`.
gui::Rect place(gui::Rect anchor, gui::Vec2 size, gui::Rect safe);
void anchored(gui::Context& ctx, gui::Id id, gui::Rect anchor, std::string_view text);
void offer(gui::Context& ctx, gui::Id id, gui::Rect anchor, std::string_view text, Trigger trigger);

// The extension operations on a response; each returns it unchanged.
const gui::Response& kestrin_tooltip(const gui::Response& r, std::string_view text);
const gui::Response& kestrin_disabled_tooltip(const gui::Response& r, std::string_view text);
const gui::Response& kestrin_full_value(const gui::Response& r, std::string_view text, float font_size);

}  // namespace vornet::ui::tooltip
