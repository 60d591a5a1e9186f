// The hold on work ahead of the shown view, and the presenter's use of it.
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

namespace {
// How often a waiting worker asks whether it is to stop: a cancelled batch
// steps aside for the next one, and only one steps aside at a time.
constexpr auto kAskEvery = std::chrono::milliseconds(4);
}  // namespace

void AheadHold::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

bool AheadHold::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool AheadHold::wait(const std::function<bool()>& give_up) const {
  std::unique_lock lock(mutex_);
  while (held_) {
    if (give_up && give_up()) return false;
    released_.wait_for(lock, kAskEvery);
  }
  return true;
}

void Tiles::hold_ahead() {
  if (!ahead_held()) ahead_hold = std::make_shared<AheadHold>();
}

void Tiles::release_ahead() {
  if (auto hold = std::exchange(ahead_hold, nullptr)) hold->release();
}

}  // namespace vornet::render::sheets::tiles
