/*
 * Hands out markers for GPU submissions and records how far the GPU has got, in atomic cells
 * behind one shared pointer. Work waiting for the GPU raises a retirement watermark, and complete
 * reports when that has been reached. The pipelines' ready flag and error text are kept beside
 * them.
 */
#include "vornet-render/completion.hpp"

#include <limits>

#include "u64.hpp"

namespace vornet::render {

namespace {

void atomic_max(std::atomic<std::uint64_t>& cell, std::uint64_t value) {
  std::uint64_t seen = cell.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored a larger
  // value.
  while (seen < value && !cell.compare_exchange_weak(seen, value)) {
  }
}
}  // namespace

GpuCompletion::GpuCompletion() : cells_(std::make_shared<Cells>()) {}

std::uint64_t GpuCompletion::retire() const {
  std::uint64_t s = submitted();
  // With 5 submitted the marker is 7; near the top it stays at kMax instead of wrapping.
  std::uint64_t t = s > kMax - 2 ? kMax : s + 2;
  atomic_max(cells_->retirement, t);
  return t;
}

std::uint64_t GpuCompletion::next_marker() const {
  std::uint64_t s = submitted();
  return s == kMax ? kMax : s + 1;
}

void GpuCompletion::raise_retirement(std::uint64_t marker) const { atomic_max(cells_->retirement, marker); }

void GpuCompletion::pipeline_status(bool ready, std::optional<std::string> error) const {
  cells_->pipelines_ready.store(ready && !error);
  std::lock_guard<std::mutex> lock(cells_->error_mutex);
  cells_->error = std::move(error);
}

std::optional<std::string> GpuCompletion::pipeline_error() const {
  std::lock_guard<std::mutex> lock(cells_->error_mutex);
  return cells_->error;
}

std::uint64_t GpuCompletion::submit() const {
  std::uint64_t seen = cells_->submitted.load();
  for (;;) {
    std::uint64_t next = seen == kMax ? kMax : seen + 1;
    if (cells_->submitted.compare_exchange_weak(seen, next)) return next;
  }
}

bool GpuCompletion::complete(std::uint64_t marker) const {
  atomic_max(cells_->completed, marker);
  std::uint64_t watermark = cells_->retirement.load();
  // Zero means nothing waits: a watermark of 7 survives marker 6 and clears at 7.
  if (watermark != 0 && watermark <= marker) {
    cells_->retirement.store(0);
    return true;
  }
  return false;
}

}  // namespace vornet::render
