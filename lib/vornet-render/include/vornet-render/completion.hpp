#pragma once
// The GPU completion clock. Every submitted frame carries a marker (1, 2, ...);
// the device reports which markers completed; whoever frees GPU memory takes a
// retirement marker and frees once that marker is released.
//
// Threading: a cheap handle; clones share the same cells. Counters are atomic
// (completion callbacks may run on another thread); the pipeline error text is
// the only locked field.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vornet::render {

class GpuCompletion {
 public:
  GpuCompletion();

  // submitted + 2 (saturating); raises the retirement watermark to it.
  std::uint64_t retire() const;
  [[nodiscard]] bool released(std::uint64_t marker) const { return completed() >= marker; }
  [[nodiscard]] bool retirements_complete() const { return completed() >= retirement(); }
  void pipeline_status(bool ready, std::optional<std::string> error) const;
  [[nodiscard]] std::optional<std::string> pipeline_error() const;

  [[nodiscard]] std::uint64_t transition() const { return cells_->transition.load(); }
  [[nodiscard]] std::uint64_t submitted() const { return cells_->submitted.load(); }
  [[nodiscard]] std::uint64_t completed() const { return cells_->completed.load(); }
  [[nodiscard]] std::uint64_t retirement() const { return cells_->retirement.load(); }
  [[nodiscard]] bool pipelines_ready() const { return cells_->pipelines_ready.load(); }

  // submitted + 1, saturating: the marker the coming submission will carry.
  [[nodiscard]] std::uint64_t next_marker() const;
  // Raises the retirement watermark to at least `marker`.
  void raise_retirement(std::uint64_t marker) const;
  std::uint64_t begin_transition() const { return cells_->transition.fetch_add(1) + 1; }
  // Raises `submitted` by one (saturating) and returns the new marker.
  std::uint64_t submit() const;
  // The completion callback's work: raises `completed`; clears a reached
  // watermark and answers true when the host must be woken.
  bool complete(std::uint64_t marker) const;

  [[nodiscard]] bool same_clock(const GpuCompletion& other) const { return cells_ == other.cells_; }

  // Test hook: sets the submission counter.
  void set_submitted_for_test(std::uint64_t value) const { cells_->submitted.store(value); }

 private:
  struct Cells {
    std::atomic<std::uint64_t> transition{0};
    std::atomic<std::uint64_t> submitted{0};
    std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> retirement{0};
    std::atomic<bool> pipelines_ready{false};
    std::mutex error_mutex;
    std::optional<std::string> error;
  };
  std::shared_ptr<Cells> cells_;
};

}  // namespace vornet::render
