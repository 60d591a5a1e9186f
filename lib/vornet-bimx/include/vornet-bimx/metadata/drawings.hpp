#pragma once
// The drawings placed on a sheet and where each lies in the model: the frame
// on the paper, the 4 x 4 geometry matrix, insets, cut plane, story floor and
// scale. Strict: anything but a plain, unrotated, uniformly scaled orthogonal
// placement is refused with an issue, kept in place of the drawing's placement.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-bimx/catalog/catalog.hpp"
#include "vornet-bimx/issue.hpp"
#include "vornet-bimx/xml.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::bimx {
namespace document {
class BimxDocument;
}
}  // namespace vornet::bimx

namespace vornet::bimx::metadata::drawings {

using Rows3 = std::array<std::array<double, 4>, 3>;
using Vec3 = std::array<double, 3>;

struct Inset {
  double left = 0, bottom = 0, right = 0, top = 0;
  friend bool operator==(const Inset&, const Inset&) = default;
};

struct WorldPlacement {
  std::array<Vec3, 4> page{};
  std::array<Vec3, 4> frame{};
  std::array<double, 4> plane{};  // unit normal, then d with n.p + d = 0
};

using WorldBox = std::array<double, 6>;  // min x, y, z, max x, y, z

struct Placement {
  std::optional<double> cut_plane;
  std::string profile;  // "Elevation", "Section" or "Story"
  std::optional<std::int32_t> floor;
  std::array<std::array<double, 4>, 4> matrix{};
  std::array<double, 4> frame{};  // x0, y0, x1, y1 on the sheet
  Inset inset;
  double scale = 1;

  [[nodiscard]] Result<std::array<Vec3, 3>> axes() const;
  [[nodiscard]] Result<WorldPlacement> world(double width, double height, std::optional<double> elevation) const;
  [[nodiscard]] Result<WorldBox> region(double width, double height) const;
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct Drawing {
  std::variant<Placement, Issue> placement;
  std::string name;
  std::uint64_t index = 0;
  ByteRange range;
  std::optional<vornet::model::ModelId> id;
  std::optional<vornet::model::ModelId> view_point_id;
};

struct Drawings {
  catalog::Layout layout;
  std::string xml;
  std::vector<Drawing> drawings;
  std::uint64_t occurrence = 0;
  std::size_t layout_member = 0;
};

// The single child element named `name` in any namespace (Missing / Ambiguous, message = name).
[[nodiscard]] Result<xml::Node> child(const xml::Node& element, std::string_view name);
[[nodiscard]] Result<double> number(const xml::Node& element, std::string_view attribute);
[[nodiscard]] Result<std::array<double, 4>> values(std::string_view text, char separator);
[[nodiscard]] Result<std::array<double, 4>> rectangular_frame(const xml::Node& element);
[[nodiscard]] Result<Rows3> transform(const xml::Node& element);
[[nodiscard]] Result<double> scale(const xml::Node& drawing, const xml::Node& view);
[[nodiscard]] Result<Placement> placement(const xml::Node& drawing);

// The drawings of one sheet occurrence.
[[nodiscard]] Result<Drawings> read(const document::BimxDocument& document, std::size_t occurrence,
                                    const CancelCheck& cancelled);

}  // namespace vornet::bimx::metadata::drawings
