/*
 * Counts the host and device memory of streamed meshes, uploads and images against a shared
 * budget, in pairs with host bytes first. reserve_layout reserves an upper estimate for a mesh,
 * commit files it as pending under the mesh's id, and reconcile later splits it into charges for
 * what the allocator really placed. Reservations of freed or cancelled meshes wait in a retiring
 * list until the GPU clock releases their marker. The lists sit in one state behind a mutex, and a
 * failure recorded by reconcile blocks new mesh layouts until a later reconcile clears it.
 */
#include "vornet-render/mesh_memory.hpp"

#include <limits>

#include "u64.hpp"

namespace vornet::render {

namespace {
constexpr std::uint64_t kMeshHostBytes = 4096;
constexpr const char* kUnavailable = "Mesh memory accounting unavailable";

// Both sums are tested before either changes, so a refused addition leaves the total as it was.
Outcome<void> add(std::pair<std::uint64_t, std::uint64_t>& total, std::pair<std::uint64_t, std::uint64_t> more) {
  if (total.first > kMax - more.first) return std::unexpected("Mesh host allocation overflow");
  if (total.second > kMax - more.second) return std::unexpected("Mesh device allocation overflow");
  total.first += more.first;
  total.second += more.second;
  return {};
}

Outcome<void> to_phase(content::Reservation& r, content::ReservationPhase phase) {
  if (auto moved = r.phase(phase); !moved) return std::unexpected(moved.error().detail);
  return {};
}
}  // namespace

// Rounds the size up to 256 bytes, then reserves three times that plus 4096 on the host and once
// that plus 4096 on the device. For 1000 bytes the rounded size is 1024, which gives 7168 host and
// 5120 device bytes.
Outcome<UploadMemory> upload_memory(const std::shared_ptr<content::PreparationBudget>& budget, std::uint64_t bytes) {
  if (bytes > kMax - 256) return std::unexpected("Upload staging alignment overflow");
  std::uint64_t aligned = (bytes + 255) / 256 * 256;
  // Keeps 3 * aligned + 4096 from wrapping, which would turn a huge request into a small
  // reservation.
  if (aligned > (kMax - 4097) / 3) return std::unexpected("Upload allocation size overflow");
  if (bytes > kMax - 4352) return std::unexpected("Upload metadata overflow");
  auto r = budget->reserve_resource(content::ResourceClass::Staging, 3 * aligned + 4096, aligned + 4096);
  if (!r) return std::unexpected(r.error().detail);
  return UploadMemory{std::move(*r)};
}

// Upper cost of one vertex or index stream. Data under kSlabBytes may open a new shared slab, so a
// whole slab is assumed however small the data is; larger data counts as a buffer of its own with
// 1024 spare device bytes.
Outcome<std::pair<std::uint64_t, std::uint64_t>> slab_bound(std::uint64_t bytes) {
  if (bytes == 0) return std::unexpected("Stream mesh cannot allocate empty data");
  if (bytes < kSlabBytes) return std::pair{kSharedSlabEstimate, kSharedSlabEstimate};
  if (bytes > kMax - 1024) return std::unexpected("Mesh buffer overflow");
  return std::pair{kMeshHostBytes, bytes + 1024};
}

MeshMemory::MeshMemory() : state_(std::make_shared<vornet::Mutex<State>>()) {}

// Nothing becomes pending here: the caller passes the admission on to commit, and dropping it
// instead gives both reservations back.
Outcome<MeshAdmission> MeshMemory::reserve_layout(const std::shared_ptr<content::PreparationBudget>& budget,
                                                  std::uint64_t stride, std::uint64_t vertex_count,
                                                  std::uint64_t index_bytes) {
  auto guard = state_->lock();
  if (!guard) return std::unexpected(kUnavailable);
  State& s = **guard;
  if (s.failure) return std::unexpected(*s.failure);
  // An early test that takes no slot. Other admissions can commit in between, so commit tests the
  // limit again.
  if (s.pending.size() >= kMaxPendingMeshes) return std::unexpected("Mesh allocation admission queue is full");
  // Charged once, with the first layout, and kept even if that layout is refused further down.
  if (!s.bookkeeping) {
    auto r = budget->reserve_resource(content::ResourceClass::Meshes, 65'536, 0);
    if (!r) return std::unexpected(r.error().detail);
    s.bookkeeping.emplace(std::move(*r));
  }
  if (stride == 0 || stride > 256) return std::unexpected("Stream mesh vertex stride exceeds admitted layout");
  if (vertex_count != 0 && stride > kMax / vertex_count) return std::unexpected("Mesh allocation size overflow");
  std::uint64_t vertex_bytes = stride * vertex_count;
  auto total = slab_bound(vertex_bytes);
  if (!total) return std::unexpected(total.error());
  if (index_bytes != 0) {
    auto index = slab_bound(index_bytes);
    if (!index) return std::unexpected(index.error());
    if (auto a = add(*total, *index); !a) return std::unexpected(a.error());
  }
  // With both streams under kSlabBytes the total is now three shared-slab estimates on each side.
  // The next line adds the 4096 host bytes that reconcile later moves to the mesh's own record.
  if (auto a = add(*total, {kSharedSlabEstimate, kSharedSlabEstimate}); !a) return std::unexpected(a.error());
  if (auto a = add(*total, {kMeshHostBytes, 0}); !a) return std::unexpected(a.error());
  auto mesh = budget->reserve_resource(content::ResourceClass::Geometry, total->first, total->second);
  if (!mesh) return std::unexpected(mesh.error().detail);
  if (vertex_bytes > kMax - index_bytes) return std::unexpected("Mesh upload size overflow");
  auto upload = upload_memory(budget, vertex_bytes + index_bytes);
  if (!upload) return std::unexpected(upload.error());
  return MeshAdmission{std::move(*mesh), std::move(*upload)};
}

// Moves the geometry estimate into the pending list and hands the staging reservation back to the
// caller, whose hold on it decides how long it stays counted.
Outcome<UploadMemory> MeshAdmission::commit(MeshId mesh_id, MeshMemory& memory) && {
  // Taken out first, so that a refused commit drops both reservations.
  content::Reservation held = std::move(mesh);
  UploadMemory staged = std::move(upload);
  auto guard = memory.state_->lock();
  if (!guard) return std::unexpected(kUnavailable);
  MeshMemory::State& s = **guard;
  // cancel and reconcile find an estimate by its mesh id, so an id may have one pending entry at a
  // time.
  for (const auto& [id, r] : s.pending)
    if (id == mesh_id) return std::unexpected("Mesh allocation admission is duplicate or full");
  if (s.pending.size() >= kMaxPendingMeshes) return std::unexpected("Mesh allocation admission is duplicate or full");
  if (s.bookkeeping)
    if (auto moved = to_phase(*s.bookkeeping, content::ReservationPhase::Allocated); !moved)
      return std::unexpected(moved.error());
  s.pending.emplace_back(mesh_id, std::move(held));
  // Without this flag reconcile could take its shortcut and leave the new entry unexamined while
  // the allocator's generation stands still.
  s.admitted_since = true;
  return staged;
}

// The estimate stays counted until the clock releases its marker. An id that is not pending counts
// as success.
Outcome<void> MeshMemory::cancel(MeshId mesh, const GpuCompletion& clock) {
  auto guard = state_->lock();
  if (!guard) return std::unexpected(kUnavailable);
  State& s = **guard;
  s.admitted_since = true;
  for (std::size_t i = 0; i < s.pending.size(); ++i) {
    if (s.pending[i].first != mesh) continue;
    content::Reservation r = std::move(s.pending[i].second);
    s.pending[i] = std::move(s.pending.back());
    s.pending.pop_back();
    if (auto moved = to_phase(r, content::ReservationPhase::PendingRelease); !moved) return moved;
    s.retiring.emplace_back(clock.retire(), std::move(r));
    return {};
  }
  return {};
}

// Released reservations go first, then dead buffers and meshes are retired, and pending meshes are
// settled last, so the buffer table lists live buffers when those meshes are matched against it.
void MeshMemory::reconcile(const SlabView& allocator, const GpuCompletion& clock) {
  auto guard = state_->lock();
  if (!guard) return;
  State& s = **guard;
  std::erase_if(s.retiring, [&](const auto& entry) { return clock.released(entry.first); });
  // Nothing placed or freed and nothing admitted since the last walk: the
  // walk would find every mesh and buffer as it left them, and end without
  // a failure (what failed then was settled by it).
  const auto generation = allocator.placement_generation();
  if (generation && generation == s.walked_generation && !s.admitted_since) {
    s.failure.reset();
    return;
  }
  s.walked_generation = generation;
  s.admitted_since = false;
  auto retire = [&](content::Reservation r) -> Outcome<void> {
    if (auto moved = to_phase(r, content::ReservationPhase::PendingRelease); !moved) return moved;
    s.retiring.emplace_back(clock.retire(), std::move(r));
    return {};
  };
  std::optional<Text> failure;
  // A shared slab can outlive the mesh that paid for it, so a buffer's charge follows the buffer's
  // own life and not that mesh's.
  for (auto it = s.buffers.begin(); it != s.buffers.end();) {
    if (allocator.buffer_live(it->first)) {
      ++it;
      continue;
    }
    if (auto r = retire(std::move(it->second)); !r && !failure) failure = r.error();
    it = s.buffers.erase(it);
  }
  // Trims the list after a burst: with 10 entries left a capacity above 128 is cut, with 100 left
  // one above 200.
  if (s.retiring.capacity() > std::max<std::size_t>(128, 2 * s.retiring.size())) s.retiring.shrink_to_fit();
  for (auto it = s.meshes.begin(); it != s.meshes.end();) {
    if (allocator.mesh_slabs(it->first)) {
      ++it;
      continue;
    }
    if (auto r = retire(std::move(it->second)); !r && !failure) failure = r.error();
    it = s.meshes.erase(it);
  }
  // The index moves on only past entries that stay. A settled entry is replaced by the last one,
  // which then has to be looked at under the same index.
  for (std::size_t i = 0; i < s.pending.size();) {
    auto slabs = allocator.mesh_slabs(s.pending[i].first);
    if (!slabs) {
      ++i;
      continue;
    }
    bool waiting = false;
    // The split below needs real buffer sizes, so the mesh stays pending until each slab it names
    // has its buffer.
    for (const auto& slab_id : *slabs) {
      if (!slab_id) continue;
      auto slab = allocator.slab(*slab_id);
      if (!slab || !slab->buffer) waiting = true;
    }
    if (waiting) {
      ++i;
      continue;
    }
    auto [mesh_id, estimate] = std::move(s.pending[i]);
    s.pending[i] = std::move(s.pending.back());
    s.pending.pop_back();
    std::optional<Text> mismatch;
    for (const auto& slab_id : *slabs) {
      if (!slab_id || mismatch) continue;
      SlabInfo slab = *allocator.slab(*slab_id);
      auto [buffer, size] = *slab.buffer;
      // The first mesh to reach a shared slab pays for it. A second mesh in that slab is charged
      // just its 4096 host bytes, and the rest of its estimate goes back to the budget.
      if (s.buffers.contains(buffer)) continue;
      auto part = estimate.split_off(slab.large ? kMeshHostBytes : kSharedSlabEstimate, size,
                                     content::ResourceClass::Geometry);
      if (!part) {
        mismatch = part.error().detail;
        continue;
      }
      if (auto moved = to_phase(*part, content::ReservationPhase::Allocated); !moved) {
        mismatch = moved.error();
        continue;
      }
      s.buffers.emplace(buffer, std::move(*part));
    }
    if (!mismatch) {
      auto part = estimate.split_off(kMeshHostBytes, 0, content::ResourceClass::Geometry);
      if (part && to_phase(*part, content::ReservationPhase::Allocated)) {
        s.meshes.emplace(mesh_id, std::move(*part));
        continue;  // the rest of the estimate returns as `estimate` drops
      }
      mismatch = part ? Text("Mesh memory phase change failed") : part.error().detail;
    }
    // The placed mesh does not fit its estimate. Keep what was reserved as the
    // mesh's allocation (the bytes stay counted until it is freed) instead of
    // refusing every later admission for the life of the renderer.
    if (to_phase(estimate, content::ReservationPhase::Allocated)) s.meshes.insert_or_assign(mesh_id, std::move(estimate));
    if (!failure) failure = mismatch;
  }
  // A failure refuses admissions until a reconcile passes without one.
  s.failure = failure;
}

// The counts are read under one lock and so belong to the same moment. If the lock fails they keep
// their defaults and the failure says why.
MeshMemory::Snapshot MeshMemory::snapshot() const {
  Snapshot out;
  auto guard = state_->lock();
  if (!guard) {
    out.failure = kUnavailable;
    return out;
  }
  const State& s = **guard;
  out.pending = s.pending.size();
  out.retiring = s.retiring.size();
  out.buffers = s.buffers.size();
  out.meshes = s.meshes.size();
  out.failure = s.failure;
  return out;
}

// Adds up the levels twice: tightly packed, which must equal the payload exactly, and with rows
// padded to 256 bytes for staging. A single 100 x 60 level at 4 bytes a texel has rows of 400
// bytes padded to 512, so 24,000 bytes of image and 30,720 of staging. The limit of 32 levels
// keeps the shifts below the width of the type.
Outcome<ImageAdmission> ImageAdmission::reserve_layout(const std::shared_ptr<content::PreparationBudget>& budget,
                                                       const gpu::TextureDesc& desc, std::uint32_t samples,
                                                       std::uint64_t payload) {
  if (desc.width == 0 || desc.height == 0 || samples != 1 || desc.levels == 0 || desc.levels > 32)
    return std::unexpected("Stream image exceeds admitted 2D mip layout");
  gpu::FormatInfo info = gpu::format_info(desc.format);
  std::uint64_t sum = 0, staged = 0;
  for (std::uint32_t i = 0; i < desc.levels; ++i) {
    std::uint64_t w = std::max<std::uint64_t>(desc.width >> i, 1), h = std::max<std::uint64_t>(desc.height >> i, 1);
    std::uint64_t row = info.block_bytes * ((w + info.block_width - 1) / info.block_width);
    std::uint64_t rows = (h + info.block_height - 1) / info.block_height;
    if (rows != 0 && row > kMax / rows) return std::unexpected("Image allocation overflow");
    if (sum > kMax - row * rows) return std::unexpected("Image allocation overflow");
    sum += row * rows;
    std::uint64_t padded = (row + 255) / 256 * 256;
    if (rows != 0 && padded > kMax / rows) return std::unexpected("Image staging allocation overflow");
    if (staged > kMax - padded * rows) return std::unexpected("Image staging allocation overflow");
    staged += padded * rows;
  }
  if (sum == 0 || sum != payload) return std::unexpected("Stream image payload does not match allocation");
  auto image = budget->reserve_resource(content::ResourceClass::Textures, 4096, payload);
  if (!image) return std::unexpected(image.error().detail);
  auto upload = upload_memory(budget, staged);
  if (!upload) return std::unexpected(upload.error());
  return ImageAdmission{std::move(*image), std::move(*upload)};
}

}  // namespace vornet::render
