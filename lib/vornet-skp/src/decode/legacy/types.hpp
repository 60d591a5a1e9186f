#pragma once
// The values the legacy object decoder produces: one record type for every
// class body, the value kept per slot, and the result of resolving a reference.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-skp/decoded/records.hpp"

namespace vornet_skp::decode::legacy::types {

using decoded::Point;
using decoded::Vector;
using ClassName = std::shared_ptr<const std::string>;

ClassName intern(std::string name);
const ClassName& empty_name();

struct LegacyValue;
using SharedValue = std::shared_ptr<const LegacyValue>;

// Unresolved: a class entry, a null reference, a placeholder, or a body being read.
struct Unresolved {};
using StoredValue = std::variant<Unresolved, Point, SharedValue>;

struct LegacyObject {
  StoredValue value;
  ClassName class_name = empty_name();
  std::uint64_t slot = 0;

  [[nodiscard]] const std::string& name() const { return *class_name; }
  [[nodiscard]] const LegacyValue* record() const {
    const auto* r = std::get_if<SharedValue>(&value);
    return r != nullptr ? r->get() : nullptr;
  }
  [[nodiscard]] SharedValue into_record() const {
    const auto* r = std::get_if<SharedValue>(&value);
    return r != nullptr ? *r : nullptr;
  }
};

struct LegacySlotEntry {
  StoredValue value;
  ClassName class_name = empty_name();
  std::uint32_t schema = 0;
  bool is_class = false;
};

struct DimensionEndpoint {
  std::optional<Point> point;
  std::uint8_t ref_kind = 0;  // 0 none, 1 a slot or index
  std::uint64_t ref_value = 0;
};

struct LegacyDimension {
  DimensionEndpoint start;
  DimensionEndpoint end;
  Vector first{};
  Vector second{};
  std::optional<Vector> offset;
  double distance = 0.0;
};

// The fields only some classes fill (resources, annotations, instances,
// definitions), kept apart so the many edges, loops and faces stay small.
struct LegacyDetails {
  std::optional<Point> start_point;
  std::optional<Point> end_point;
  std::string name;
  std::string second_name;
  std::string text;
  std::string guid;
  std::vector<double> transform;
  std::vector<double> front_texture_coords;
  std::vector<double> back_texture_coords;
  std::string texture_name;
  std::vector<std::uint8_t> texture_bytes;
  std::vector<LegacyObject> children;
  std::optional<LegacyDimension> dimension;
  Point point{};
  Vector direction{};
  std::array<double, 14> arc_frame{};
  std::uint64_t definition_slot = 0;
  decoded::records::AttributeDictionary attributes;
  std::uint64_t dib_slot = 0;
  double transparency = 0.0;
  double texture_width = 0.0;
  double texture_height = 0.0;
  std::uint32_t colorize_type = 0;
  bool type_two = false;
  bool texture_embedded = false;
  std::array<std::uint32_t, 4> color{128, 128, 128, 255};
  bool front_coords_flag = false;
  bool back_coords_flag = false;
  // The direction each side's texture is projected along (its plane's normal).
  Vector front_projection{};
  Vector back_projection{};
  bool definition_bit_a = false;
  bool definition_bit_b = false;
  bool definition_marker = false;
};

struct LegacyValue {
  bool has_curve = false;
  bool reversed = false;
  std::uint8_t entity_kind = 0;
  std::uint16_t back_material_ref = 0;
  std::uint64_t curve_slot = 0;
  SharedValue curve;
  std::optional<std::uint64_t> attribute_container;
  std::vector<double> plane;
  std::vector<SharedValue> loops;
  std::vector<SharedValue> edge_uses;
  std::array<std::uint64_t, 2> vertex_slots{};
  std::uint64_t edge_slot = 0;
  std::uint32_t material_ref = 0;
  std::uint32_t layer_ref = 0;
  std::uint32_t hidden = 0;
  std::uint32_t second_flag = 0;
  std::uint32_t third_flag = 0;

  // The details, created when a reader first writes one; read as defaults until then.
  LegacyDetails& more() {
    if (!details_) details_ = std::make_unique<LegacyDetails>();
    return *details_;
  }
  [[nodiscard]] const LegacyDetails& more() const {
    static const LegacyDetails kNone;
    return details_ ? *details_ : kNone;
  }

 private:
  std::unique_ptr<LegacyDetails> details_;
};

namespace kind {
inline constexpr std::uint8_t Edge = 1, Curve = 2, ArcCurve = 3, EdgeUse = 4, Loop = 5, Face = 6,
                              AttributeContainer = 7, AttributeNamed = 8, Layer = 9, Material = 10, Dib = 11,
                              FaceTextureCoords = 12, Image = 13, Relationship = 14, ConstructionLine = 15,
                              ConstructionPoint = 16, SectionPlane = 17, DimensionLinear = 18, Text = 19,
                              ComponentDefinition = 20, ComponentInstance = 21;
}

}  // namespace vornet_skp::decode::legacy::types
