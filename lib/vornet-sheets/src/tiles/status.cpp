// How complete the wanted detail is, and stopping or ending the tile work.
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

namespace {
constexpr const char* kReducedText = "Reduced detail / memory budget limited; coarser coverage retained";
constexpr const char* kLoadingText = "Loading plan detail\u2026";
}  // namespace

// These are the first two cases of detail_status in the same order; a tile that is merely still
// loading is no warning.
bool Tiles::has_warning() const {
  if (reduced) return true;
  for (const auto& key : wanted)
    if (failures.contains(key)) return true;
  return false;
}

// The order ranks the answers: reduced coverage hides a failure, and a failure hides loading. A
// Failed answer points into `failures`, so it must be used before that map changes, as pause does
// when it clears it.
std::optional<DetailStatus> Tiles::detail_status() const {
  if (reduced) return DetailStatus{DetailKind::Reduced, nullptr};
  for (const auto& key : wanted)
    if (auto it = failures.find(key); it != failures.end()) return DetailStatus{DetailKind::Failed, &it->second};
  if (resident.empty()) {
    if (wanted.empty()) return std::nullopt;
    return DetailStatus{DetailKind::Loading, nullptr};
  }
  for (const auto& key : wanted)
    if (!resident.contains(key)) return DetailStatus{DetailKind::Loading, nullptr};
  return std::nullopt;
}

std::optional<std::string> Tiles::status() const {
  auto detail = detail_status();
  if (!detail) return std::nullopt;
  switch (detail->kind) {
    case DetailKind::Reduced: return std::string(kReducedText);
    // Only the Failed kind carries a non-null failure, so the pointer is followed in this case
    // alone.
    case DetailKind::Failed: return detail->failure->message;
    case DetailKind::Loading: return std::string(kLoadingText);
  }
  return std::nullopt;
}

// Stricter than detail_status returning nothing: each wanted tile must also be acknowledged, and
// an empty view does not count as settled. The update passes the answer to the disk warming.
bool Tiles::detail_settled() const {
  if (wanted.empty() || resident.empty()) return false;
  for (const auto& key : wanted) {
    auto it = resident.find(key);
    if (it == resident.end() || !it->second.second.acknowledged() || failures.contains(key)) return false;
  }
  return true;
}

// Cancelling only raises a flag: the job stays in place, and update drops it once its worker has
// finished. Resident tiles are kept.
void Tiles::pause() {
  if (background.disk_job) background.disk_job->cancel->store(true);
  background.last_failure.reset();
  background.scanned.clear();
  background.memory_queue.clear();
  background.disk_queue.clear();
  deferred.reset();
  taken_ahead.clear();
  wanted.clear();
  prefetch.clear();
  retry_scratch = 0;
  limited_key.reset();
  fallback.clear();
  failures.clear();
  if (job) job->cancel->store(true);
}

void Tiles::close() {
  pause();
  release_ahead();
  validation.reset();
  failure.reset();
  progress_sheet.reset();
  progress.reset();
  needed_bytes.reset();
  // The keys are copied first so that the loop does not walk `resident` while evict works on it.
  std::vector<Key> keys;
  for (const auto& [key, entry] : resident) keys.push_back(key);
  for (const auto& key : keys) evict(key);
}

}  // namespace vornet::render::sheets::tiles
