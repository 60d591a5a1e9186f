#pragma once
// Pieces of the state snapshot that the command arms share.
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "vornet-app/application.hpp"

namespace vornet::control::exec {

struct Host;

// The model environment as agents read it (shadow table, sun direction).
nlohmann::json environment_snapshot(const app::application::Application& app);
// The four requested render options.
nlohmann::json render_options_requested(const app::application::Application& app);
// {"effective", "occlusion_culling", "requested"}: what is asked and what the
// renderer last reported it works with.
nlohmann::json render_options_snapshot(const Host& host);
// The content view area in physical pixels, each side rounded, within 0..16384.
std::array<std::uint32_t, 2> realized_viewport(const Host& host);

}  // namespace vornet::control::exec
