#pragma once
// The command arms of `Control::execute`, grouped as the operations are:
// queries (list, view_set), commands (activate, navigate) and render options
// (lighting, render_options).
#include <optional>

#include <nlohmann/json.hpp>

#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/host.hpp"
#include "vornet-app/application.hpp"
#include "vornet-app/element_search.hpp"
#include "vornet-control/request.hpp"
#include "vornet-control/reply.hpp"
#include "vornet-control/view.hpp"
#include "vornet-control/writer.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::control::exec::arms {

// An arm's failure text, for any expected type.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The catalogue row of entry `index` of the open project, if any.
const app::reader::Row* row_at(const application::Application& app, std::uint64_t index);

// Why entry `index` of the open project is not one of kind `wanted`: it is
// beyond the entries, or of another kind; nothing when it is one. The text
// names the entries there are, so the caller can choose again.
std::optional<std::string> entry_mismatch(const application::Application& app, std::uint64_t index,
                                          app::reader::Row::Kind wanted);

// What the viewer shows now, as a refusal names it: "Home is shown", "the 3D
// model (entry 2) is shown", "sheet 0 is shown".
std::string shown_now(const application::Application& app);

// Why a command that acts on the shown 3D model found none, and what to do:
// what is shown instead and which entries are the project's models, as
// ": sheet 0 is shown; activate_entry the 3D model first (entry 1)".
std::string no_model_shown(const application::Application& app);

// Which member of a model camera is out of the range the 3D view takes, and
// that range: "yaw -3.053 must be within 0..6.2831855 radians ...".
std::string camera_out_of_range(std::array<float, 2> angles, std::array<float, 3> target, float zoom,
                                std::optional<float> distance, std::optional<float> diagonal_fov);

// Why a page offset is refused: ": offset 9 is past the 4 entries; offsets
// run 0 to 4", `what` naming the list.
std::string past_the_end(std::uint64_t offset, std::uint64_t total, std::string_view what);

// An agent's export still being written when `opened` is opened: it is
// stopped, and what became of it is what the open's reply carries.
std::optional<nlohmann::json> cancel_export(Control& control, const std::string& opened);

// Which of an environment's values is out of range: ": sun [400, 10] must be
// azimuth 0..360 and altitude -90..90 degrees".
std::string environment_out_of_range(const view::Environment& env);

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

// The environment and sunlight changes without their operation record, for
// the arms that apply them as part of a larger change. `sunlight_action`
// checks every input; `apply_sunlight` dispatches and answers the sun
// computation's failure, when the change was made but no sun was computed.
std::expected<void, std::string> apply_environment(const Command& command, Host& host);
std::expected<application::sunlight::Action, std::string> sunlight_action(const Command& command, const Host& host);
std::optional<std::string> apply_sunlight(const application::sunlight::Action& action, Host& host);

// Viewpoints (viewpoint.cpp) and the window's content viewport (actions.cpp).
Outcome viewpoint(Control& control, const Command& command, Host& host);
Outcome viewpoint_set(Control& control, const Command& command, Host& host);
Outcome viewport(Control& control, const Command& command, Host& host);
std::expected<app::element_search::Grouping, std::string> grouping(const GroupBy* group_by,
                                                                   const std::string* group_property);

// Measuring (measurements.cpp).
Outcome measurements(const Command& command, const Host& host);
Outcome measure(Control& control, const Command& command, Host& host);

// Sheet links, zones, labels and rows (sheet_links.cpp).
Outcome sheet_links(const Command& command, Host& host);
Outcome sheet_zones(const Command& command, Host& host);
Outcome sheet_labels(const Command& command, Host& host);
Outcome sheet_rows(const Command& command, Host& host);
Outcome open_sheet_link(Control& control, const Command& command, Host& host);
Outcome activate_sheet_link(Control& control, const Command& command, Host& host);
Outcome activate_sheet_label(Control& control, const Command& command, Host& host);
Outcome activate_sheet_row(Control& control, const Command& command, Host& host);
// Unless `occurrence` is the sheet shown now in session `session`, the refusal.
std::expected<void, std::string> active_sheet(const application::Application& app, std::uint64_t session,
                                              std::uint64_t occurrence);

// Drawings over the model (drawings.cpp), cut-outs (cutout.cpp), exports (exports.cpp).
Outcome drawings(const Command& command, const Host& host);
Outcome drawing(Control& control, const Command& command, Host& host);
Outcome cutout(Control& control, const Command& command, Host& host);
Outcome export_sheets(Control& control, const Command& command, Host& host);

// Elements, project identity and link models (elements.cpp).
Outcome find_elements(const Command& command, Host& host);
Outcome summarize_elements(const Command& command, Host& host);
Outcome element(const Command& command, Host& host);
Outcome project_info(const Command& command, const Host& host);
Outcome link_models(const Command& command, Host& host);
Outcome show_link_in_3d(Control& control, const Command& command, Host& host);
Outcome show_element_in_3d(Control& control, const Command& command, Host& host);

// The shown sheet's canvas (its image size, the content viewport in points and
// the interface scale), while a sheet is shown.
std::optional<view::sheet::ViewMetrics> sheet_canvas(const Host& host);
// Hands the application the shown sheet's canvas when it changed, as the sheet
// panel of a window does each frame.
void keep_canvas(const Host& host);

}  // namespace vornet::control::exec::arms
