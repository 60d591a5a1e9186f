#pragma once
// Rules over the settings that hold wherever a value comes from: joining an
// edit with changes stored meanwhile, the 3D quality preset the values amount
// to and its automatic choice for a graphics adapter, and derived quantities.
#include <optional>
#include <string_view>

#include "vornet-app/settings.hpp"

namespace vornet::app::settings {

// Derived, never stored.
enum class QualityPreset : std::uint8_t { Automatic, Best, Balanced, Faster, Fastest, Custom };

// Field by field: a value the edit changed from `base` wins, otherwise the
// current value stays; the result is bounded.
Settings merge_changes(const Settings& edited, const Settings& base, const Settings& current);
// The edit with the automatic-quality flag settled: changing one of the six 3D
// values while automatic is on switches to manual.
Settings after_quality_edit(const Settings& edited, const Settings& previous);
QualityPreset quality(const Settings& settings);
// The preset that suits an adapter: software and small embedded GPUs get lighter ones.
QualityPreset automatic_for_adapter(bool cpu, std::string_view adapter_name);
// Radians of view rotation per pointer pixel.
float mouse_look(const Settings& settings);
// "low" ... "extreme", and "off" for no shadows; anything else is unknown.
std::optional<std::optional<ShadowQuality>> shadow_quality_from_name(std::string_view name);

}  // namespace vornet::app::settings
