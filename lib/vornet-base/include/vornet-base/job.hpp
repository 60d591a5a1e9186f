#pragma once
// Background work whose result the main thread collects once per frame. The
// finished flag is explicit: it turns true only after the result is in place, so
// a poll never sees a worker that is "done" without a result.
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "vornet-base/thread.hpp"

namespace vornet {

template <typename T>
class Job {
 public:
  Job() = default;
  explicit Job(JoinHandle<T> handle) : handle_(std::move(handle)) {}

  template <typename F>
  static Job start(std::string name, F work, ThreadOptions options = {}) {
    return Job(spawn_named(std::move(name), std::move(work), options));
  }

  [[nodiscard]] bool running() const noexcept { return handle_.valid() && !handle_.is_finished(); }
  [[nodiscard]] bool is_finished() const noexcept { return handle_.valid() && handle_.is_finished(); }

  // Takes the result when the worker has finished; otherwise nothing, without blocking.
  std::optional<std::expected<T, Panic>> poll() {
    if (!is_finished()) return std::nullopt;
    return handle_.join();
  }

  // Waits for the result.
  std::expected<T, Panic> wait() { return handle_.join(); }

 private:
  JoinHandle<T> handle_;
};

}  // namespace vornet
