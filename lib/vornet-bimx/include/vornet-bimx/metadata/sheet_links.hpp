#pragma once
// Hotspots of a sheet that lead to a view point, a drawing or another layout:
// the link box mapped onto the sheet and cut to its drawing's frame, the
// target identity, and, once resolved through the book's target index, the
// sheet pages that carry the target.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-bimx/issue.hpp"
#include "vornet-bimx/xml.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::bimx::document {
class BimxDocument;
}

namespace vornet::bimx::metadata {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A convex polygon on the sheet and the mapped centre of its box.
struct Region {
  std::vector<Point> polygon;
  Point center;
  friend bool operator==(const Region&, const Region&) = default;
};

enum class TargetKind : std::uint8_t { ViewPoint = 0, Drawing = 1, Layout = 2 };

struct Target {
  TargetKind kind = TargetKind::Layout;
  vornet::model::ModelId id;
  friend auto operator<=>(const Target&, const Target&) = default;
};

struct SheetPage {
  std::size_t entry = 0;
  std::size_t page = 1;
  friend bool operator==(const SheetPage&, const SheetPage&) = default;
};

struct DestinationDrawing {
  std::variant<std::array<double, 4>, Issue> frame;
  std::optional<std::string> name;
  std::size_t index = 0;
  double width = 0;
  double height = 0;
  std::optional<vornet::model::ModelId> id;
};

struct Destination {
  std::optional<DestinationDrawing> drawing;
  SheetPage page;
};

struct SourceMarker {
  enum class State : std::uint8_t { Off, On, Unset };
  State state = State::Unset;
  Point at;  // On: the link's centre
};

struct Link {
  Target target;
  bool ies = false;
  std::size_t drawing = 0;
  std::vector<Point> region;
  Point center;
  SourceMarker marker;
  std::variant<Destination, Issue> destination;
  std::vector<Destination> others;
};

struct SheetLinks {
  std::vector<Link> links;
  std::vector<Issue> issues;
  std::size_t source = 0;
  std::size_t page = 1;
  double width = 0;
  double height = 0;
};

namespace sheet_links {

inline constexpr std::uint64_t kMaxLayoutBytes = 33'554'432;
inline constexpr std::size_t kMaxTypedLinks = 4'096;

// The direct element children in no namespace named `name`.
[[nodiscard]] std::vector<xml::Node> children(const xml::Node& node, std::string_view name);
// "Drawing <index>: <message>".
[[nodiscard]] Issue for_drawing(Issue issue, std::size_t drawing);
[[nodiscard]] Status check_xml_bytes(std::uint64_t length);

namespace geometry {
// How one drawing's own coordinates land on the sheet, and its frame cut to the paper.
struct Placement {
  std::array<std::array<double, 4>, 2> rows{};
  Point clip_min;
  Point clip_max;

  [[nodiscard]] static Result<Placement> read(const xml::Node& drawing, double width, double height);
  // Nothing when the link has no visible region.
  [[nodiscard]] Result<std::optional<Region>> region(const xml::Node& link) const;
  [[nodiscard]] Result<std::optional<Region>> rectangle(std::string_view box, std::string_view name) const;
  [[nodiscard]] Point map(double x, double y) const;
};
}  // namespace geometry

// Appends the typed links of one drawing; fails only past the sheet's typed-link limit.
[[nodiscard]] Status drawing_links(const xml::Node& drawing, std::size_t index, SheetLinks& links,
                                   std::size_t& typed);

}  // namespace sheet_links

namespace targets {

inline constexpr std::uint64_t kScanBudget = 134'217'728;
inline constexpr std::size_t kMaxLayoutTargets = 65'536;
inline constexpr std::size_t kMaxTargets = 65'536;
inline constexpr std::size_t kMaxDestinations = 64;

using Match = std::variant<std::vector<Destination>, IssueKind>;

struct Index {
  std::vector<Issue> issues;
  std::map<Target, Match> matches;

  [[nodiscard]] static Result<Index> read(const document::BimxDocument& document, const CancelCheck& cancelled);
  [[nodiscard]] std::pair<std::variant<Destination, Issue>, std::vector<Destination>> resolve(
      const Target& target) const;
};

}  // namespace targets

// The target-index slot a document keeps once the index was read (or finally failed).
struct LinkState {
  std::optional<Result<targets::Index>> index;
  std::uint64_t scans = 0;  // how many times the index was read
};

// The links of one source sheet, unresolved.
[[nodiscard]] Result<SheetLinks> read_source_links(const document::BimxDocument& document, std::size_t entry,
                                                   std::size_t page, const CancelCheck& cancelled);
// The links of one sheet, resolved through the document's target index.
[[nodiscard]] Result<SheetLinks> book_sheet_links(const document::BimxDocument& document, LinkState& state,
                                                  std::size_t entry, const CancelCheck& cancelled);

}  // namespace vornet::bimx::metadata
