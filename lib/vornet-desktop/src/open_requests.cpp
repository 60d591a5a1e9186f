/*
 * Holds one pending path behind a mutex: submit stores the first of its paths, replacing one not
 * yet taken, and take empties the slot.
 */
#include "vornet-desktop/open_requests.hpp"

namespace vornet::desktop::open_requests {

bool OpenRequests::submit(std::span<const std::filesystem::path> paths) const {
  if (paths.empty()) return false;
  std::lock_guard lock(slot_->mutex);
  slot_->path = paths.front();
  return true;
}

std::optional<std::filesystem::path> OpenRequests::take() const {
  std::lock_guard lock(slot_->mutex);
  return std::exchange(slot_->path, std::nullopt);
}

}  // namespace vornet::desktop::open_requests
