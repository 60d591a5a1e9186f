#pragma once
// Which display tiles a sheet view wants: the tiles covering the visible part
// at the level that suits the zoom (with the next coarser level first while the
// zoom lies between two levels), the same under memory limits, the rings of
// neighbours worth preparing ahead, and the blend between two levels. Pure
// functions of the plan and the view, called every frame.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vornet-document/sheet.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-view/sheet/session_share.hpp"

namespace vornet::view::sheet {

inline constexpr std::size_t kMaxRequests = 192;

using SharedSession = std::shared_ptr<SessionShare>;
using SharedPlan = std::shared_ptr<const document::Plan>;

// One display tile, ordered session, plan, level, x, y.
struct Key {
  std::uint64_t session = 0;
  std::uint64_t plan = 0;
  std::uint32_t level = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend auto operator<=>(const Key&, const Key&) = default;
};

// The sheet being shown.
struct Target {
  SharedSession content;
  SharedPlan plan;
  std::uint64_t session = 0;  // copied into every key
  std::uint64_t sheet = 0;    // the catalog entry the session finds the plan by
};

struct Box {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct TileView {
  Box sheet;          // where the whole sheet lies, in canvas points
  Box clip;           // the visible part of the canvas
  float scale = 1;    // physical pixels per level-0 display pixel
};

// Memory limits of a request list; no limits switch every byte check off.
struct Limits {
  std::uint64_t host = 0;
  std::uint64_t texture = 0;
  image::Format format = image::Format::Bc7;
};

// 1 + the first level (0..32) whose display size is 1 x 1, or 33.
std::uint32_t level_count(const document::Plan& plan);

std::vector<Key> requests(const Target& target, const TileView& view);
std::vector<Key> payload_requests(const Target& target, const TileView& view, std::uint64_t host_limit,
                                  std::uint64_t texture_limit, image::Format format);
std::vector<Key> select_requests(const document::Plan& plan, std::uint64_t session, const TileView& view,
                                 const std::optional<Limits>& limits);
// The tiles of one level that the view shows, nearest the centre first; more
// than 192 stops early with 193 keys.
std::vector<Key> visible(const document::Plan& plan, std::uint64_t session, const TileView& view,
                         std::uint32_t level);
// Tiles in rings (at most 4) around each level's wanted keys, nearest first.
std::vector<Key> prefetch(const Target& target, std::span<const Key> keys, std::uint32_t rings, std::size_t limit);

namespace filtering {
struct Selection {
  std::uint32_t fine = 0;
  std::uint32_t coarse = 0;
  float blend = 0;
};
Selection select(std::uint32_t level_count, float scale);
}  // namespace filtering

}  // namespace vornet::view::sheet
