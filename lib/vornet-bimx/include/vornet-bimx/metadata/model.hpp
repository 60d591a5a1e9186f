#pragma once
// The metadata package of a 3D model occurrence: its per-identity XML files,
// found through an identity index kept per package, the model's own XML, the
// element lists, the models that publish an element, the element kinds used
// for walking through openings, story levels and one element's properties.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-bimx/issue.hpp"
#include "vornet-bimx/source.hpp"
#include "vornet-document/properties.hpp"
#include "vornet-model/geometry.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::bimx::document {
class BimxDocument;
}

namespace vornet::bimx::metadata {

// Identity -> member indexes of the candidate files, per package (none: the top level).
struct IdentityIndex {
  std::map<std::optional<std::size_t>, std::map<vornet::model::ModelId, std::vector<std::size_t>>> packages;
  std::uint64_t builds = 0;  // passes over the members
};

struct ModelXml {
  source::Bytes bytes;
  Path path;
};

struct ElementIdList {
  std::vector<vornet::model::ModelId> ids;
  bool complete = true;
};

namespace model_metadata {
inline constexpr std::uint64_t kModelXmlLimit = 1'048'576;
inline constexpr std::size_t kMaxElementIds = 1'000'000;
inline constexpr std::uint64_t kKindsBudget = 67'108'864;
inline constexpr std::uint64_t kElementLimit = 65'536;

[[nodiscard]] Result<std::size_t> model_package(const document::BimxDocument& document, std::size_t occurrence);
[[nodiscard]] Result<std::size_t> indexed_metadata_member(const document::BimxDocument& document, IdentityIndex& index,
                                                          bool packaged, std::size_t package,
                                                          const vornet::model::ModelId& id);
[[nodiscard]] Result<ModelXml> model_xml(const document::BimxDocument& document, IdentityIndex& index,
                                         std::size_t occurrence);
[[nodiscard]] Result<ElementIdList> element_ids(const document::BimxDocument& document, std::size_t occurrence,
                                                const CancelCheck& cancelled);
[[nodiscard]] Result<std::vector<std::size_t>> element_models(const document::BimxDocument& document,
                                                              IdentityIndex& index, const vornet::model::ModelId& id,
                                                              const CancelCheck& cancelled);
[[nodiscard]] Result<vornet::model::SourceElementKinds> model_element_kinds(const document::BimxDocument& document,
                                                                    IdentityIndex& index, std::size_t occurrence,
                                                                    const CancelCheck& cancelled);
}  // namespace model_metadata

namespace zones {
struct Zone {
  friend bool operator==(const Zone&, const Zone&) = default;
};
using Kind = std::variant<std::monostate, Zone, vornet::model::GlazingHost>;
// Classifies one element file; every problem gives nothing.
[[nodiscard]] Kind element_kind(std::string_view xml, const vornet::model::ModelId& expected);
}  // namespace zones

// The level of one story of a model, from its model XML.
[[nodiscard]] Result<double> story_level(const document::BimxDocument& document, IdentityIndex& index,
                                         std::size_t occurrence, std::int32_t number);

namespace properties {

struct Unknown {
  std::string location;
  std::string xml;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

struct Element {
  vornet::model::ModelId id;
  std::string name;
  std::int32_t layer = 0;
  std::int32_t floornum = 0;
  std::string type;
  std::vector<vornet::document::Block> blocks;
  std::vector<Unknown> unknown;
  std::string source;
};

// Nothing when the root is not Elem.
[[nodiscard]] Result<std::optional<Element>> decode(std::string_view bytes);

[[nodiscard]] Result<Element> element_properties(const document::BimxDocument& document, IdentityIndex& index,
                                                 std::size_t occurrence, const vornet::model::ModelId& id,
                                                 const CancelCheck& cancelled);
}  // namespace properties

}  // namespace vornet::bimx::metadata
