/*
 * Device callbacks store a failure sentence in a shared, locked slot and wake the loop, which
 * reads it back through `message`.
 */
#include "host/graphics.hpp"

#include "texts.hpp"

namespace vornet::host {

void GraphicsFailure::report(std::string message) const {
  std::lock_guard lock(slot_->mutex);
  if (!slot_->text) slot_->text = std::move(message);
}

std::optional<std::string> GraphicsFailure::message() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->text;
}

void watch_graphics(gpu::Device& device, const GraphicsFailure& failure, engine::Waker waker) {
  // The captured copy of `failure` shares its slot with the caller's, so reports show there.
  device.watch_errors([failure, waker](const std::string& error) {
    // Stored before the wake, so the woken loop finds the text.
    failure.report(texts::rendering_failed(error));
    waker.wake("graphics failure");
  });
  device.watch_loss([failure, waker](gpu::LossReason reason, const std::string& message) {
    if (reason == gpu::LossReason::Destroyed) return;
    failure.report(texts::device_lost(message));
    waker.wake("graphics failure");
  });
}

std::array<bool, 3> msaa_support(const gpu::Caps& caps) {
  // A `max_samples` of 4 gives {true, true, false}.
  return {caps.max_samples >= 2, caps.max_samples >= 4, caps.max_samples >= 8};
}

}  // namespace vornet::host
