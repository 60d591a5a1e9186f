#pragma once
// The decoded intermediate model of one SketchUp file: what the decoders produce
// and scene building consumes. A plain value; materials and environment images
// are shared so the model can move between threads cheaply.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-skp/decoded/node_pool.hpp"
#include "vornet-skp/decoded/records.hpp"
#include "vornet-skp/environments.hpp"
#include "vornet-skp/sections.hpp"
#include "vornet-model/time.hpp"

namespace vornet_skp::decoded {

using Id = std::int64_t;
using Mapping = std::array<double, 9>;  // 3x3 as stored: column by column

// A date and time without time zone, from the shared model vocabulary.
using LocalDateTime = vornet::model::LocalDateTime;

struct RawTexture {
  std::string file_name;
  double x_scale = 0.0;
  double y_scale = 0.0;
  std::optional<std::vector<std::uint8_t>> image;
};

struct RawMaterial {
  std::string name;
  std::optional<RawTexture> texture;
  double opacity = 1.0;
  std::optional<float> roughness;
  std::optional<float> metalness;
  std::array<std::int32_t, 4> color{128, 128, 128, 255};
  std::int32_t colorize_type = 0;
  bool type_two = false;
};

struct RawStyle {
  std::string name;
  std::string description;
  std::map<std::int32_t, records::StyleItem> items;
  std::optional<Rgb> color_2002;
  std::optional<Rgb> color_2003;
  std::vector<records::StyleWatermark> watermarks;
  std::string stem;
  bool active = false;
  bool in_use = false;
  bool active_flag = false;
};

struct RawEnvironment {
  Id id = 0;
  std::string name;
  std::string folder;
};

struct RawCamera {
  std::optional<Point> eye;
  std::optional<Point> target;
  std::optional<Vector> up;
  double field_of_view = 35.0;
  double second_real = 0.0;
  bool orthographic = false;
};

struct EnvironmentRef {
  enum class State : std::uint8_t { NotStored, StoredWithoutId, Id };
  State state = State::NotStored;
  Id id = 0;
  bool operator==(const EnvironmentRef&) const = default;
};

struct RawPage {
  std::string name;
  RawCamera camera;
  bool selected = false;
  EnvironmentRef environment_ref;
  std::vector<Id> hidden_layer_ids;
  std::vector<Id> hidden_entity_ids;
  std::optional<std::vector<Id>> section_plane_ids;
  std::optional<LocalDateTime> shadow_time;
  bool hide_entities_first = false;
  bool hide_entities_second = false;
};

struct RawDimension {
  Point start{};
  Point end{};
  std::optional<Vector> first_vector;
  std::optional<Vector> second_vector;
  double offset_distance = 0.0;
  std::optional<Vector> offset;
  std::string text;
};

// The fourteen reals kept of an arc's frame.
using RawArcFrame = std::array<double, 14>;

struct RawFace {
  std::optional<Id> front_material;
  std::optional<Id> back_material;
  std::optional<Mapping> front_mapping;
  std::optional<Mapping> back_mapping;
  bool front_projected = false;
  bool back_projected = false;
  // A projected side's texture lies on the plane with this normal and is
  // carried onto the face along it; none when the side is not projected (or
  // the direction is not a direction).
  std::optional<Vector> front_projection;
  std::optional<Vector> back_projection;
  std::vector<std::vector<records::CoEdge>> loops;
  Vector normal{0, 0, 1};
  std::optional<std::uint64_t> layer;
  std::string layer_text;
  bool hidden = false;
};

struct RawInstance {
  std::optional<Id> id;
  std::optional<Id> definition;
  std::optional<Id> material;
  std::string guid;
  std::string name;
  std::string layer;
  std::vector<double> transform;
  std::map<std::string, std::string> properties;
  records::AttributeDictionaries attribute_dictionaries;
  bool hidden = false;
  std::uint64_t record_offset = 0;
};

// The geometry maps: ordered by id, their nodes cut from a pool of their own.
template <class V>
using IdMap = std::map<Id, V, std::less<Id>, NodeAllocator<std::pair<const Id, V>>>;

struct GeometryBuilder {
  std::vector<RawInstance> instances;
  std::vector<sections::SectionPlane> section_planes;
  std::vector<records::TextEntity> texts;
  std::vector<records::Dimension> dimensions;
  std::vector<records::ConstructionLine> construction_lines;
  std::vector<records::ConstructionPoint> construction_points;
  IdMap<Point> vertices;
  IdMap<std::pair<std::optional<Id>, std::optional<Id>>> edges;
  IdMap<std::uint32_t> edge_flags;
  IdMap<std::uint64_t> edge_curves;
  IdMap<std::uint64_t> edge_layers;
  IdMap<RawArcFrame> arcs;
  IdMap<RawFace> faces;
};

struct RawDefinition {
  std::string guid;
  std::string name;
  GeometryBuilder geometry;
  bool definition_bit_a = false;
  bool definition_bit_b = false;
  bool definition_marker = false;
  bool is_image = false;
};

struct RawParsed {
  std::string version = "unknown";
  std::vector<std::string> notes;
  environments::Environments environments;
  std::vector<std::string> layer_names;
  std::map<Id, std::string> layer_ids;
  std::map<std::string, Rgb> layer_colors;
  std::map<std::string, bool> layer_hidden;
  std::map<std::string, records::TextDictionaries> layer_attributes;
  std::map<Id, std::string> material_ids;
  std::map<std::string, std::shared_ptr<const RawMaterial>> materials;
  std::map<std::string, std::shared_ptr<const RawMaterial>> materials_by_folder;
  RawDefinition root{"ROOT", "ROOT_MODEL", {}, false, false, false, false};
  std::map<Id, RawDefinition> definitions;
  records::AttributeDictionaries attribute_dictionaries;
  std::vector<RawPage> pages;
  std::vector<RawDimension> dimensions;
  std::vector<RawStyle> styles;
  std::optional<RawCamera> camera;
  std::optional<std::string> units;
  std::optional<LocalDateTime> shadow_time;
  std::optional<std::pair<Rgb, Rgb>> face_colors;
};

}  // namespace vornet_skp::decoded
