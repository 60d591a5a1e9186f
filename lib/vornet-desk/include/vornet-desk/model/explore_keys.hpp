#pragma once
// The explore key reference and the rows of key caps the explore hint card
// shows.
#include <vornet-desk/model/help.hpp>

#include <span>

#include "vornet-app/model_view.hpp"

namespace vornet::ui::model::explore_keys {

gui::Response cap(gui::Ui& ui, const KeyFace& face);
// Caps with their meanings side by side, in the caller's horizontal row.
void key_pairs(gui::Ui& ui, std::span<const Row> rows);
// The width `key_pairs` takes for `rows`.
float key_pairs_width(gui::Context& ctx, std::span<const Row> rows);
void key_tile(gui::Ui& ui, const Row& row);
void movement_keys(gui::Ui& ui, bool gravity_on);
void view_keys(gui::Ui& ui, const app::application::ExploreControls& controls);
void control_row(gui::Ui& ui, const Row& row, std::optional<std::string_view> note);
void control_columns(gui::Ui& ui, const app::application::ExploreControls& controls);
void mode_rule(gui::Ui& ui, const MessageId& id);

}  // namespace vornet::ui::model::explore_keys
