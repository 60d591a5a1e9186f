#pragma once
// A model's published records: home camera, bounding box, environment and sun,
// publication facts and stories; the project's site and descriptive texts from
// the package index; and the small shared readers of published times and of
// the producer format of a metadata XML.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-bimx/catalog/catalog.hpp"
#include "vornet-bimx/issue.hpp"
#include "vornet-bimx/metadata/model.hpp"
#include "vornet-bimx/xml.hpp"
#include "vornet-document/project.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-model/location.hpp"
#include "vornet-model/time.hpp"

namespace vornet::bimx::metadata {

namespace published_time {
[[nodiscard]] std::optional<bool> flag(const xml::Node& element, std::string_view name, std::vector<Issue>& issues);
[[nodiscard]] std::optional<vornet::model::LocalDateTime> sun_date_time(const xml::Node& element, std::vector<Issue>& issues);
[[nodiscard]] std::optional<vornet::model::OrdinalDate> project_ordinal(const xml::Node& element, std::vector<Issue>& issues);
[[nodiscard]] std::optional<vornet::model::LocalDateTime> project_calendar(const xml::Node& element,
                                                                   std::vector<Issue>& issues);
}  // namespace published_time

namespace provenance {
struct ProducerFormat {
  enum class Root : std::uint8_t { Metadata, PublisherItem, LegacyMetadata };
  Root root = Root::Metadata;
  std::string version;
};
[[nodiscard]] Result<ProducerFormat> format(const xml::Node& root);
}  // namespace provenance

namespace camera {
enum class FieldOfView : std::uint8_t { Given, Absent, Invalid };
struct HomeCamera {
  FieldOfView state = FieldOfView::Absent;
  double field_of_view = 0;  // radians, diagonal; only when given
  std::array<double, 3> position{};
  std::array<double, 3> direction{};
};
[[nodiscard]] Result<HomeCamera> parse(std::string_view bytes);
}  // namespace camera

namespace bounds {
using Box = std::array<double, 6>;
[[nodiscard]] Result<Box> parse(std::string_view bytes);
}  // namespace bounds

namespace environment {
[[nodiscard]] Result<vornet::model::Environment> parse(std::string_view bytes);
}

namespace publication {
struct Story {
  std::int32_t number = 0;
  std::string name;
  friend bool operator==(const Story&, const Story&) = default;
};
struct Publication {
  std::optional<bool> restricted_navigation;
  std::optional<std::string> converter_version;
  std::optional<std::string> ac_version;
  std::vector<Story> stories;
};
[[nodiscard]] Result<Publication> parse_selected(std::string_view text);
}  // namespace publication

namespace browser {
struct DrawingScale {
  enum class Kind : std::uint8_t { Exact, Approximate, Mixed };
  Kind kind = Kind::Mixed;
  std::uint32_t exact = 0;
  double approximate = 0;
  friend bool operator==(const DrawingScale&, const DrawingScale&) = default;
};
struct SettingsScale {
  bool mixed = false;
  std::uint32_t one = 0;  // when not mixed
  friend bool operator==(const SettingsScale&, const SettingsScale&) = default;
};
struct BrowserMetadata {
  std::optional<std::string> name;
  std::optional<std::string> number;
  std::optional<std::string> revision;
  std::optional<std::string> renovation_filter;
  std::optional<DrawingScale> drawing_scale;
  std::optional<SettingsScale> settings_scale;
};
[[nodiscard]] Result<BrowserMetadata> layout_metadata(std::string_view text);
// Exact (n), approximate (f) or nothing, for a drawing's transformation rows.
[[nodiscard]] std::optional<DrawingScale> length_factor(const std::array<std::array<double, 4>, 3>& rows);
}  // namespace browser

// Document operations; the model ones read the model XML through `index`.
[[nodiscard]] Result<camera::HomeCamera> home_camera(const document::BimxDocument& document, IdentityIndex& index,
                                                     std::size_t occurrence);
[[nodiscard]] Result<bounds::Box> model_bounds(const document::BimxDocument& document, IdentityIndex& index,
                                               std::size_t occurrence);
[[nodiscard]] Result<vornet::model::Environment> environment_of(const document::BimxDocument& document, IdentityIndex& index,
                                                        std::size_t occurrence);
[[nodiscard]] Result<std::size_t> publication_member(const document::BimxDocument& document, IdentityIndex& index,
                                                     std::size_t occurrence);
[[nodiscard]] Result<publication::Publication> publication_metadata(const document::BimxDocument& document,
                                                                    IdentityIndex& index, std::size_t occurrence);

// The metadata XML that a bare model archive carries, with its member path
// ("standalone.bimx" and the archive entry's name).
struct StandaloneXml {
  std::vector<std::uint8_t> bytes;
  Path path;
};
[[nodiscard]] Result<StandaloneXml> standalone_metadata_xml(const document::BimxDocument& document,
                                                            std::size_t occurrence);
[[nodiscard]] Result<browser::BrowserMetadata> browser_metadata(const document::BimxDocument& document,
                                                                IdentityIndex& index, std::size_t occurrence);
[[nodiscard]] Result<vornet::model::ProjectLocation> project_location(const catalog::Catalog& catalog);
[[nodiscard]] Result<vornet::document::ProjectMetadata> project_metadata(const catalog::Catalog& catalog);

}  // namespace vornet::bimx::metadata
