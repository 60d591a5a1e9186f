/*
 * Tracks which meshes and images an upload depends on and stamps it with a GPU marker once they
 * are all resident. A receipt is reserved with a fixed capacity, filled by finish, entered in a
 * table of weak slots and stamped by acknowledge, after which its slot can be reused. An
 * acknowledged value of 0 means the receipt is still waiting.
 */
#include "vornet-render/receipts.hpp"

namespace vornet::render {

// The capacity applies to meshes and images separately, and both vectors get their room here,
// before finish fills them. A capacity of 1 charges 40 * 1 + 112 = 152 bytes.
Outcome<UploadReceipt::Building> UploadReceipt::reserve(std::size_t capacity,
                                                        const std::shared_ptr<content::PreparationBudget>& budget) {
  if (capacity == 0 || capacity > kMaxReceiptDependencies)
    return std::unexpected("Model upload dependencies exceed bounded receipt");
  auto reservation = budget->reserve_resource(content::ResourceClass::Meshes, 40 * capacity + 112, 0);
  if (!reservation) return std::unexpected(reservation.error().detail);
  Building building{{}, {}, capacity, std::move(*reservation)};
  building.meshes.reserve(capacity);
  building.images.reserve(capacity);
  if (auto moved = building.bookkeeping.phase(content::ReservationPhase::Allocated); !moved)
    return std::unexpected(moved.error().detail);
  return building;
}

Outcome<std::shared_ptr<UploadReceipt>> UploadReceipt::finish(Building building, const std::vector<MeshId>& meshes,
                                                              const std::vector<ImageId>& images) {
  for (MeshId id : meshes) {
    if (building.meshes.size() >= building.capacity) return std::unexpected("Model mesh receipt exceeds preallocation");
    building.meshes.push_back(id);
  }
  for (ImageId id : images) {
    if (building.images.size() >= building.capacity) return std::unexpected("Model image receipt exceeds preallocation");
    building.images.push_back(id);
  }
  // With no ids to wait for, acknowledge would find the receipt ready at once.
  if (building.meshes.empty() && building.images.empty())
    return std::unexpected("Model upload receipt has no asset dependencies");
  return std::make_shared<UploadReceipt>(std::move(building));
}

namespace {
// A slot does not keep its receipt alive, so it becomes free when the last owner drops the receipt
// as well as when the receipt is stamped.
bool slot_free(const std::weak_ptr<UploadReceipt>& slot) {
  auto receipt = slot.lock();
  return !receipt || receipt->acknowledged() != 0;
}
}  // namespace

Outcome<void> UploadReceipts::register_receipt(const std::shared_ptr<UploadReceipt>& receipt) {
  for (auto& slot : slots_)
    if (slot_free(slot)) {
      slot = receipt;
      return {};
    }
  return std::unexpected("Model upload receipt table is full; wait for GPU extraction");
}

std::size_t UploadReceipts::free_slots() const {
  std::size_t n = 0;
  for (const auto& slot : slots_) n += slot_free(slot) ? 1 : 0;
  return n;
}

void acknowledge(const UploadReceipts& table, const Residency& residency, const GpuCompletion& clock) {
  // Resident assets alone are not enough: while pipelines are waiting or have failed, receipts
  // stay at 0 for a later call.
  if (residency.pipelines_waiting() || clock.pipeline_error()) return;
  // Receipts that become ready in the same pass share this marker.
  std::uint64_t g = clock.next_marker();
  for (const auto& slot : table.slots()) {
    auto receipt = slot.lock();
    if (!receipt || receipt->acknowledged() != 0) continue;
    bool ready = true;
    if (!receipt->images().empty() && !residency.any_images()) ready = false;
    for (ImageId id : receipt->images()) ready = ready && residency.image_resident(id);
    for (MeshId id : receipt->meshes()) ready = ready && residency.mesh_resident(id);
    if (ready && receipt->acknowledge(g)) clock.raise_retirement(g);
  }
}

}  // namespace vornet::render
