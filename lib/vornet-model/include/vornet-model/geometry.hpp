#pragma once
// The resident geometry of one model as the readers produce it and scene
// preparation consumes it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vornet-model/appearance.hpp"
#include "vornet-model/camera.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-model/model_id.hpp"
#include "vornet-model/time.hpp"

namespace vornet::model {

// An axis-aligned box in model coordinates.
struct Bounds {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// A run of triangles drawn with one material.
struct ModelRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t material = 0;  // index into the appearance's materials
  friend bool operator==(const ModelRange&, const ModelRange&) = default;
};

struct ModelMesh {
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<double, 3>> normals;  // none, or one per vertex
  std::vector<std::array<float, 2>> uvs;       // none, or one per vertex
  std::vector<ModelRange> ranges;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  ModelId element_id;  // the element of a mesh placed without instances
  ModelId profile_id;
  ModelId mesh_id;
};

struct ModelInstance {
  std::uint64_t mesh = 0;  // index into the meshes
  ModelId element_id;
  // 3 x 4 row-major, translation in the fourth column, metres.
  std::array<double, 12> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::uint32_t group = 0;  // visibility group index
  bool mirrored = false;    // an odd number of reflections
};

// How a glazing element is hosted: windows and doors, curtain walls, walls
// and ceilings.
enum class GlazingHost : std::uint8_t { WindowOrDoor = 0, CurtainWall = 1, WallOrCeiling = 2 };

struct SourceElementKinds {
  std::set<ModelId> rooms;
  std::map<ModelId, GlazingHost> glazing_hosts;
};

struct SourceZones {
  std::set<ModelId> zones;
  std::map<ModelId, GlazingHost> glazing_hosts;
  // Zone outlines: per mesh identity, line segments as vertex index pairs.
  std::map<ModelId, std::vector<std::array<std::uint32_t, 2>>> outlines;
};

struct ModelGeometry {
  Environment environment;
  std::optional<HomeCamera> home_camera;
  std::optional<std::string> camera_remark;  // why there is no home camera
  std::vector<ModelInstance> instances;
  std::vector<ModelMesh> meshes;
  ModelAppearance appearance;
  std::uint64_t model_index = 0;  // the catalog index of the model entry
  Bounds bounds;
  std::optional<LocalDateTime> shadow_time;
};

}  // namespace vornet::model
