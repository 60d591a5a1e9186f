#pragma once
// Recently used source rasters of one session, bounded by the session's own byte
// limit and by a budget shared by every session of the viewer.
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "vornet-base/mutex.hpp"
#include <variant>
#include <vector>

#include "vornet-document/raster.hpp"

namespace vornet::content {

using document::SharedRaster;

namespace key {
struct Tile {
  std::uint64_t plan = 0;
  std::uint64_t level = 0;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  auto operator<=>(const Tile&) const = default;
};
struct Thumbnail {
  std::uint64_t plan = 0;
  auto operator<=>(const Thumbnail&) const = default;
};
}  // namespace key

// Every Tile key orders before every Thumbnail key.
using Key = std::variant<key::Tile, key::Thumbnail>;

// The viewer-wide byte budget of cached rasters. It only observes rasters: one
// counts for as long as it exists anywhere in the viewer.
class CacheBudget {
 public:
  static constexpr std::size_t kMaxEntries = 8'192;

  explicit CacheBudget(std::uint64_t limit = 0) : state_(State{{}, limit}) {}

  // Admits the raster (already registered counts once), or refuses when the
  // registrations are full or the bytes left are fewer than the raster's size.
  bool admit(const SharedRaster& raster);
  // Bytes of the rasters still alive; the largest value when the lock is unusable.
  std::uint64_t bytes();
  // Nothing is evicted: caches meet a lower limit at their next insertion.
  void set_limit(std::uint64_t limit);

 private:
  struct State {
    std::vector<std::weak_ptr<const document::Raster>> entries;
    std::uint64_t limit = 0;
  };
  static std::uint64_t prune_and_sum(State& state);
  Mutex<State> state_;
};

class RasterCache {
 public:
  explicit RasterCache(std::uint64_t limit = 0) : limit_(limit) {}

  // Looks a key up; a hit becomes the most recent use.
  SharedRaster get(const Key& key);
  // Keeps the raster under the key when it fits; failing to keep it is not an error.
  void insert(const Key& key, SharedRaster raster);
  // Removes the least recently used entry; false when the cache was empty.
  bool evict_oldest();
  // Empties the cache and admits future entries against `budget`.
  void share_budget(std::shared_ptr<CacheBudget> budget);
  void remove_where(const std::function<bool(const Key&)>& predicate);
  void clear();
  void set_limit(std::uint64_t limit);

  [[nodiscard]] std::uint64_t limit() const { return limit_; }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Slot {
    std::uint64_t stamp;
    SharedRaster raster;
  };
  std::map<Key, Slot> entries_;
  std::uint64_t limit_;
  std::uint64_t bytes_ = 0;
  std::uint64_t clock_ = 0;
  std::shared_ptr<CacheBudget> budget_;
};

}  // namespace vornet::content
