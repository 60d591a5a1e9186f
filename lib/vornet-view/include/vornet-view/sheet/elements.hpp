#pragma once
// The element records of a published sheet (labels, element links and zones)
// as display-pixel areas, with the model elements they name resolved to their
// published name and type.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vornet-content/error.hpp"
#include "vornet-document/properties.hpp"
#include "vornet-document/sheet.hpp"
#include "vornet-model/model_id.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::view::sheet::elements {

// The published records, in paper units with y up, as the readers give them.
struct PublishedLabel {
  std::vector<paper::Point> box;
  std::optional<std::vector<paper::Point>> element_box;
  model::ModelId element;
};

struct PublishedElementLink {
  std::vector<paper::Point> box;
  std::optional<std::vector<model::ModelId>> elements;  // none when the record names no list
};

struct ZoneFields {
  std::string number;
  std::string name;
  std::string category;
  std::string area;  // the published area text
  std::vector<std::pair<std::string, std::string>> properties;
  std::map<std::string, std::string> other;
  std::optional<model::ModelId> id;  // the zone's element identity, when published
};

struct PublishedZone {
  std::optional<std::vector<paper::Point>> box;
  std::optional<std::vector<paper::Point>> stamp;
  ZoneFields fields;
};

struct PublishedRecords {
  std::vector<PublishedLabel> labels;
  std::vector<PublishedElementLink> element_links;
  std::vector<PublishedZone> zones;
  std::vector<std::string> notes;
  double paper_width = 0, paper_height = 0;
};

// What the content session answers about a sheet's elements.
class ElementSource {
 public:
  virtual ~ElementSource() = default;
  virtual content::Result<PublishedRecords> sheet_elements(std::uint64_t sheet, const CancelCheck& cancel) = 0;
  virtual content::Result<std::vector<std::uint64_t>> element_models(const model::ModelId& element,
                                                                     const CancelCheck& cancel) = 0;
  virtual content::Result<document::Element> element_properties(std::uint64_t model, const model::ModelId& element,
                                                                const CancelCheck& cancel) = 0;
};

struct Area {
  std::vector<Vec2> points;
  DisplayRect bounds;
  [[nodiscard]] bool contains(Vec2 point) const;
};

struct Label {
  Area area;
  std::optional<Area> element_area;
  model::ModelId element;
};

struct ElementLink {
  std::vector<model::ModelId> elements;
  Area area;
};

struct Zone {
  std::optional<Area> area;
  std::optional<Area> stamp;
  ZoneFields fields;
};

struct PublishedElement {
  std::vector<std::uint64_t> models;
  std::vector<document::Block> blocks;  // empty when reading the properties failed
  std::optional<std::string> name;      // "Library Part Name"
  std::optional<std::string> type;      // "Type"
};

inline constexpr std::size_t kMaxResolved = 4'096;

struct SheetElements {
  std::vector<Label> labels;
  std::vector<ElementLink> element_links;
  std::vector<Zone> zones;
  std::optional<std::string> warning;
  std::map<model::ModelId, PublishedElement> published;

  static SheetElements from_published(const PublishedRecords& records, document::Size display);
  // Fails only with the text of a failure that ends resolving.
  std::expected<void, std::string> resolve(ElementSource& source, const CancelCheck& cancel);
  [[nodiscard]] const PublishedElement* find(const model::ModelId& element) const;
};

std::expected<SheetElements, std::string> read(ElementSource& source, std::uint64_t sheet, document::Size display,
                                               const CancelCheck& cancel);
std::expected<SheetElements, std::string> load(ElementSource& source, std::uint64_t sheet, document::Size display,
                                               const CancelCheck& cancel);

struct Found {
  std::vector<std::uint64_t> models;
};
struct NotFound {};
struct Ambiguous {};
struct Failed {
  std::string text;
};
using Models = std::variant<Found, NotFound, Ambiguous, Failed>;
Models element_models(ElementSource& source, const model::ModelId& element, const CancelCheck& cancel);

// The first property of that exact name whose value is not blank, trimmed.
std::optional<std::string> published_property(std::span<const document::Block> blocks, std::string_view name);

// Whether a zone's area text states zero ("0.00 m2", "0 SF").
bool zero_area(std::string_view text);

}  // namespace vornet::view::sheet::elements
