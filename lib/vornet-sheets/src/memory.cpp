// Overview texture leases retired at the GPU completion clock, and the drawing
// pool that covers what the tile presenter may use this frame.
#include "vornet-sheets/memory.hpp"

#include <mutex>

#include "gui/id.hpp"
#include "vornet-content/saturating.hpp"
#include "tiles/sizes.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets {

using content::sat_add;
using content::sat_sub;
using content::memory::Bytes;

namespace {

const gui::Id kLedgerId = gui::Id::from("drawing-memory");
// Taken off the shared room in admit_viewer before the split used when the tile peaks do not fit.
constexpr std::uint64_t kFixedWorking = 6'029'312;

// The shared handle kept in the interface context.
struct LedgerHandle {
  std::shared_ptr<TextureMemory> memory;
};

}  // namespace

struct TextureMemory::State {
  std::mutex mutex;
  // Reservations of ended leases, each with the completion generation that must be released before
  // its bytes go back to the budget.
  std::vector<std::pair<std::uint64_t, content::Reservation>> retiring;
  std::shared_ptr<content::PreparationBudget> budget;
  // Empty until update supplies a clock. Without one, ended leases are not parked here but give
  // their bytes back at once.
  std::optional<GpuCompletion> completion;
  // Leases still held by their owners. Retiring ones are counted apart, but both use up
  // kMaxTextureLeases.
  std::uint64_t leases = 0;
  // Sum of the bytes the budget refused since the last take_wanted. A request refused twice is
  // counted twice.
  Bytes wanted;
};

TextureMemory::TextureMemory(std::shared_ptr<content::PreparationBudget> budget) : state_(std::make_shared<State>()) {
  state_->budget = std::move(budget);
}

// shared_from_this requires this object to be owned by a shared_ptr; the stored handle then shares
// that ownership.
void TextureMemory::install(gui::Context& ctx) { ctx.memory().insert(kLedgerId, LedgerHandle{shared_from_this()}); }

std::expected<std::optional<TextureLease>, std::string> TextureMemory::reserve(gui::Context& ctx, std::uint32_t width,
                                                                               std::uint32_t height) {
  auto* handle = ctx.memory().get<LedgerHandle>(kLedgerId);
  // With no ledger installed the call succeeds with an empty optional, so callers can tell
  // untracked memory from a refusal.
  if (handle == nullptr || !handle->memory) return std::optional<TextureLease>();
  auto lease = handle->memory->reserve(width, height);
  if (!lease) return std::unexpected(lease.error());
  return std::optional<TextureLease>(std::move(*lease));
}

std::expected<TextureLease, std::string> TextureMemory::reserve(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t w = width, h = height;
  std::uint64_t staging = 0, area = 0, host = 0;
  // Rounds each row of 4 * w bytes up to a multiple of 256. Adding 252 is enough because 4 * w is
  // a multiple of 4: width 64 stays at 256 bytes, width 65 (260 bytes) becomes 512.
  if (__builtin_mul_overflow((4 * w + 252) & ~std::uint64_t{0xff}, h, &staging))
    return std::unexpected("Drawing texture staging size overflow");
  // Keeping host at least 4096 below kMaxBytes lets the later host + 4096 stay in range. For 65 by
  // 2 pixels, staging is 1024 and area 2470, so 7590 host bytes are reserved.
  if (__builtin_mul_overflow(19 * w, h, &area) || __builtin_add_overflow(staging, area, &host) ||
      host > content::kMaxBytes - 4096)
    return std::unexpected("Drawing texture host size overflow");
  // Needs no overflow check of its own, since 19 * w * h has already been shown to fit.
  const std::uint64_t device = 4 * w * h;

  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.retiring.size() + s.leases >= kMaxTextureLeases)
    return std::unexpected("Drawing texture ownership queue is full; waiting for GPU completion");
  auto reservation =
      s.budget->reserve_resource(content::ResourceClass(5), host + 4096, device);
  if (!reservation) {
    // Only budget refusals are noted as wanted; a size overflow or a full lease queue leaves these
    // sums alone.
    s.wanted.cpu = sat_add(s.wanted.cpu, host + 4096);
    s.wanted.gpu = sat_add(s.wanted.gpu, device);
    return std::unexpected(reservation.error().detail);
  }
  ++s.leases;
  return TextureLease(shared_from_this(), std::move(*reservation));
}

void TextureMemory::update(std::optional<GpuCompletion> completion) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.completion = std::move(completion);
  if (!s.completion) {
    // Without a completion clock nothing could ever release these entries, so they are all given
    // back now.
    s.retiring.clear();
    return;
  }
  std::erase_if(s.retiring, [&](const auto& r) { return s.completion->released(r.first); });
}

Bytes TextureMemory::take_wanted() {
  std::lock_guard lock(state_->mutex);
  // Reading and clearing under one lock means a refusal from another thread is neither lost nor
  // reported twice.
  return std::exchange(state_->wanted, Bytes{});
}

Bytes TextureMemory::wanted() const {
  std::lock_guard lock(state_->mutex);
  return state_->wanted;
}

std::size_t TextureMemory::leases() const {
  std::lock_guard lock(state_->mutex);
  return state_->leases;
}

std::size_t TextureMemory::retiring() const {
  std::lock_guard lock(state_->mutex);
  return state_->retiring.size();
}

// Counterpart of reserve, reached from the lease destructor. The lease count drops at once, while
// the bytes may stay reserved until the GPU is done with the texture.
void TextureMemory::end_lease(std::optional<content::Reservation> reservation) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.leases > 0) --s.leases;
  if (!reservation) return;
  if (!s.completion) return;  // returned at once
  (void)reservation->phase(content::ReservationPhase(2));
  // Tags the reservation with the clock's retire generation; a later update erases it once that
  // generation is released.
  s.retiring.emplace_back(s.completion->retire(), std::move(*reservation));
}

TextureLease::TextureLease(std::shared_ptr<TextureMemory> memory, std::optional<content::Reservation> reservation)
    : memory_(std::move(memory)), reservation_(std::move(reservation)) {}

TextureLease::~TextureLease() {
  if (memory_) memory_->end_lease(std::move(reservation_));
}

std::expected<void, std::string> TextureLease::displayed() {
  // A lease without a reservation has no phase to change and counts as success.
  if (!reservation_) return {};
  if (auto r = reservation_->phase(content::ReservationPhase(1)); !r) return std::unexpected(r.error().detail);
  return {};
}

Bytes DrawingPool::totals() const {
  Bytes t;
  for (const auto& r : reservations_) {
    t.cpu = sat_add(t.cpu, r.host());
    t.gpu = sat_add(t.gpu, r.device());
  }
  return t;
}

// Works out a target between the floor and what the budget has room for, then shrinks or grows the
// pool towards it. The result is what the pool really holds, which can be below the target if the
// budget refuses. With no usage figures the target is just the floor.
Bytes DrawingPool::admit_viewer(content::PreparationBudget& budget, Bytes want, Bytes floor, const Reserve& reserve) {
  Bytes target = floor;
  if (auto usage = budget.drawing_usage()) {
    const Bytes pool = totals();
    // The pool's own bytes are part of the used figure and must not count against it: with a limit
    // of 1000, 900 used and 300 of that in the pool, the others hold 600 and the room is 400.
    const std::uint64_t other_host = sat_sub(usage->host_used, pool.cpu);
    const std::uint64_t other_device = sat_sub(usage->device_used, pool.gpu);
    std::uint64_t room_host =
        sat_sub(sat_sub(sat_sub(usage->host_limit, other_host), reserve.wanted_host), reserve.scratch);
    std::uint64_t room_device =
        std::min(sat_sub(sat_sub(usage->device_limit, other_device), reserve.wanted_device), want.gpu);
    // Host and device share one memory here, so device use by others also shrinks the host room,
    // and what is left is split between the two.
    if (usage->unified) {
      const std::uint64_t h = sat_sub(room_host, other_device);
      // The peaks fit if one working peak and three encoded peaks do; the device then gets all but
      // one working and two encoded peaks. With h 100, working 10 and encoded 20, tight is 70 and
      // d is 50. Otherwise the device gets 4/50 of what remains after kFixedWorking: h 56'029'312
      // gives 4'000'000.
      const std::uint64_t tight = sat_add(reserve.peak_working, sat_add(reserve.peak_encoded, sat_add(reserve.peak_encoded, reserve.peak_encoded)));
      const std::uint64_t d = tight <= h ? sat_sub(h, sat_add(reserve.peak_working, 2 * reserve.peak_encoded))
                                         : sat_sub(h, kFixedWorking) / 50 * 4;
      room_device = std::min(room_device, d);
      room_host = sat_sub(h, room_device);
    }
    // The floor is applied last, so it wins even when the budget has less room.
    target = {std::max(std::min(room_host, want.cpu), floor.cpu), std::max(room_device, floor.gpu)};
  }

  // Shrink from the newest reservation back.
  const Bytes held = totals();
  // With reservations of 100 and then 50 and a target of 120, the excess is 30: the newest drops
  // to 20 and the older one is untouched. If a reduction is refused, the excess carries over to
  // the next older reservation.
  std::uint64_t excess_host = sat_sub(held.cpu, target.cpu), excess_device = sat_sub(held.gpu, target.gpu);
  for (auto it = reservations_.rbegin(); it != reservations_.rend() && (excess_host || excess_device); ++it) {
    const std::uint64_t host = it->host(), device = it->device();
    const std::uint64_t new_host = sat_sub(host, excess_host), new_device = sat_sub(device, excess_device);
    if (it->reduce_to(new_host, new_device)) {
      excess_host -= host - new_host;
      excess_device -= device - new_device;
    }
  }
  // Dropping emptied reservations frees their slots under kMaxPoolReservations for the growth
  // below.
  std::erase_if(reservations_, [](const content::Reservation& r) { return r.host() == 0 && r.device() == 0; });

  // Grow by at most one reservation, halving what is asked on refusal.
  const Bytes now = totals();
  if (now.cpu < target.cpu || now.gpu < target.gpu) {
    std::uint64_t need_host = sat_sub(target.cpu, now.cpu), need_device = sat_sub(target.gpu, now.gpu);
    // Halving ends at zero, so a budget that refuses everything cannot keep the loop going. If 8
    // and 4 are refused and 2 is granted, the remainder waits for a later call.
    while (reservations_.size() < kMaxPoolReservations && (need_host || need_device)) {
      auto r = budget.reserve_resource(content::ResourceClass::Drawings, need_host, need_device);
      if (r) {
        reservations_.push_back(std::move(*r));
        break;
      }
      need_host /= 2;
      need_device /= 2;
    }
  }
  return totals();
}

// Turns the presenter's tile figures into a request to the pool and writes the granted bytes back
// as its allowances. When not live, it asks only for what the presenter already owns, so the pool
// shrinks towards that.
content::memory::Decision DrawingMemory::admit(bool live, tiles::Tiles& presenter, content::CacheBudget& cache,
                                               const content::memory::Decision& decision, Bytes wanted) {
  const auto owned = presenter.memory_ownership(cache);
  const Bytes owned_total{sat_add(owned.retained.cpu, sat_add(owned.working.cpu, owned.pending_release.cpu)),
                          sat_add(owned.retained.gpu, sat_add(owned.working.gpu, owned.pending_release.gpu))};
  DrawingPool::Reserve reserve{0, 0, wanted.cpu, wanted.gpu, 0};
  Bytes want = owned_total;
  if (live) {
    // The presenter's figures in GPU bytes, as the pool reserves them.
    reserve.peak_working = presenter.tile_peak.cpu;
    reserve.peak_encoded = presenter.gpu_bytes_of(presenter.tile_peak.gpu);
    reserve.scratch = presenter.retry_scratch;
    const std::uint64_t encoded = sat_add(presenter.tile_peak.gpu, presenter.visible_bytes);
    // The encoded size is converted for the GPU side, while the host side below counts it
    // unconverted and doubled.
    want.gpu = presenter.gpu_bytes_of(encoded);
    want.cpu = sat_add(reserve.peak_working, tiles::sat_double(encoded));
    // Without pressure the request rises to the cache limits plus one tile peak; under pressure it
    // stays at the visible tiles and the peak.
    if (decision.state != content::memory::BudgetState::Pressure) {
      want.cpu = std::max(want.cpu, sat_add(decision.limits.cpu, reserve.peak_working));
      want.gpu = std::max(want.gpu, sat_add(decision.limits.gpu, reserve.peak_encoded));
    }
    // Visible tiles handed over as pixels hold those besides their blocks.
    static_assert(kPixelFactor == 4);
    if (presenter.pixels)
      want.cpu = sat_add(want.cpu, tiles::sat_double(tiles::sat_double(presenter.visible_bytes)));
  }
  // owned_total is the floor, so the pool does not aim below memory the presenter already holds.
  const Bytes granted = pool_.admit_viewer(*budget_, want, owned_total, reserve);
  presenter.host_allowance = granted.cpu;
  // The grant is in GPU bytes and is converted back to the compressed measure the presenter counts
  // in.
  presenter.gpu_allowance = presenter.compressed_in(granted.gpu);
  presenter.pool_admitted = live;
  return {granted, decision.speculate, decision.state};
}

}  // namespace vornet::render::sheets
