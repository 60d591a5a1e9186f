#pragma once
// The section material: a surface's standard material extended by the cut
// plane, its atlas region, the zone-fill and glazing variants, daylight, the
// planar mirror and the sky visibility volume. Surfaces the cut crosses, and
// surfaces needing one of those treatments, draw with one; all others keep
// their plain standard material.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vornet-content/preparation_budget.hpp"
#include "vornet-render/assets.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/scene.hpp"

namespace vornet::render::model {

// A rectangle of the atlas in base-level texels, the mip levels it may use
// (at least 1) and its sampling bits: 1 swap red and blue, 2 ignore alpha.
struct AtlasRegion {
  std::array<std::uint32_t, 4> rect{};
  std::uint32_t levels = 1;
  std::uint32_t sampling = 0;
  friend bool operator==(const AtlasRegion&, const AtlasRegion&) = default;
};

// What selects a program variant; everything else is data.
struct SectionKey {
  bool region = false;
  bool zone_fill = false;
  bool glazing = false;
  friend bool operator==(const SectionKey&, const SectionKey&) = default;
};

// The per-material GPU record, 112 bytes in std140 layout.
struct SectionData {
  float plane[4];
  std::uint32_t rect[4];
  std::uint32_t levels;
  std::uint32_t sampling;
  std::uint32_t enhanced;
  std::uint32_t pad0;
  float daylight[3];
  float pad1;
  float mirror_plane[4];
  float sky_origin[4];
  float sky_size[4];
};
static_assert(sizeof(SectionData) == 112);

struct SectionMaterial {
  MaterialId source = 0;  // the standard material it extends
  std::array<float, 4> plane{0, 0, 0, 1};
  std::optional<AtlasRegion> region;
  bool zone_fill = false;
  bool glazing = false;
  bool enhanced = false;
  ImageId atlas = 0;
  std::array<float, 3> daylight{};
  std::array<float, 4> mirror_plane{};
  bool mirror = false;  // the planar reflection's image is bound
  bool unlit = false;   // its source's own flag, or the unlit inspection switch
  std::array<float, 4> sky_origin{};
  std::array<float, 4> sky_size{};
  ImageId sky = 0;

  [[nodiscard]] SectionKey key() const { return {region.has_value(), zone_fill, glazing}; }
  [[nodiscard]] SectionData data() const;
  // The program variant's definitions, in their fixed order.
  [[nodiscard]] std::vector<const char*> definitions() const;
};
using SectionMaterials = AssetStore<SectionMaterial>;

// Memory released but possibly still read by the GPU: dropped once the
// completion clock has passed its generation.
struct Retiring {
  std::vector<std::pair<std::uint64_t, content::Reservation>> entries;
  // Drops released entries, keeping the others in order.
  void collect(std::uint64_t completed) {
    std::erase_if(entries, [&](const auto& e) { return e.first <= completed; });
  }
};

}  // namespace vornet::render::model

namespace vornet::render::model {

// The count texture the main side has accounted for: its size, its memory
// and the generation after which it counts as resident.
struct CountTarget {
  std::array<std::uint32_t, 2> size{};
  content::Reservation reservation;
  std::uint64_t ready_after = 0;
  std::uint64_t serial = 0;  // changes whenever a new texture replaces the old
};

// The cap fill's values (a 64-byte uniform block).
struct FillBlock {
  std::array<float, 4> plane{0, 0, 0, 1};
  std::array<float, 4> color{};  // linear rgb, w = 1 for the rainbow
  std::array<float, 4> ramp{};   // t = dot(ramp.xyz, p) + ramp.w
  std::array<float, 4> mode{};   // x = 1 shows the winding counts
  friend bool operator==(const FillBlock&, const FillBlock&) = default;
};

// A regional batch's count draws: the sources whose element the cut crosses,
// each a position-only copy of its geometry at its own world placement.
struct CountDraws {
  std::vector<std::size_t> sources;  // positions in the scene's mesh list, batch order
  std::vector<std::pair<MeshId, std::array<float, 12>>> draws;
};

// World bounds of a source mesh, none when no vertex is finite.
using SourceBounds = std::optional<std::pair<std::array<float, 3>, std::array<float, 3>>>;

// Count membership kept across full passes: bounds of regional sources and
// the count copies of their geometry with the memory reserved for them.
struct CountMembers {
  std::map<std::size_t, SourceBounds> bounds;
  std::map<std::size_t, std::pair<MeshId, content::Reservation>> meshes;
  std::map<std::uint64_t, CountDraws> surfaces;  // by surface entity
};

// What a full pass depends on besides the surfaces' own flags.
struct PassInputs {
  std::optional<std::array<float, 4>> plane;
  bool zones_visible = false;
  std::vector<std::uint8_t> hidden_groups;
  std::uint64_t surfaces = 0;  // the surfaces' next entity id
  bool sky = false;  // the scene carries a sky visibility grid
  friend bool operator==(const PassInputs&, const PassInputs&) = default;
};

// Section state across frames.
struct SectionState {
  // Section materials by (source material, glazing, zone fill, region): the
  // region and the zone fill are part of the key, so surfaces sharing a
  // standard material never take each other's atlas rectangle or depth push.
  std::map<std::tuple<MaterialId, bool, bool, std::optional<std::array<std::uint32_t, 6>>>, std::uint64_t> cache;
  const void* scene = nullptr;  // the scene the cache was built for
  std::optional<std::array<float, 4>> plane;  // the accepted cut plane
  std::optional<std::string> refused;          // why the scene's cut plane was refused
  std::optional<PassInputs> last;              // of the last full pass
  CountMembers members;
  // Winding count.
  Retiring count_retired;
  std::optional<CountTarget> count;
  std::uint64_t count_serial = 0;
  // Cap fill.
  FillBlock fill;
  bool fill_visible = false;
  bool debug = false;  // show the winding counts instead of the cap
  // Sky visibility volume.
  std::shared_ptr<const SkyVisibility> sky_source;
  bool sky_tracked = false;
  std::optional<ImageId> sky_image;
  std::optional<std::string> sky_refused;
};

}  // namespace vornet::render::model
