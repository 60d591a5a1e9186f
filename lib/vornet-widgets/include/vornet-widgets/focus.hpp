#pragma once
// Keyboard input mode: whether the latest decisive input came from the
// keyboard, decided once per pass; and the focus ring drawn only then.
#include <vornet-widgets/style.hpp>

namespace vornet::ui::focus {

struct InputMode {
  std::uint64_t pass = 0;
  bool keyboard = true;
};

bool keyboard_mode(gui::Context& ctx);
bool visible(const gui::Response& r);
// The ring: 2 wide in the accent colour, radius 6, covering 2..4 points
// outside `rect`.
void paint_ring(const gui::Painter& painter, gui::Rect rect);

}  // namespace vornet::ui::focus
