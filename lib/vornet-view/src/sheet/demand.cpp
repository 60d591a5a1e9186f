/*
 * Decides which display tiles a view of a drawing needs, and in what order. The scale picks a
 * level through choose, visible lists the tiles of a level under the clip box, and select_requests
 * moves to coarser levels until the list is short enough and, when limits are given, fits them.
 * Further tiles around a finished list come from prefetch, and filtering::select gives the
 * matching pair of levels to blend.
 */
#include "vornet-view/sheet/demand.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "vornet-content/imaging/display.hpp"

namespace vornet::view::sheet {

namespace {

constexpr std::uint32_t kTile = 256;

struct Choice {
  std::uint32_t level = 0;
  float fraction = 0;
};

// Splits the wanted reduction into whole levels and a rest. Scale 0.25 gives -0.35 + 2 = 1.65, so
// level 1 and fraction 0.65; the 0.35 leans towards finer levels. The rest stays below 1 unless
// the last level stopped the count. A scale that is not finite and positive selects level 0.
Choice choose(std::uint32_t n, float scale) {
  const std::uint32_t last = n == 0 ? 0 : n - 1;
  float c = 0;
  if (std::isfinite(scale) && scale > 0) c = std::max(0.0F, -0.35F - std::log2(scale));
  std::uint32_t i = 0;
  if (n >= 2 && c >= 1) {
    do {
      ++i;
      c -= 1;
    } while (!(c < 1 || i >= last));
  }
  return {i, c};
}

// Rounds up, so 257 pixels need 2 tiles; the sum is 64-bit because it could wrap near the top of
// the 32-bit range.
std::uint32_t cells(std::uint32_t pixels) { return static_cast<std::uint32_t>((std::uint64_t{pixels} + kTile - 1) / kTile); }

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Texture memory must hold all padded tiles. Host memory must hold twice that plus the largest
// working need of a single tile, which is why m is a maximum and not a sum.
bool fits(const document::Plan& plan, const std::vector<Key>& keys, const Limits& limits) {
  std::uint64_t h = 0, m = 0;
  for (const Key& k : keys) {
    const content::DisplayTile tile{k.level, k.x, k.y};
    auto padded = content::imaging::padded_rect(tile, plan.display_size(k.level));
    auto working = content::imaging::display_working(plan, tile);
    if (!padded || !working) continue;
    h = add_sat(h, image::format::bytes(padded->width, padded->height));
    m = std::max(m, working->first);
  }
  return h <= limits.texture && add_sat(add_sat(h, h), m) <= limits.host;
}

// max of two floats where a NaN operand yields the first.
float max_first(float a, float b) { return b > a ? b : a; }
float min_first(float a, float b) { return b < a ? b : a; }

std::uint32_t tile_coordinate(float v, float origin, float extent, std::uint32_t pixels) {
  float t = (v - origin) / extent * static_cast<float>(pixels) * (1.0F / 256.0F);
  // Written as a negation so that NaN becomes 0 as well as negative values. The cap below matters
  // too, since converting a float beyond the integer's range is undefined.
  if (!(t >= 0)) t = 0;
  t = std::min(t, 1'000'000.0F);
  return static_cast<std::uint32_t>(t);
}

}  // namespace

// Counts levels up to the first that is 1 by 1, or 33 if none is found. The result is at least 1,
// which select_requests relies on when it subtracts 1.
std::uint32_t level_count(const document::Plan& plan) {
  for (std::uint32_t l = 0; l <= 32; ++l) {
    const auto s = plan.display_size(l);
    if (s.width == 1 && s.height == 1) return l + 1;
  }
  return 33;
}

std::vector<Key> visible(const document::Plan& plan, std::uint64_t session, const TileView& view,
                         std::uint32_t level) {
  const document::Size size = plan.display_size(level);
  const Box& s = view.sheet;
  const Box& c = view.clip;
  for (float v : {s.min_x, s.min_y, s.max_x, s.max_y, c.min_x, c.min_y, c.max_x, c.max_y}) {
    if (!std::isfinite(v)) return {};
  }
  const float ix0 = max_first(s.min_x, c.min_x), iy0 = max_first(s.min_y, c.min_y);
  const float ix1 = min_first(s.max_x, c.max_x), iy1 = min_first(s.max_y, c.max_y);
  if (!(s.max_x > s.min_x) || !(s.max_y > s.min_y) || !(ix1 > ix0) || !(iy1 > iy0)) return {};
  const float ex = s.max_x - s.min_x, ey = s.max_y - s.min_y;
  const std::uint32_t x0 = tile_coordinate(ix0, s.min_x, ex, size.width);
  const std::uint32_t y0 = tile_coordinate(iy0, s.min_y, ey, size.height);
  // One is added to make the end exclusive, and the cut to the grid's size below removes a tile
  // past the edge.
  const std::uint64_t x1 = std::uint64_t{tile_coordinate(ix1, s.min_x, ex, size.width)} + 1;
  const std::uint64_t y1 = std::uint64_t{tile_coordinate(iy1, s.min_y, ey, size.height)} + 1;
  const std::uint32_t columns = cells(size.width), rows = cells(size.height);
  const auto x_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(x1, columns));
  const auto y_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(y1, rows));
  const std::uint32_t x_start = std::min(x0, columns), y_start = std::min(y0, rows);
  if (y0 >= y_end || x0 >= x_end) return {};
  std::vector<Key> keys;
  for (std::uint32_t y = y_start; y < y_end; ++y) {
    for (std::uint32_t x = x_start; x < x_end; ++x) {
      // Stops one key above the maximum on purpose: select_requests sees the list as too long and
      // tries a coarser level, without building a huge list first.
      if (keys.size() > kMaxRequests) return keys;
      keys.push_back(Key{session, plan.index, level, x, y});
    }
  }
  const std::int64_t cx = (std::int64_t{x_start} + x_end) / 2, cy = (std::int64_t{y_start} + y_end) / 2;
  // Tiles nearest the middle come first, measured in steps along both axes; ties keep their row
  // order. The centre is signed 64-bit, so the differences can go below zero.
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    return std::abs(a.x - cx) + std::abs(a.y - cy) < std::abs(b.x - cx) + std::abs(b.y - cy);
  });
  return keys;
}

std::vector<Key> select_requests(const document::Plan& plan, std::uint64_t session, const TileView& view,
                                 const std::optional<Limits>& limits) {
  if (limits && limits->texture == 0) return {};
  const std::uint32_t n = level_count(plan);
  const Choice choice = choose(n, view.scale);
  const std::uint32_t last = n - 1;
  // The first attempt leaves out the coarser neighbour when there is nothing to blend with it.
  // Later attempts include it until the last level is reached.
  const bool coarse_left_out = choice.fraction <= 0 || choice.level == last;
  const std::uint32_t end = std::max(choice.level, last);
  // With 5 levels and a choice of level 1, fraction 0.65, the attempts are levels 2 and 1, then 3
  // and 2, then 4 and 3, then 4 alone. If that fails too, the result is empty.
  for (std::uint32_t d = choice.level;; ++d) {
    std::vector<Key> list;
    // Coarse tiles go in front of the fine ones, so a caller working in order has the coarse ones
    // first.
    if (d != last && !(coarse_left_out && d == choice.level)) list = visible(plan, session, view, std::min(d + 1, last));
    auto fine = visible(plan, session, view, d);
    list.insert(list.end(), fine.begin(), fine.end());
    if (list.size() <= kMaxRequests && (!limits || fits(plan, list, *limits))) return list;
    if (d >= end) return {};
  }
}

std::vector<Key> requests(const Target& target, const TileView& view) {
  if (!target.plan) return {};
  return select_requests(*target.plan, target.session, view, std::nullopt);
}

std::vector<Key> payload_requests(const Target& target, const TileView& view, std::uint64_t host_limit,
                                  std::uint64_t texture_limit, image::Format format) {
  if (!target.plan) return {};
  return select_requests(*target.plan, target.session, view, Limits{host_limit, texture_limit, format});
}

// Takes the bounding box of the given keys on each level and offers the tiles around it, up to
// four rings out. Tiles inside the box are not offered, even if they are absent from keys.
std::vector<Key> prefetch(const Target& target, std::span<const Key> keys, std::uint32_t rings, std::size_t limit) {
  if (rings == 0 || limit == 0 || !target.plan) return {};
  const std::int64_t r = std::min<std::uint32_t>(rings, 4);
  struct Box2 {
    std::int64_t x0, y0, x1, y1;
  };
  std::map<std::uint32_t, Box2> boxes;
  for (const Key& k : keys) {
    auto [it, fresh] = boxes.try_emplace(k.level, Box2{k.x, k.y, k.x, k.y});
    if (!fresh) {
      it->second.x0 = std::min<std::int64_t>(it->second.x0, k.x);
      it->second.y0 = std::min<std::int64_t>(it->second.y0, k.y);
      it->second.x1 = std::max<std::int64_t>(it->second.x1, k.x);
      it->second.y1 = std::max<std::int64_t>(it->second.y1, k.y);
    }
  }
  struct Candidate {
    std::int64_t ring, distance;
    Key key;
  };
  std::vector<Candidate> candidates;
  for (const auto& [level, b] : boxes) {
    const document::Size size = target.plan->display_size(level);
    const std::int64_t columns = cells(size.width), rows = cells(size.height);
    const std::int64_t cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    for (std::int64_t y = std::max<std::int64_t>(0, b.y0 - r); y < std::min(rows, b.y1 + r + 1); ++y) {
      for (std::int64_t x = std::max<std::int64_t>(0, b.x0 - r); x < std::min(columns, b.x1 + r + 1); ++x) {
        // Distance outside the box along x, or 0 within it: for a box from 2 to 4, x = 6 gives 2.
        // The larger of gx and gy is the ring, so corner tiles belong to the same ring as the
        // sides.
        const std::int64_t gx = x < b.x0 ? b.x0 - x : x > b.x1 ? x - b.x1 : 0;
        const std::int64_t gy = y < b.y0 ? b.y0 - y : y > b.y1 ? y - b.y1 : 0;
        const std::int64_t ring = std::max(gx, gy);
        if (ring == 0) continue;
        candidates.push_back({ring, std::abs(x - cx) + std::abs(y - cy),
                              Key{target.session, target.plan->index, level, static_cast<std::uint32_t>(x),
                                  static_cast<std::uint32_t>(y)}});
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Nearer rings win, then tiles closer to the middle; the negated level puts the coarser tile
    // first on a tie.
    return std::tuple(a.ring, a.distance, -std::int64_t{a.key.level}) <
           std::tuple(b.ring, b.distance, -std::int64_t{b.key.level});
  });
  std::vector<Key> out;
  for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) out.push_back(candidates[i].key);
  return out;
}

namespace filtering {

// Uses the same choose as the tile requests, so blending starts from the level they aim for. The
// last level has no coarser partner: both levels are then equal and the fraction is 0, which also
// drops a rest of 1 or more left by choose.
Selection select(std::uint32_t n, float scale) {
  const std::uint32_t last = n == 0 ? 0 : n - 1;
  const Choice choice = n <= 1 ? Choice{0, 0} : choose(n, scale);
  const std::uint32_t level = std::min(choice.level, last);
  return Selection{level, std::min(level + 1, last), level == last ? 0.0F : choice.fraction};
}

}  // namespace filtering

}  // namespace vornet::view::sheet
