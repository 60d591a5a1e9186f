#pragma once
// Progress shown while work runs: an indeterminate spinner and a bar filled
// to a fraction. Both report themselves as progress indicators.
#include <gui/ui.hpp>

#include <string_view>

namespace vornet::ui::kit {

// A turning arc `size` points across; asks for the next frame.
gui::Response spinner(gui::Ui& ui, float size, std::string_view label);
// A bar as wide as the available width, filled to `fraction` (0..1).
gui::Response progress_bar(gui::Ui& ui, float fraction, std::string_view label);
// A spinner followed by one message in a row.
void pending(gui::Ui& ui, std::string_view text);

}  // namespace vornet::ui::kit
