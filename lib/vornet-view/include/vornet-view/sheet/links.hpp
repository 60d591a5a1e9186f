#pragma once
// Sheet links as regions in display pixels: each published link's outline, its
// destinations filtered to sheets the viewer can show (the sheet itself last),
// a marker position, the hit test for regions without a marker, and clusters of
// nearby markers so the sheet shows one mark per cluster.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-document/catalog.hpp"
#include "vornet-document/links.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::view::sheet::links {

// A destination that cannot be followed: 0 and 1 carry the published reasons,
// 2 means no destination can be displayed, 3 any later published reason.
struct Unfollowable {
  std::uint8_t reason = 0;
  std::string text;
  friend bool operator==(const Unfollowable&, const Unfollowable&) = default;
};

inline constexpr std::uint8_t kNotDisplayable = 2;
inline constexpr const char* kNotDisplayableText = "Destination sheet cannot be displayed";

using Destination = std::variant<document::links::Destination, Unfollowable>;

struct Region {
  Destination destination;
  std::vector<Destination> others;
  std::vector<Vec2> polygon;
  DisplayRect bounds;
  std::optional<Vec2> marker;

  // The followable destination leading to `entry`, if any.
  [[nodiscard]] std::optional<document::links::Destination> sheet(std::uint64_t entry) const;
  // The primary (when followable) and then the others.
  [[nodiscard]] std::vector<document::links::Destination> sheets() const;
};

struct MarkerGroup {
  std::vector<std::size_t> regions;
  Vec2 position;
};

struct SheetLinks {
  std::vector<Region> regions;
  std::optional<std::string> warning;

  static SheetLinks from_published(const document::links::SheetLinks& published, document::Size display,
                                   const document::Catalog& catalog);
  [[nodiscard]] std::vector<MarkerGroup> markers(float radius) const;
  [[nodiscard]] std::optional<std::size_t> hit_rectangle(Vec2 point) const;
};

// Where a link's marker goes on the paper, if it shows one.
std::optional<paper::Point> marker_center(const document::links::Link& link);

// Reading order of two regions: by marker (or bounds centre) y, then x, then index.
bool reading_before(const std::vector<Region>& regions, std::size_t a, std::size_t b);

}  // namespace vornet::view::sheet::links
