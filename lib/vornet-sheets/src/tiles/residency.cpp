// Bookkeeping around residency: failure back-off, eviction with the memory
// kept counted until the GPU is done, releases, and prefetch around the view.
#include <algorithm>

#include "sizes.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

namespace {
constexpr std::size_t kMaxPrefetch = 64;
}

// The earlier failure of the same key is passed on so the new record can build on it. Only a
// wanted tile schedules a repaint for its retry.
void Tiles::record_failure(gui::Context& ctx, const Key& key, Failure failure_record) {
  const double now = ctx.time();
  auto previous = failures.find(key);
  failure_record.record(previous != failures.end() ? &previous->second : nullptr, now);
  if (std::find(wanted.begin(), wanted.end(), key) != wanted.end()) {
    if (auto left = failure_record.remaining(now))
      ctx.request_repaint_after(std::chrono::duration<double>(*left).count(), "sheet tile retry");
  }
  // Stored last, since the earlier record is read in place from this map.
  failures.insert_or_assign(key, std::move(failure_record));
}

void Tiles::evict(const Key& key) {
  auto it = resident.find(key);
  if (it == resident.end()) return;
  // Moved out before the erase so the texture outlives its map entry and is still held when the
  // generation is taken below.
  Texture texture = std::move(it->second.second);
  resident.erase(it);
  resident_bytes = sat_sub(resident_bytes, texture.bytes);
  if (completion) {
    const std::uint64_t generation = completion->retire();
    // The same figure host_bytes() uses, so the host total does not change as the tile moves from
    // resident to retiring.
    const std::uint64_t host = texture.upload_released() ? 4096 : texture.upload_bytes;
    retiring.push_back({generation, texture.bytes, host});
  }
  warming_label = "Limited by budget";
}

void Tiles::release_finished() {
  background.release_finished();
  // A job that finished without being cancelled stays in place.
  if (job && job->cancelled() && job->finished()) job.reset();
  if (stopping && stopping->finished()) stopping.reset();
  if (!completion) {
    retiring.clear();
    return;
  }
  std::erase_if(retiring, [&](const Retiring& r) { return completion->released(r.generation); });
}

// Picks the lowest stamp outside the protected and fallback sets, or nothing when every resident
// tile is in one of them.
std::optional<Key> Tiles::victim(const KeySet& protect) const {
  const std::pair<std::uint64_t, Texture>* best = nullptr;
  std::optional<Key> chosen;
  // Keys iterate in order, so the first of equal stamps wins with a strict test.
  for (const auto& [key, entry] : resident) {
    if (protect.contains(key) || fallback.contains(key)) continue;
    if (best == nullptr || entry.first < best->first) {
      best = &entry;
      chosen = key;
    }
  }
  return chosen;
}

// Counts resident bytes only, not retiring ones, so each eviction brings the loop nearer its end.
// The budget can stay exceeded when only protected tiles remain.
void Tiles::trim(const KeySet& protect) {
  while (resident_bytes > gpu_budget) {
    auto key = victim(protect);
    if (!key) return;
    evict(*key);
  }
}

void Tiles::prepare_prefetch(const Target& target, const KeySet& wanted_set) {
  // Once every wanted tile can be drawn, the fallbacks lose their protection from victim().
  if (!wanted_set.empty() && std::all_of(wanted_set.begin(), wanted_set.end(), [&](const Key& k) {
        auto it = resident.find(k);
        return it != resident.end() && it->second.second.acknowledged();
      }))
    fallback.clear();
  // One full tile is kept spare. With a budget of 10 full tiles and 6 in use, room is 3 and at
  // most 3 are listed; over budget it saturates to zero.
  const std::uint64_t room = sat_sub(sat_sub(gpu_budget, kFullTileBytes), gpu_in_use());
  prefetch.clear();
  if (!warming) return;
  std::vector<Key> keys(wanted_set.begin(), wanted_set.end());
  auto candidates = view::sheet::prefetch(target, keys, prefetch_rings, kMaxPrefetch);
  if (room < kFullTileBytes || candidates.empty()) return;
  const std::size_t limit = std::min<std::uint64_t>(room / kFullTileBytes, kMaxPrefetch);
  for (const auto& key : candidates) {
    if (prefetch.size() >= limit) break;
    // Resident candidates are skipped without using up the limit.
    if (!resident.contains(key)) prefetch.push_back(key);
  }
}

}  // namespace vornet::render::sheets::tiles
