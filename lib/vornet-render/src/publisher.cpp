/*
 * Takes a generated mesh from memory reservation to GPU upload and keeps its staging memory until
 * the GPU clock lets it go. reserve_layout hands out an admission, publish spends it and queues a
 * pending entry, remove marks that entry as retiring, and release drops entries whose clock value
 * has passed. Pending entries share ownership of their receipts, while the receipt table refers to
 * them weakly.
 */
#include "vornet-render/publisher.hpp"

namespace vornet::render {

Outcome<PublicationAdmission> MeshPublisher::reserve_layout(const std::shared_ptr<content::PreparationBudget>& budget,
                                                            std::uint64_t stride, std::uint64_t vertex_count,
                                                            std::uint64_t index_bytes) {
  if (!ready()) return std::unexpected("Generated mesh upload queue is full");
  // Reserved on the first successful call and kept, so later calls do not charge these 16,384
  // bytes again.
  if (!bookkeeping_) {
    auto r = budget->reserve_resource(content::ResourceClass::Meshes, 16'384, 0);
    if (!r) return std::unexpected(r.error().detail);
    bookkeeping_.emplace(std::move(*r));
  }
  auto receipt = UploadReceipt::reserve(1, budget);
  if (!receipt) return std::unexpected(receipt.error());
  auto mesh = memory_.reserve_layout(budget, stride, vertex_count, index_bytes);
  if (!mesh) return std::unexpected(mesh.error());
  return PublicationAdmission{std::move(*receipt), std::move(*mesh)};
}

Outcome<MeshId> MeshPublisher::publish(PublicationAdmission admission, MeshData mesh, MeshAssets& assets) {
  MeshId id = assets.insert(std::move(mesh));
  // The commit needs the asset's id, so the insert comes first and is undone when the commit
  // fails.
  auto staging = std::move(admission.mesh).commit(id, memory_);
  if (!staging) {
    assets.remove(id);
    return std::unexpected(staging.error());
  }
  auto receipt = UploadReceipt::finish(std::move(admission.receipt), {id}, {});
  if (!receipt) return std::unexpected(receipt.error());
  Pending entry{std::nullopt, *receipt, std::move(*staging), id};
  bool registered = receipts_.register_receipt(*receipt).has_value();
  // Without a free receipt slot the mesh is withdrawn, yet its entry is still queued below with a
  // retiring value, so the staging reservation stays held until release() sees that value pass.
  if (!registered) {
    if (auto moved = entry.staging.reservation.phase(content::ReservationPhase::PendingRelease); !moved)
      return std::unexpected(moved.error().detail);
    assets.remove(id);
    if (auto c = memory_.cancel(id, clock_); !c) return std::unexpected(c.error());
    entry.retiring = clock_.retire();
  }
  if (bookkeeping_)
    if (auto moved = bookkeeping_->phase(content::ReservationPhase::Allocated); !moved)
      return std::unexpected(moved.error().detail);
  pending_.push_back(std::move(entry));
  if (!registered) return std::unexpected("Model upload receipt table is full; wait for GPU extraction");
  return id;
}

Outcome<void> MeshPublisher::remove(MeshId mesh, MeshAssets& assets) {
  assets.remove(mesh);
  if (auto c = memory_.cancel(mesh, clock_); !c) return c;
  for (Pending& p : pending_) {
    if (p.mesh != mesh) continue;
    if (auto moved = p.staging.reservation.phase(content::ReservationPhase::PendingRelease); !moved)
      return std::unexpected(moved.error().detail);
    p.retiring = clock_.retire();
    return {};
  }
  return {};
}

void MeshPublisher::release() {
  std::erase_if(pending_, [&](const Pending& p) {
    // A retired entry waits for its retiring value, another for its receipt's marker; 0 means not
    // acknowledged yet, so the entry stays.
    std::uint64_t key = p.retiring ? *p.retiring : p.receipt->acknowledged();
    return key != 0 && clock_.released(key);
  });
}

}  // namespace vornet::render
