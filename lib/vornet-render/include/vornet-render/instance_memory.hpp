#pragma once
// Admission of the number of model surfaces (active, pending and retiring)
// in power-of-two capacity steps, and the pacing of presentation work to the
// GPU. Capacity grows while a model is open; closing the model gives it back
// after the GPU finished with the last frame that used it.
#include <array>

#include "vornet-render/receipts.hpp"

namespace vornet::render {

inline constexpr std::uint64_t kMaxModelEntities = 65'536;
inline constexpr std::uint64_t kEntityBytes = 16'384;

struct InstanceAdmission {
  std::uint64_t bucket = 0;
  std::optional<content::Reservation> reservation;
  std::uint64_t count = 0;
};

class InstanceMemory {
 public:
  Outcome<InstanceAdmission> prepare_count(std::uint64_t count,
                                           const std::shared_ptr<content::PreparationBudget>& budget,
                                           const GpuCompletion& clock);
  Outcome<void> commit(InstanceAdmission admission, const GpuCompletion& clock);
  // The model is gone: every bucket retires with a marker and capacity starts
  // again from zero; `collect` drops the buckets once the marker is released.
  void close(const GpuCompletion& clock);
  void collect(const GpuCompletion& clock);

  [[nodiscard]] std::uint64_t capacity() const { return capacity_; }
  [[nodiscard]] std::uint64_t count() const { return count_; }
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] bool retiring() const { return !retiring_.empty(); }

 private:
  std::uint64_t capacity_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t generation_ = 0;
  std::shared_ptr<content::PreparationBudget> ledger_;
  std::array<std::optional<content::Reservation>, 17> buckets_;
  std::vector<std::pair<std::uint64_t, content::Reservation>> retiring_;
};

// Presentation pacing: the next presentation step waits for the GPU to finish
// the generation in which the last one becomes visible.
struct ModelPublication {
  std::uint64_t generation = 0;
  void publish(const GpuCompletion& clock) { generation = clock.next_marker(); }
  [[nodiscard]] bool ready(const GpuCompletion& clock) const {
    if (clock.completed() < generation) clock.raise_retirement(generation);
    return clock.completed() >= generation;
  }
};

}  // namespace vornet::render
