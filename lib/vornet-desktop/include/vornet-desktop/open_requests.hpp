#pragma once
// The one-slot mailbox through which dropped files (and any other outside
// open request) reach the next frame. A newer request replaces one still pending.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vornet::desktop::open_requests {

class OpenRequests {
 public:
  OpenRequests() : slot_(std::make_shared<Slot>()) {}

  // Stores the first path of the sequence (the rest is dropped); false without one.
  bool submit(std::span<const std::filesystem::path> paths) const;
  // Takes the pending path, leaving the slot empty.
  std::optional<std::filesystem::path> take() const;

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
  };
  std::shared_ptr<Slot> slot_;  // copies share the slot
};

}  // namespace vornet::desktop::open_requests
