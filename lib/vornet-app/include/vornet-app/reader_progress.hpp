#pragma once
// How far the current opening has come, shared between the main thread and the
// reader thread. Each opening starts a new generation; a thread's reporter is
// bound to the generation it was started for, so a replaced thread's late
// reports change nothing, and progress only ever moves forward.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vornet-app/status.hpp"

namespace vornet::app::reader {

namespace detail {
struct LoadingState {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<status::Opening> opening;
  status::Progress progress;
};
}  // namespace detail

class LoadingReporter {
 public:
  // Reports nowhere.
  LoadingReporter() = default;
  void progress(const status::Progress& progress) const;

 private:
  friend class LoadingDiagnostics;
  LoadingReporter(std::shared_ptr<detail::LoadingState> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}
  std::shared_ptr<detail::LoadingState> state_;
  std::uint64_t generation_ = 0;
};

class LoadingDiagnostics {
 public:
  // A new generation with the given opening (none when idle) and its first progress.
  void begin_opening(std::optional<status::Opening> opening, status::Progress first = {});
  [[nodiscard]] LoadingReporter reporter() const;
  // The current opening and its progress; nothing when idle or when the
  // state is busy this very moment (the caller asks again next frame).
  [[nodiscard]] std::optional<std::pair<status::Opening, status::Progress>> opening() const;

 private:
  std::shared_ptr<detail::LoadingState> state_ = std::make_shared<detail::LoadingState>();
};

}  // namespace vornet::app::reader
