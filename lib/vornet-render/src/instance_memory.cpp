/*
 * Books the memory of model instances against a shared resource budget, in power-of-two buckets.
 * prepare_count checks a count and reserves the missing bytes, and the admission it returns goes
 * to commit, which takes the reservation over. Release has two steps, because the GPU may still be
 * using the memory: close stamps the reservations with a retire marker, and collect drops them
 * once the clock has released that marker.
 */
#include "vornet-render/instance_memory.hpp"

#include <bit>

namespace vornet::render {

Outcome<InstanceAdmission> InstanceMemory::prepare_count(std::uint64_t count,
                                                         const std::shared_ptr<content::PreparationBudget>& budget,
                                                         const GpuCompletion& clock) {
  if (count > kMaxModelEntities) return std::unexpected("Model exceeds 65536 active, pending and retiring entities");
  if (ledger_ && ledger_ != budget)
    return std::unexpected("Retained model instance capacity belongs to a different resource ledger");
  if (clock.released(generation_))
    for (auto& bucket : buckets_)
      if (bucket)
        if (auto moved = bucket->phase(content::ReservationPhase::Allocated); !moved)
          return std::unexpected(moved.error().detail);
  std::uint64_t bucket = std::bit_ceil(std::max<std::uint64_t>(count, 1));
  InstanceAdmission admission{bucket, std::nullopt, count};
  if (count > capacity_) {
    // Just the step above the held capacity is charged, since earlier buckets keep their own
    // reservations: with capacity 4, a count of 5 reserves (8 - 4) * kEntityBytes.
    std::uint64_t grow = (bucket - capacity_) * kEntityBytes;
    auto r = budget->reserve_resource(content::ResourceClass::Meshes, grow, grow);
    if (!r) return std::unexpected(r.error().detail);
    admission.reservation.emplace(std::move(*r));
  }
  return admission;
}

Outcome<void> InstanceMemory::commit(InstanceAdmission admission, const GpuCompletion& clock) {
  // A count that does not grow changes nothing, so count_ is a high-water mark until close.
  if (admission.count <= count_) return {};
  if (admission.reservation) {
    int k = std::countr_zero(admission.bucket);
    if (k > 16) return std::unexpected("Model instance capacity exceeds admitted buckets");
    ledger_ = admission.reservation->budget();
    buckets_[static_cast<std::size_t>(k)] = std::move(admission.reservation);
    capacity_ = admission.bucket;
  }
  count_ = admission.count;
  generation_ = clock.next_marker();
  return {};
}

void InstanceMemory::close(const GpuCompletion& clock) {
  bool any = false;
  for (auto& bucket : buckets_) {
    if (!bucket) continue;
    if (!any) any = true;
    // A failed phase move drops the reservation at once: its bytes return.
    if (bucket->phase(content::ReservationPhase::PendingRelease))
      retiring_.emplace_back(0, std::move(*bucket));
    bucket.reset();
  }
  if (any) {
    // One marker covers the whole close. 0 stands for not stamped yet, so entries already stamped
    // keep their marker.
    std::uint64_t marker = clock.retire();
    for (auto& entry : retiring_)
      if (entry.first == 0) entry.first = marker;
  }
  capacity_ = 0;
  count_ = 0;
  ledger_.reset();
}

void InstanceMemory::collect(const GpuCompletion& clock) {
  std::erase_if(retiring_, [&](const auto& entry) { return clock.released(entry.first); });
}

}  // namespace vornet::render
