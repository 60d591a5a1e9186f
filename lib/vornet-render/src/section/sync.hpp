#pragma once
// The section's main-side systems, run each frame in the presentation chain:
// which surfaces the cut crosses and which material each draws with, the
// winding count texture's memory, the cap fill's values and the sky volume.
#include <array>
#include <optional>
#include <set>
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

// Whether a scene mesh is shiny enough that a hidden sky must dim what it
// reflects: see-through, smooth, or metallic (roughness and metallic derived
// as the appearance derives them). Zone elements never are.
bool reflective(const ModelScene& scene, const SceneMesh& mesh);

// The daylight tint of glass reflections at a sun elevation in degrees:
// white from 25 degrees up, warm near the horizon, the night tint from -8 down.
std::array<float, 3> daylight(float elevation);

// Elements with geometry on both sides of the plane: regional sources are
// judged by their own world bounds, cached in `members` across passes.
std::set<vornet::model::ModelId> reaching_elements(const MainState& main, CountMembers& members, const std::array<float, 4>& plane);

inline constexpr const char* kCountSkipped = "Cut fill count skips a packed source mesh the memory budget refused";

// Every frame: the cached section materials follow glazing enhancement,
// daylight, the mirror and the unlit switch. When the cut, the hidden groups,
// zone visibility, the sky grid or the surfaces changed: each surface is
// drawn plain, hidden or with a section material, and the cut's count
// membership (whole surfaces, or the crossing sources of regional batches)
// is brought up to date.
void sync(MainState& main, const ModelBridge& bridge);
// Removes every count copy and returns its memory.
void clear_members(CountMembers& members, MeshAssets& meshes);
// The count texture's reservation and lifetime.
void sync_count(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);
// The cap fill's values and visibility.
void sync_fill(MainState& main, const ModelBridge& bridge);
// The sky visibility grid as a volume texture.
void sync_sky(MainState& main, const ModelBridge& bridge);
// Adds the section's state to the status object.
void record_status(const MainState& main, ModelReport& report);

}  // namespace vornet::render::model::section
