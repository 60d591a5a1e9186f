#pragma once
// Links drawn on a sheet: where each leads, and the region on the paper that
// follows it. The readers fill the destinations; everyone else reads them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-document/sheet.hpp"

namespace vornet::document::links {

// A point on the paper in metres, y growing upward from the bottom edge.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A sheet page of the same document: its catalog entry and 1-based page number.
struct SheetPage {
  std::uint64_t entry = 0;
  std::uint64_t page = 1;
  friend bool operator==(const SheetPage&, const SheetPage&) = default;
};

// The drawing of the target sheet a destination points at, when one drawing
// carries the target: its frame on that sheet (or why it has none), its
// position among the sheet's drawings, its name and the sheet's paper.
struct DestinationDrawing {
  std::variant<std::array<double, 4>, std::string> frame = std::string();  // x0, y0, x1, y1 in metres
  std::optional<std::string> name;
  std::uint64_t index = 0;
  PaperSize paper;
  friend bool operator==(const DestinationDrawing&, const DestinationDrawing&) = default;
};

struct Destination {
  SheetPage page;
  std::optional<DestinationDrawing> drawing{};  // BIMx links to a drawing or view point
  friend bool operator==(const Destination&, const Destination&) = default;
};

// A link that cannot be followed, and why.
struct Unfollowable {
  std::string reason;
  friend bool operator==(const Unfollowable&, const Unfollowable&) = default;
};

struct Link {
  std::variant<Destination, Unfollowable> primary = Unfollowable{};
  std::vector<Destination> others;
  std::vector<Point> region;  // corners in order
  Point centre;
  bool shown = true;
  friend bool operator==(const Link&, const Link&) = default;
};

struct SheetLinks {
  std::vector<Link> links;
  std::vector<std::string> issues;
  std::uint64_t page_index = 0;
  std::uint64_t page_number = 1;
  PaperSize paper;
};

}  // namespace vornet::document::links
