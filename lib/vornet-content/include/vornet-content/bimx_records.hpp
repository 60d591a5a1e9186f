#pragma once
// What the session answers for the metadata of a BIMx document, in the
// viewer's own terms: drawings with their placement, the element records of a
// sheet, an element's information, browser facts, stories and model records.
// Reader problems travel as texts.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vornet-bimx/metadata/drawings.hpp"
#include "vornet-bimx/metadata/published.hpp"
#include "vornet-bimx/metadata/sheet_elements.hpp"
#include "vornet-document/properties.hpp"
#include "vornet-model/camera.hpp"
#include "vornet-model/geometry.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::content {

// A drawing's placement, kept whole; world queries answer an issue as its display text.
struct DrawingPlacement {
  bimx::metadata::drawings::Placement placement;
  [[nodiscard]] std::expected<bimx::metadata::drawings::WorldPlacement, std::string> world(
      double width, double height, std::optional<double> elevation) const;
  [[nodiscard]] std::expected<bimx::metadata::drawings::WorldBox, std::string> region(double width,
                                                                                        double height) const;
};

struct SheetDrawing {
  std::variant<DrawingPlacement, std::string> placement;  // or why it has none
  std::string name;
  std::uint64_t index = 0;
  std::optional<model::ModelId> id;
  std::optional<model::ModelId> view_point_id;
};

struct SheetDrawings {
  std::vector<SheetDrawing> drawings;
  std::uint64_t occurrence = 0;
  double width = 0;  // the sheet's paper, metres
  double height = 0;
};

using SheetRegion = bimx::metadata::Region;
using SheetLabel = bimx::metadata::Label;
using SheetElementLink = bimx::metadata::ElementLink;

struct ZoneProperty {
  std::optional<std::string> name;
  std::optional<std::string> value;
};

struct SheetZone {
  std::optional<model::ModelId> id;
  std::optional<std::string> name;
  std::optional<std::string> number;
  std::optional<std::string> category;
  std::optional<SheetRegion> box;
  std::optional<SheetRegion> stamp_box;
  std::vector<ZoneProperty> properties;
  std::uint64_t drawing = 0;
};

struct SheetElements {
  std::vector<SheetLabel> labels;
  std::vector<SheetElementLink> links;
  std::vector<SheetZone> zones;
  std::vector<std::string> issues;
  std::uint64_t page = 1;
  std::uint64_t source = 0;
};

// The published record of a BIMx model element.
struct ElementRecord {
  std::string type;
  std::int32_t floor = 0;
  std::int32_t layer = 0;
  friend bool operator==(const ElementRecord&, const ElementRecord&) = default;
};

// One fact the viewer reads about a SketchUp element or one of its faces.
struct Fact {
  enum class Kind { FaceMaterial, Tag, Definition, Placements, Material, Side };
  // Where a face's material comes from.
  enum class Source { Painted, Placement, Default };
  Kind kind = Kind::Tag;
  // The name a tag, definition, material or face material carries; absent for
  // the untagged tag and for the default face material.
  std::optional<std::string> name;
  std::uint64_t count = 0;  // Placements
  bool back = false;        // Side
  Source source = Source::Default;

  static Fact named(Kind kind, std::optional<std::string> name) {
    Fact f;
    f.kind = kind;
    f.name = std::move(name);
    return f;
  }
  static Fact placements(std::uint64_t count) {
    Fact f;
    f.kind = Kind::Placements;
    f.count = count;
    return f;
  }
  friend bool operator==(const Fact&, const Fact&) = default;
};

struct ElementInformation {
  document::Element element;
  std::vector<Fact> facts;
  std::vector<Fact> more;  // empty in every answer today
  std::optional<ElementRecord> record;
};

struct Story {
  std::string name;
  std::int32_t number = 0;
  friend bool operator==(const Story&, const Story&) = default;
};

using BrowserMetadata = bimx::metadata::browser::BrowserMetadata;
using ModelBounds = model::Bounds;
// Element identity -> the catalog entries of the models that publish it.
using ElementModels = std::map<model::ModelId, std::vector<std::uint64_t>>;

}  // namespace vornet::content
