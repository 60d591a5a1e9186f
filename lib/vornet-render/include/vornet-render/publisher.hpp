#pragma once
// The one path by which a generated mesh enters the mesh assets: memory and a
// receipt are admitted first, and the staging memory is held until the render
// side acknowledged the mesh and the GPU finished that frame. Removal goes
// through here too, so memory returns only after the GPU can no longer read it.
#include <variant>

#include "vornet-render/assets.hpp"
#include "vornet-render/mesh_memory.hpp"

namespace vornet::render {

inline constexpr std::size_t kMaxPendingPublications = 32;

struct PublicationAdmission {
  UploadReceipt::Building receipt;
  MeshAdmission mesh;
};

class MeshPublisher {
 public:
  MeshPublisher(MeshMemory& memory, UploadReceipts& receipts, const GpuCompletion& clock)
      : memory_(memory), receipts_(receipts), clock_(clock) {}

  Outcome<PublicationAdmission> reserve_layout(const std::shared_ptr<content::PreparationBudget>& budget,
                                               std::uint64_t stride, std::uint64_t vertex_count,
                                               std::uint64_t index_bytes);
  [[nodiscard]] bool ready() const { return pending_.size() < kMaxPendingPublications && receipts_.has_free_slot(); }
  Outcome<MeshId> publish(PublicationAdmission admission, MeshData mesh, MeshAssets& assets);
  Outcome<void> remove(MeshId mesh, MeshAssets& assets);
  // Once per frame: drops entries whose key the clock released.
  void release();

  [[nodiscard]] std::size_t pending() const { return pending_.size(); }
  [[nodiscard]] UploadReceipts& receipts() { return receipts_; }
  [[nodiscard]] MeshMemory& memory() { return memory_; }
  [[nodiscard]] const GpuCompletion& clock() const { return clock_; }

 private:
  struct Pending {
    std::optional<std::uint64_t> retiring;  // the ticket, once retiring
    std::shared_ptr<UploadReceipt> receipt;
    UploadMemory staging;
    MeshId mesh;
  };
  MeshMemory& memory_;
  UploadReceipts& receipts_;
  GpuCompletion clock_;
  std::vector<Pending> pending_;
  std::optional<content::Reservation> bookkeeping_;
};

}  // namespace vornet::render
