/*
 * Chooses positions for measurement labels so that they keep clear of one another where possible.
 * Each request offers boxes in order of preference, and the first one that overlaps no earlier
 * label is taken. Chosen boxes go into one list and are filed by index under the grid cells they
 * cover, so a search reads only nearby boxes. The outcome therefore depends on the order in which
 * labels are placed.
 */
#include "vornet-view/measure/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornet::view::measure {

namespace {
constexpr float kGap = 2;
constexpr double kCell = 64;

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. NaN becomes 0.
std::int32_t saturating_floor(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (f >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

std::int32_t plus8(std::int32_t v) {
  return v > std::numeric_limits<std::int32_t>::max() - 8 ? std::numeric_limits<std::int32_t>::max() : v + 8;
}

struct CellRange {
  std::int32_t c0, c1, r0, r1;
};

// The gap is added before dividing, so a box from 0 to 100 covers cells -1 to 1. The cap holds an
// axis to nine cells, which bounds the work for a huge box.
CellRange cells_of(const LabelBox& b) {
  const auto c0 = saturating_floor((static_cast<double>(b.min_x) - kGap) / kCell);
  const auto r0 = saturating_floor((static_cast<double>(b.min_y) - kGap) / kCell);
  const auto c1 = std::min(plus8(c0), saturating_floor((static_cast<double>(b.max_x) + kGap) / kCell));
  const auto r1 = std::min(plus8(r0), saturating_floor((static_cast<double>(b.max_y) + kGap) / kCell));
  return {c0, c1, r0, r1};
}

// Both halves pass through uint32, otherwise the sign bits of a negative row would overwrite the
// column.
std::int64_t key(std::int32_t c, std::int32_t r) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(c)) << 32U) |
                                   static_cast<std::uint32_t>(r));
}

LabelBox centred(float cx, float cy, float w, float h) { return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}; }

void add_candidates(const LabelPlacement& p, float w, float h, LabelKind kind, std::vector<LabelBox>& out) {
  const float ax = p.anchor[0], ay = p.anchor[1];
  const float dx = p.direction[0], dy = p.direction[1];
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) {
    // Without a usable direction the boxes stack on the anchor: height 10 gives offsets 0, 14,
    // -14, 28 and -28.
    const float step = h + 4;
    for (float off : {0.0F, step, -step, 2 * step, -2 * step}) out.push_back(centred(ax, ay + off, w, h));
    return;
  }
  // For a unit direction, e is the box's extent along it, so r1 leaves 8 units beside the anchor.
  // A 40 by 10 box along x gives offsets 28, -28, 72 and 116; an Angle label uses -44 second.
  const float e = std::abs(dx) * w + std::abs(dy) * h;
  const float r1 = e / 2 + 8;
  const float r2 = kind == LabelKind::Angle ? r1 + 16 : r1;
  for (float t : {r1, -r2, r1 + e + 4, r1 + 2 * (e + 4)}) out.push_back(centred(ax + t * dx, ay + t * dy, w, h));
}
}  // namespace

std::vector<LabelBox> LabelRequest::candidates() const {
  std::vector<LabelBox> out;
  add_candidates(primary, size[0], size[1], kind, out);
  if (alternate) add_candidates(*alternate, size[0], size[1], kind, out);
  return out;
}

bool LabelLayout::taken(const LabelBox& box) const {
  const auto r = cells_of(box);
  // The 64-bit counter lets the loop end even when the last cell is the largest int32.
  for (std::int64_t c = r.c0; c <= r.c1; ++c) {
    for (std::int64_t w = r.r0; w <= r.r1; ++w) {
      const auto it = cells_.find(key(static_cast<std::int32_t>(c), static_cast<std::int32_t>(w)));
      if (it == cells_.end()) continue;
      for (std::size_t i : it->second) {
        const auto& b = boxes_[i];
        if (box.min_x < b.max_x + kGap && b.min_x < box.max_x + kGap && box.min_y < b.max_y + kGap &&
            b.min_y < box.max_y + kGap) {
          return true;
        }
      }
    }
  }
  return false;
}

std::optional<LabelBox> LabelLayout::place(const LabelRequest& request) {
  const auto candidates = request.candidates();
  if (candidates.empty()) return std::nullopt;
  std::optional<LabelBox> chosen;
  // The budget counts calls, not boxes tried. Once it is spent, Angle labels are dropped and other
  // kinds take their first candidate, overlapping or not.
  if (attempts_ < kSearchBudget) {
    ++attempts_;
    for (const auto& c : candidates) {
      if (!taken(c)) {
        chosen = c;
        break;
      }
    }
  }
  if (!chosen) {
    if (request.kind == LabelKind::Angle) return std::nullopt;
    chosen = candidates.front();
  }
  const std::size_t index = boxes_.size();
  boxes_.push_back(*chosen);
  const auto r = cells_of(*chosen);
  for (std::int64_t c = r.c0; c <= r.c1; ++c) {
    for (std::int64_t w = r.r0; w <= r.r1; ++w) {
      cells_[key(static_cast<std::int32_t>(c), static_cast<std::int32_t>(w))].push_back(index);
    }
  }
  return chosen;
}

}  // namespace vornet::view::measure
