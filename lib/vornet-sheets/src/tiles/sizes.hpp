#pragma once
// Sizes of one tile key, computed from the plan alone: its display rectangle,
// padded rectangle, compressed bytes and preparation working bytes.
#include <cstdint>
#include <optional>

#include "vornet-content/imaging/display.hpp"
#include "vornet-content/saturating.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

using content::sat_add;
using content::sat_sub;

inline content::DisplayTile display_tile(const Key& key) { return {key.level, key.x, key.y}; }

inline std::optional<content::imaging::Rect> tile_rect(const document::Plan& plan, const Key& key) {
  return content::imaging::tile_rect(display_tile(key), plan.display_size(key.level));
}

inline std::optional<content::imaging::Rect> padded(const document::Plan& plan, const Key& key) {
  return content::imaging::padded_rect(display_tile(key), plan.display_size(key.level));
}

// Compressed bytes of the key's padded tile; none outside its level.
inline std::optional<std::uint64_t> encoded_bytes(const document::Plan& plan, const Key& key) {
  auto p = padded(plan, key);
  if (!p) return std::nullopt;
  return image::format::bytes(p->width, p->height);
}

// Working bytes of preparing the key's tile; none outside its level.
inline std::optional<std::uint64_t> working_bytes(const document::Plan& plan, const Key& key) {
  auto w = content::imaging::display_working(plan, display_tile(key));
  if (!w) return std::nullopt;
  return w->first;
}

inline bool same_sheet(const Key& key, const Target& target) {
  return target.plan && key.session == target.session && key.plan == target.plan->index;
}

inline std::uint64_t sat_double(std::uint64_t v) { return v >= (1ull << 63) ? content::kMaxBytes : v * 2; }

}  // namespace vornet::render::sheets::tiles
