#pragma once
// Graphics failure: the first GPU error nobody handled, or the loss of the
// graphics context, kept as a sentence; the loop is woken, ends after that
// frame with an error exit, and the sentence becomes the run's error.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vornet-engine/waker.hpp"
#include "vornet-gpu/device.hpp"

namespace vornet::host {

class GraphicsFailure {
 public:
  GraphicsFailure() : slot_(std::make_shared<Slot>()) {}
  // Keeps the first message; later ones are dropped.
  void report(std::string message) const;
  [[nodiscard]] std::optional<std::string> message() const;

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  std::shared_ptr<Slot> slot_;
};

// Watches the device's unasked errors and its loss (a loss the viewer caused
// by releasing the device is no failure), waking the loop with `waker`.
void watch_graphics(gpu::Device& device, const GraphicsFailure& failure, engine::Waker waker);

// Whether 2, 4 and 8 samples per pixel are usable for the window, the colour
// and the depth targets.
std::array<bool, 3> msaa_support(const gpu::Caps& caps);

}  // namespace vornet::host
