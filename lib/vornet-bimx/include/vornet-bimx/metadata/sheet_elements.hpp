#pragma once
// The element records drawn on a sheet: labels naming a model element,
// element links tying a region to model elements, and zones with their stamp,
// texts and free-form properties, each mapped onto the sheet through its
// drawing's placement.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vornet-bimx/metadata/sheet_links.hpp"

namespace vornet::bimx::metadata {

struct Label {
  vornet::model::ModelId elem_id;
  Region box;
  std::optional<Region> elem_box;
  std::size_t drawing = 0;
};

struct ElementLink {
  std::vector<vornet::model::ModelId> elements;
  Region box;
  std::size_t drawing = 0;
};

struct ZoneProperty {
  std::optional<std::string> name;
  std::optional<std::string> value;
};

struct Zone {
  std::optional<vornet::model::ModelId> id;
  std::optional<std::string> name;
  std::optional<std::string> number;
  std::optional<std::string> category;
  std::optional<Region> box;
  std::optional<Region> stamp_box;
  std::vector<ZoneProperty> properties;
  std::size_t drawing = 0;
};

struct SheetElements {
  std::vector<Label> labels;
  std::vector<ElementLink> element_links;
  std::vector<Zone> zones;
  std::vector<Issue> issues;
  std::size_t source = 0;
  std::uint64_t page = 1;
  double width = 0;
  double height = 0;
};

namespace sheet_elements {

inline constexpr std::uint64_t kMaxRecords = 16'384;
inline constexpr std::uint64_t kMaxReferences = 131'072;

struct Counters {
  std::uint64_t records = 0;
  std::uint64_t references = 0;
};

// Reads one drawing's records; fails only for cancellation and the work limits.
[[nodiscard]] Status drawing_elements(const xml::Node& drawing, std::size_t index, SheetElements& out,
                                      Counters& counters, const CancelCheck& cancelled);

[[nodiscard]] Result<SheetElements> read(const document::BimxDocument& document, std::size_t occurrence,
                                         const CancelCheck& cancelled);

}  // namespace sheet_elements
}  // namespace vornet::bimx::metadata
