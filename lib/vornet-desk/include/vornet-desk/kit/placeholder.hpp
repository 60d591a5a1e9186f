#pragma once
// The stand-in a panel draws until it is built: one labelled box, so the
// screen and the accessibility tree show where the panel will be.
#include <gui/ui.hpp>

#include <string_view>

namespace vornet::ui::kit {

// A labelled box filling `size` (0: the available width, 32 high).
gui::Response placeholder(gui::Ui& ui, std::string_view name, gui::Vec2 size = {0, 0});
// The same box over a rectangle of the screen, on the content layer.
void placeholder_at(gui::Context& ctx, gui::Rect rect, std::string_view name);

}  // namespace vornet::ui::kit
