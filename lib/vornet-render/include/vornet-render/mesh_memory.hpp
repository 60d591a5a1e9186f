#pragma once
// Admission of mesh and image memory against the preparation budget before
// anything is allocated, and the reconciliation that follows the mesh
// allocator: estimates become per-buffer and per-mesh reservations once meshes
// are placed, and bytes return only after the GPU is done with them.
//
// Threading: the main side (admission, commit, cancel) and the render side
// (reconcile) share one state behind a mutex; the budget's lock is taken inside.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vornet-base/mutex.hpp"
#include "vornet-gpu/types.hpp"
#include "vornet-render/receipts.hpp"

namespace vornet::render {

inline constexpr std::uint64_t kSlabBytes = 4'194'304;
inline constexpr std::uint64_t kSharedSlabEstimate = 5'242'880;
inline constexpr std::size_t kMaxPendingMeshes = 128;

// The staging copy of one upload (budget kind 5).
struct UploadMemory {
  content::Reservation reservation;
};
Outcome<UploadMemory> upload_memory(const std::shared_ptr<content::PreparationBudget>& budget, std::uint64_t bytes);

// The estimate for one vertex or index buffer: (host, device).
Outcome<std::pair<std::uint64_t, std::uint64_t>> slab_bound(std::uint64_t bytes);

// What the mesh allocator tells about placement.
struct SlabInfo {
  bool large = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> buffer;  // (buffer id, size) once created
};
struct SlabView {
  virtual ~SlabView() = default;
  // The slabs holding a mesh's vertex and index data, or nothing when unplaced.
  [[nodiscard]] virtual std::optional<std::array<std::optional<std::uint64_t>, 3>> mesh_slabs(MeshId mesh) const = 0;
  [[nodiscard]] virtual std::optional<SlabInfo> slab(std::uint64_t slab) const = 0;
  [[nodiscard]] virtual bool buffer_live(std::uint64_t buffer) const = 0;
  // A count that moves whenever a mesh or a slab is placed or freed, so that
  // a reconcile with nothing new on either side need not walk every mesh and
  // buffer it knows; none when the view keeps no such count (every
  // reconcile walks).
  [[nodiscard]] virtual std::optional<std::uint64_t> placement_generation() const { return std::nullopt; }
};

class MeshMemory;

struct MeshAdmission {
  content::Reservation mesh;  // kind 3, the geometry estimate
  UploadMemory upload;
  // Records the estimate as pending for `mesh_id`; returns the staging memory.
  Outcome<UploadMemory> commit(MeshId mesh_id, MeshMemory& memory) &&;
};

struct ImageAdmission {
  content::Reservation image;  // kind 4
  UploadMemory upload;
  static Outcome<ImageAdmission> reserve_layout(const std::shared_ptr<content::PreparationBudget>& budget,
                                                const gpu::TextureDesc& desc, std::uint32_t samples,
                                                std::uint64_t payload);
};

class MeshMemory {
 public:
  MeshMemory();

  Outcome<MeshAdmission> reserve_layout(const std::shared_ptr<content::PreparationBudget>& budget, std::uint64_t stride,
                                        std::uint64_t vertex_count, std::uint64_t index_bytes);
  Outcome<void> cancel(MeshId mesh, const GpuCompletion& clock);
  // Render side, once per frame after the allocator placed and freed meshes.
  void reconcile(const SlabView& allocator, const GpuCompletion& clock);

  struct Snapshot {
    std::size_t pending = 0, retiring = 0, buffers = 0, meshes = 0;
    std::optional<Text> failure;
  };
  [[nodiscard]] Snapshot snapshot() const;

  // Test hook: poisons the shared lock.
  void poison_for_test() { state_->poison(); }

 private:
  friend struct MeshAdmission;
  struct State {
    std::vector<std::pair<MeshId, content::Reservation>> pending;
    std::vector<std::pair<std::uint64_t, content::Reservation>> retiring;
    std::optional<Text> failure;
    std::map<std::uint64_t, content::Reservation> buffers;
    std::map<MeshId, content::Reservation> meshes;
    std::optional<content::Reservation> bookkeeping;
    // The allocator's placement count at the last walk, and whether the main
    // side admitted or cancelled a mesh since.
    std::optional<std::uint64_t> walked_generation;
    bool admitted_since = true;
  };
  std::shared_ptr<vornet::Mutex<State>> state_;
};

}  // namespace vornet::render
