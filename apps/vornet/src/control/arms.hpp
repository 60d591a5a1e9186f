#pragma once
// The command arms of `Control::execute`, grouped as the operations are:
// queries (list, view_set), commands (activate, navigate) and render options
// (lighting, render_options).
#include <optional>

#include "control/control.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::control::arms {

// "Page limit must be 1..100" outside 1..100.
std::expected<void, std::string> page(std::uint64_t limit);

Outcome list(const Command& command, const Host& host);
Outcome view_set(Control& control, const Command& command, Host& host);
Outcome activate(Control& control, const Command& command, Host& host);
Outcome navigate(Control& control, const Command& command, Host& host);
Outcome lighting(Control& control, const Command& command, Host& host);
Outcome render_options(Control& control, const Command& command, Host& host);
Outcome appearance(const Command& command, const Host& host);
Outcome environment(Control& control, const Command& command, Host& host);
Outcome sunlight(Control& control, const Command& command, Host& host);

// The shown sheet's canvas (its image size, the content viewport in points and
// the interface scale), while a sheet is shown.
std::optional<view::sheet::ViewMetrics> sheet_canvas(const Host& host);
// Hands the application the shown sheet's canvas when it changed, as the sheet
// panel of a window does each frame.
void keep_canvas(const Host& host);

}  // namespace vornet::control::arms
