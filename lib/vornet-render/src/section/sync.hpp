#pragma once
// The section's main-side systems, run each frame in the presentation chain:
// which surfaces the cut crosses and which material each draws with, the
// winding count texture's memory, the cap fill's values and the sky volume.
#include <array>
#include <optional>
#include <string>

#include "model/state.hpp"

namespace vornet::render::model::section {

enum class Side : std::uint8_t { Kept, Removed, Crossing };

// Where a world box lies against the plane. A box within (|s| + r + 1) x 2^-18
// of the plane, s the centre's signed distance and r the box's reach, counts
// as crossing.
Side placed_side(const std::array<float, 3>& min, const std::array<float, 3>& max, const std::array<float, 4>& plane);

// The world box of a mesh box placed by a 3 x 4 row-major transform.
std::pair<std::array<float, 3>, std::array<float, 3>> world_box(const std::array<float, 12>& rows, const std::array<float, 3>& min,
                                                                const std::array<float, 3>& max);

// A usable cut plane, or the refusal: non-finite values or a zero normal.
std::optional<std::array<float, 4>> usable_plane(const std::array<float, 4>& plane, std::string* refusal);

inline constexpr const char* kRefusedPlane = "Section cut requires a finite nonzero plane";
inline constexpr const char* kSkyGridTooLarge = "Sky visibility grid exceeds the device's volume texture limit";

// The sRGB fill colour as linear, and the rainbow ramp along the bounds'
// longest axis (ties to the earlier axis), centred on the bounds.
std::array<float, 4> fill_color(const SectionFill& fill);
std::array<float, 4> rainbow_ramp(const Aabb& bounds);

// Surfaces against the cut, their section materials and count membership.
void sync(MainState& main, const ModelBridge& bridge);
// The count texture's reservation and lifetime.
void sync_count(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);
// The cap fill's values and visibility.
void sync_fill(MainState& main, const ModelBridge& bridge);
// The sky visibility grid as a volume texture.
void sync_sky(MainState& main, const ModelBridge& bridge);
// Adds the section's state to the status object.
void record_status(const MainState& main, ModelReport& report);

}  // namespace vornet::render::model::section
