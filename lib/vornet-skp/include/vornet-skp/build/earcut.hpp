#pragma once
// Ear-clipping triangulation of a planar polygon with holes, and the wrapper
// that applies the reader's point cap, validation and winding rule.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vornet_skp::prepare::earcut {

// The clipping itself: flat coordinates (x0, y0, x1, y1, ...), the point index
// at which each hole starts. Index triples into the points, or nothing when the
// input cannot be clipped (odd coordinate count, hole starts out of order, or
// more work than the bound allows).
std::optional<std::vector<std::uint32_t>> clip(std::span<const double> coords, std::span<const std::uint32_t> holes);

struct EarPoint {
  double x = 0;
  double y = 0;
  std::int64_t vertex = 0;
};

using Triangle = std::array<std::int64_t, 3>;

inline constexpr std::size_t kMaxPoints = 65'536;

// The work bound of one clipping run, in nodes visited: a fixed allowance plus
// a share per point. A ring that needs more (a hostile one) gives no triangles.
inline constexpr std::uint64_t kStepsPerFace = 20'000'000;
inline constexpr std::uint64_t kStepsPerPoint = 1'000;

// The first ring is the outline, later rings are holes. Every triangle comes out
// counter-clockwise; any unusable input gives no triangles.
std::vector<Triangle> earcut_2d(const std::vector<std::vector<EarPoint>>& rings);

}  // namespace vornet_skp::prepare::earcut
