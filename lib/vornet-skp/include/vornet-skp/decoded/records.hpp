/*
 * Defines the value types shared by the decoders and scene building. Attribute values form a
 * recursive variant, since an array holds further attributes, and are flattened to text when only
 * their display form is needed. The other records are plain aggregates whose optional members
 * separate a value that was not found from one that is zero.
 */
#pragma once
// Attribute values with their text form, and the small records the decoders fill.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vornet_skp::decoded {

using Point = std::array<double, 3>;
using Vector = std::array<double, 3>;
using Rgb = std::array<std::uint8_t, 3>;

}  // namespace vornet_skp::decoded

namespace vornet_skp::decoded::records {

// Declared ahead because an attribute can contain a vector of attributes; std::vector accepts the
// incomplete type as long as it is completed before its members are used.
struct ParsedAttribute;
using AttributeArray = std::vector<ParsedAttribute>;

// A typed attribute value. The pairs Real/SecondReal and Triple/SecondTriple keep
// the stored type apart; their text forms are alike.
struct ParsedAttribute {
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
  };
  struct Integer {
    std::int64_t value;
    bool operator==(const Integer&) const = default;
  };
  // Compared as a plain double, so an attribute holding NaN is unequal even to itself, and so is
  // any array containing it.
  struct Real {
    double value;
    bool operator==(const Real&) const = default;
  };
  // A separate struct rather than a second double keeps the variant alternatives distinct: Real
  // 1.0 and SecondReal 1.0 compare unequal although their texts match.
  struct SecondReal {
    double value;
    bool operator==(const SecondReal&) const = default;
  };
  struct Boolean {
    bool value;
    bool operator==(const Boolean&) const = default;
  };
  struct SecondInteger {
    std::int64_t value;
    bool operator==(const SecondInteger&) const = default;
  };
  struct Triple {
    Vector value;
    bool operator==(const Triple&) const = default;
  };
  struct SecondTriple {
    Vector value;
    bool operator==(const SecondTriple&) const = default;
  };
  struct Array {
    AttributeArray value;
    bool operator==(const Array&) const = default;
  };
  using Value = std::variant<Empty, Text, Integer, Real, SecondReal, Boolean, SecondInteger, Triple, SecondTriple, Array>;

  Value value = Empty{};

  bool operator==(const ParsedAttribute&) const = default;
  [[nodiscard]] std::string text() const;  // the display form
};

using AttributeDictionary = std::map<std::string, ParsedAttribute>;
using AttributeDictionaries = std::map<std::string, AttributeDictionary>;
using TextDictionary = std::map<std::string, std::string>;
using TextDictionaries = std::map<std::string, TextDictionary>;

// Shortest round-trip digits, in plain or exponent form, whichever is shorter.
std::string format_double(double x);

TextDictionary stringify_attr_dict(const AttributeDictionary* dictionary);
TextDictionaries stringify_attr_dictionaries(const AttributeDictionaries& dictionaries);

// Mode 1: (a x b) * d; mode 2: -b * d; otherwise none.
std::optional<Vector> constrained_offset_vector(std::int32_t mode, const Vector& a, const Vector& b, double d);

// One use of an edge by a face loop. The edge stores its end points once, while neighbouring faces
// may run along it in opposite directions, so the direction belongs to the use. With edge 7 stored
// as vertices 3 and 5, direction 1 visits 3 and then 5.
struct CoEdge {
  std::int64_t edge = 0;
  std::int64_t direction = 1;  // 1: start to end
};

struct TextEntity {
  std::optional<Point> point;
  std::optional<Point> second_point;
  std::string text;
  bool hidden = false;
};

// Either end may be absent here, whereas RawDimension holds plain points, so a missing end has to
// be dealt with before converting one into the other.
struct Dimension {
  std::optional<Point> start;
  std::optional<Point> end;
  std::optional<Vector> first_vector;
  std::optional<Vector> second_vector;
  std::optional<Vector> offset;
  std::string text;
  double offset_distance = 0.0;
  bool hidden = false;
};

struct ConstructionLine {
  std::optional<Point> start_point;
  std::optional<Point> end_point;
  std::string layer;
  Point point{};
  // Zero until filled, and a zero vector gives no direction, so check it before normalising.
  Vector direction{};
  bool hidden = false;
};

struct ConstructionPoint {
  std::string layer;
  Point position{};
  bool hidden = false;
};

struct StyleItem {
  std::int32_t value_type = 0;
  std::string text;
};

struct StyleWatermark {
  std::string name;
  std::string path;
  std::string file_name;
  std::map<std::string, std::string> properties;
  // Absent means no image bytes are held, which is distinct from an image of zero length.
  std::optional<std::vector<std::uint8_t>> image;
};

}  // namespace vornet_skp::decoded::records
