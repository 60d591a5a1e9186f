/*
 * Caches rasters by key, dropping the least recently used when room runs out. Each RasterCache
 * owns its rasters and has its own limit; a CacheBudget can join several caches under one more
 * limit, holding only weak references, so its sum follows the rasters still alive. insert() makes
 * room locally first, then evicts until the budget admits the raster.
 */
#include "vornet-content/raster_cache.hpp"


#include "vornet-content/saturating.hpp"

namespace vornet::content {

namespace {
std::uint64_t size_of(const SharedRaster& raster) { return raster ? raster->bytes() : 0; }
}  // namespace

std::uint64_t CacheBudget::prune_and_sum(State& state) {
  std::erase_if(state.entries, [](const auto& weak) { return weak.expired(); });
  std::uint64_t used = 0;
  for (const auto& weak : state.entries) {
    if (auto raster = weak.lock()) used = sat_add(used, size_of(raster));
  }
  return used;
}

bool CacheBudget::admit(const SharedRaster& raster) {
  auto state = state_.lock();
  if (!state) return false;
  std::uint64_t used = prune_and_sum(**state);
  for (const auto& weak : (*state)->entries) {
    // Neither ordered before the other means the same owner: a raster already counted is admitted
    // again at no charge.
    if (!weak.owner_before(raster) && !raster.owner_before(weak)) return true;
  }
  if ((*state)->entries.size() >= kMaxEntries) return false;
  std::uint64_t left = sat_sub((*state)->limit, used);
  if (left < size_of(raster)) return false;
  (*state)->entries.push_back(raster);
  return true;
}

std::uint64_t CacheBudget::bytes() {
  auto state = state_.lock();
  // If the lock fails, report the maximum, so the budget looks full rather than empty.
  if (!state) return kMaxBytes;
  return prune_and_sum(**state);
}

void CacheBudget::set_limit(std::uint64_t limit) {
  auto state = state_.lock();
  if (state) (*state)->limit = limit;
}

SharedRaster RasterCache::get(const Key& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  it->second.stamp = ++clock_;
  return it->second.raster;
}

void RasterCache::insert(const Key& key, SharedRaster raster) {
  const std::uint64_t s = size_of(raster);
  // Checked first because `limit_ - s` below would wrap for a larger raster; an entry already
  // under the key stays.
  if (s < 1 || s > limit_) return;
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= size_of(it->second.raster);
    entries_.erase(it);
  }
  while (bytes_ > limit_ - s) {
    if (!evict_oldest()) break;
  }
  while (budget_) {
    if (budget_->admit(raster)) break;
    // Evicting frees shared room only when no one else holds the raster, so several rounds may be
    // needed.
    if (!evict_oldest()) return;  // nothing left to give up: not cached
  }
  entries_.emplace(key, Slot{++clock_, std::move(raster)});
  bytes_ += s;
}

bool RasterCache::evict_oldest() {
  if (entries_.empty()) return false;
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.stamp < oldest->second.stamp) oldest = it;
  }
  bytes_ -= size_of(oldest->second.raster);
  entries_.erase(oldest);
  return true;
}

void RasterCache::share_budget(std::shared_ptr<CacheBudget> budget) {
  // Existing entries were never admitted to the new budget, so they are dropped.
  clear();
  budget_ = std::move(budget);
}

void RasterCache::remove_where(const std::function<bool(const Key&)>& predicate) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (predicate(it->first)) {
      bytes_ -= size_of(it->second.raster);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void RasterCache::clear() {
  entries_.clear();
  bytes_ = 0;
}

void RasterCache::set_limit(std::uint64_t limit) {
  limit_ = limit;
  while (bytes_ > limit_ && evict_oldest()) {
  }
}

}  // namespace vornet::content
