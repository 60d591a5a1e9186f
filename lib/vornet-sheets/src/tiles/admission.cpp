// Starting tile batches under the GPU and host allowances, admitting finished
// images within the GPU budget, and applying the frame's memory decision.
#include <algorithm>

#include "sizes.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

namespace {

constexpr std::uint64_t kPressureHoldSeconds = 30;

bool contains(const std::vector<Key>& keys, const Key& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The worker's wake-ups for one batch: after each tile it hands over that the
// view shows, and after the last; a worker that ends before its last tile
// (cancelled, or stopped by a failure) wakes the window as it goes.
struct BatchWake {
  BatchWake(Wake w, std::size_t n) : wake(std::move(w)), shows(n, false) {}
  BatchWake(const BatchWake&) = delete;
  BatchWake& operator=(const BatchWake&) = delete;
  ~BatchWake() {
    if (handed < shows.size() && wake) wake();
  }
  void handed_over() {
    const std::size_t i = handed++;
    if (wake && (i + 1 >= shows.size() || shows[i])) wake();
  }
  Wake wake;
  std::vector<bool> shows;
  std::size_t handed = 0;  // touched by the worker alone
};

}  // namespace

std::expected<void, std::string> Tiles::start(gui::Context& ctx, const Target& target, const Key& key) {
  // A disk job yields to tiles the view waits for: it stops after the tile
  // in progress, and the batch's worker takes the session right after it.
  if (background.disk_job) background.stop();
  const document::Plan& plan = *target.plan;
  auto key_working = working_bytes(plan, key);
  if (!key_working) return std::unexpected("Invalid sheet address");
  auto format = Images::format(ctx);
  if (!format) return std::unexpected(format.error());
  const std::uint64_t bytes = encoded_bytes(plan, key).value_or(content::kMaxBytes);
  const bool key_wanted = contains(wanted, key);

  if (!key_wanted && (sat_add(gpu_in_use(), bytes) > sat_sub(gpu_budget, kFullTileBytes) ||
                      bytes > sat_sub(gpu_allowance, gpu_in_use())))
    return {};
  // Waiting for memory polls only for a tile the view shows; one made ahead
  // waits for the next frame (a memory step that frees room wakes the window).
  const auto wait_for_memory = [&](const char* cause) {
    if (key_wanted) ctx.request_repaint_after(0.05, cause);
  };
  if (critical || !pool_admitted) {
    wait_for_memory("sheet tiles waiting for memory");
    return {};
  }
  // Make room under the allowance. An evicted texture stays counted in GPU in
  // use until its generation is released, so the bytes evicted in this pass
  // count as freed here; otherwise one missing tile would evict every
  // unprotected resident tile. The batch starts at once on that room: a
  // result that comes before the GPU has released it waits as the deferred
  // image, whereas waiting here for the release would cost the view a frame
  // and more (the allowance full of tiles made ahead, a new view's batch
  // would find room for a tile or two each time).
  const KeySet protect(wanted.begin(), wanted.end());
  std::uint64_t freed = 0;
  // GPU in use once what this pass evicted is released.
  const auto settled_in_use = [&] { return sat_sub(gpu_in_use(), freed); };
  const auto make_room = [&](std::uint64_t need) {
    while (sat_add(settled_in_use(), need) > gpu_allowance) {
      auto victim_key = victim(protect);
      if (!victim_key) return;
      const std::uint64_t before = gpu_in_use();
      const std::uint64_t victim_bytes = resident.at(*victim_key).second.bytes;
      evict(*victim_key);
      // Without the clock the bytes are gone at once and need no credit.
      if (gpu_in_use() + victim_bytes > before) freed = sat_add(freed, victim_bytes);
    }
  };
  make_room(bytes);
  if (sat_add(sat_add(host_in_use(), cache_allowance()), *key_working) > host_allowance) {
    wait_for_memory("sheet tiles waiting for host memory");
    return {};
  }
  if (sat_add(settled_in_use(), bytes) > gpu_allowance) {
    wait_for_memory("sheet tiles waiting for GPU memory");
    return {};
  }

  const double now = ctx.time();
  auto admissible = [&](const Key& k) {
    if (resident.contains(k)) return false;
    auto f = failures.find(k);
    return f == failures.end() || (f->second.retry_at && *f->second.retry_at <= now);
  };
  auto candidates = view::sheet::batch(key, wanted, prefetch, admissible,
                                       std::clamp(wanted.size(), view::sheet::kBatch, kMaxBatch));

  // Where the worker hands over decoded pixels, each waiting result also
  // holds its RGBA8 pixels: four times its BC7 bytes.
  const std::uint64_t pixel_factor = Images::wants_pixels(ctx) ? kPixelFactor : 0;
  std::vector<Key> accepted;
  std::uint64_t s = 0, w = 0, host_figure = 0;
  const std::uint64_t host_room = sat_sub(sat_sub(host_allowance, host_in_use()), cache_allowance());
  for (const auto& candidate : candidates) {
    const bool shown = contains(wanted, candidate);
    // Without warming nothing is made ahead; the tiles the view shows still
    // go in one batch (within the host room below), not one batch and one
    // frame each.
    if (!warming && !accepted.empty() && !shown) break;
    auto cw = working_bytes(plan, candidate);
    if (!cw) break;
    const std::uint64_t s2 = sat_add(s, encoded_bytes(plan, candidate).value_or(content::kMaxBytes));
    if (!shown && sat_add(s2, settled_in_use()) > sat_sub(gpu_budget, kFullTileBytes)) break;
    const std::uint64_t need = sat_add(sat_add(std::max(w, *cw), s), pixel_factor * s);
    if (sat_add(sat_double(s2), need) > host_room) break;
    // A tile the view shows takes the room of tiles it does not need, as the
    // batch's first tile did: otherwise, with the allowance held by tiles
    // made ahead or left from an earlier view, the view's last missing tiles
    // wait for a second batch that starts only in the frame taking the
    // first one's last tile.
    if (shown) make_room(s2);
    if (sat_add(s2, settled_in_use()) > gpu_allowance) break;
    s = s2;
    w = std::max(w, *cw);
    host_figure = need;
    accepted.push_back(candidate);
  }
  if (accepted.empty()) {
    accepted = {key};
    host_figure = sat_add(*key_working, pixel_factor * bytes);
  }

  // The batch's tiles go to the display cache in the form this device shows
  // them in, also those of the first batches, before the frame's own setting
  // of it (`apply_cpu_limit`) has found the session free.
  if (auto held = target.content->try_lock(); held && *held) (**held)->keep_plain_tiles(Images::wants_pixels(ctx));
  auto [sender, receiver] = bounded_channel<TileResult>(accepted.size());
  view::sheet::Preparation preparation;
  preparation.session = target.content;
  preparation.exhausted = batch_stop;
  preparation.sheet = target.sheet;
  std::vector<view::sheet::Position> positions;
  for (const auto& k : accepted) positions.push_back({k.level, k.x, k.y});
  auto token = std::make_shared<int>(0);
  // A tile the view shows wakes the window at once; tiles made ahead for
  // later views change nothing on screen, so the batch wakes it once, after
  // its last tile (or when its worker ends early), to take them all.
  auto wakes = std::make_shared<BatchWake>(wake, accepted.size());
  for (std::size_t i = 0; i < accepted.size(); ++i) wakes->shows[i] = contains(wanted, accepted[i]);
  auto spawned = spawn_tile_images(preparation, std::move(positions), *format, Images::wants_pixels(ctx),
                                   std::move(sender), [token, wakes] { wakes->handed_over(); }, unstored, wakes->shows,
                                   ahead_hold);
  if (!spawned) return std::unexpected(spawned.error());
  spawned->detach();
  Job next{std::move(receiver), {}, preparation.canceled, token, accepted.front(), host_figure};
  next.remaining.assign(accepted.begin() + 1, accepted.end());
  if (ahead_held())
    for (std::size_t i = 0; i < accepted.size(); ++i)
      if (!wakes->shows[i]) next.held_ahead.insert(accepted[i]);
  job.reset();
  job.emplace(std::move(next));
  return {};
}

std::expected<void, std::string> Tiles::admit(gui::Context& ctx, const Key& key, Outcome result, const KeySet& keep) {
  if (!keep.contains(key)) return {};
  if (auto* failed = std::get_if<Failure>(&result)) {
    if (failures.size() < 4096 || failures.contains(key)) {
      record_failure(ctx, key, std::move(*failed));
    } else {
      warming = false;
    }
    return {};
  }
  auto& image = std::get<TileImage>(result);
  const std::uint64_t stamp = ++use_clock;
  const std::uint64_t size = image.bytes();
  while (sat_add(resident_bytes, size) > gpu_budget) {
    auto victim_key = victim(keep);
    if (!victim_key) {
      Failure reduced_failure;
      reduced_failure.retry_at = 0.0;
      reduced_failure.message = "Reduced detail: memory budget cannot hold visible tiles; waiting for memory";
      record_failure(ctx, key, std::move(reduced_failure));
      return std::unexpected("Visible tile residency exceeds GPU budget");
    }
    evict(*victim_key);
  }
  if (sat_add(gpu_in_use(), size) > gpu_budget) {
    deferred.emplace(key, std::move(image));
    ctx.request_repaint_after(0.016, "sheet tile waiting for GPU release");
    return {};
  }
  evict(key);
  failures.erase(key);
  auto texture = Images::publish(ctx, std::move(image));
  if (!texture) return std::unexpected(texture.error());
  resident_bytes = sat_add(resident_bytes, texture->bytes);
  resident.insert_or_assign(key, std::make_pair(stamp, std::move(*texture)));
  return {};
}

void Tiles::apply_memory(std::uint64_t seconds, std::uint32_t nanos, const content::memory::Observation& observation,
                         const content::memory::Decision& decision, content::CacheBudget& cache) {
  using content::memory::BudgetState;
  using content::memory::Pressure;
  cache_bytes = cache.bytes();
  observed = observation.device;
  critical = observation.pressure == Pressure::Critical;
  if (critical) {
    background.stop();
    if (job) job->cancel->store(true);
  }
  const BudgetState prev = budget_state;
  const BudgetState cur = decision.state;
  budget_state = cur;
  const bool restart = (prev == BudgetState::Adaptive && cur == BudgetState::Conservative) || cur == BudgetState::Pressure;
  if (restart) {
    if (seconds > UINT64_MAX - kPressureHoldSeconds) pressure_until = {UINT64_MAX, 999'999'999};
    else pressure_until = {seconds + kPressureHoldSeconds, nanos};
  }
  const bool expired = std::make_pair(seconds, nanos) >= pressure_until;
  gpu_budget = compressed_in(decision.limits.gpu);
  host_budget = decision.limits.cpu;
  if (observation.pressure == Pressure::Warning || !expired) {
    warming = false;
    cache.set_limit(0);
  } else if (decision.speculate) {
    warming = true;
    cache.set_limit(cache_allowance());
  } else {
    warming = cur == BudgetState::Conservative;
    cache.set_limit(warming ? cache_allowance() : 0);
  }
  const KeySet protect(wanted.begin(), wanted.end());
  if (restart) {
    std::vector<Key> victims;
    for (const auto& [key, entry] : resident)
      if (!protect.contains(key) && !fallback.contains(key)) victims.push_back(key);
    for (const auto& key : victims) evict(key);
  }
  trim(protect);
}

void Tiles::apply_cpu_limit(const view::sheet::SharedSession& session) {
  if (!session) return;
  auto guard = session->try_lock();
  if (!guard || !*guard) return;
  (**guard)->set_cache_limit(warming ? cache_allowance() : 0);
  // Tiles go to the display cache in the form this device shows them in.
  (**guard)->keep_plain_tiles(pixels);
}

bool Tiles::memory_demand() const {
  if (reduced) return true;
  const bool warming_unfinished =
      !(background.memory_done || background.memory_short) || !background.disk_done;
  if (prefetch_rings != 0 && !background.scanned.empty() && warming_unfinished) return true;
  if (resident.empty()) return !wanted.empty() || !prefetch.empty();
  for (const auto& key : wanted)
    if (!resident.contains(key)) return true;
  for (const auto& key : prefetch)
    if (!resident.contains(key)) return true;
  return false;
}

std::array<std::uint64_t, 3> Tiles::native_formats() const {
  std::array<std::uint64_t, 3> counts{};
  for (const auto& [key, entry] : resident) {
    switch (entry.second.format) {
      case image::Format::Astc: ++counts[0]; break;
      case image::Format::Bc7: ++counts[1]; break;
      case image::Format::Etc2: ++counts[2]; break;
    }
  }
  return counts;
}

content::memory::Ownership Tiles::memory_ownership(content::CacheBudget& cache) const {
  content::memory::Ownership o;
  o.retained = {sat_add(cache.bytes(), host_bytes()), gpu_bytes_of(resident_bytes)};
  std::uint64_t working = background.disk_job ? background.disk_job->working_bytes : 0;
  if (job) working = sat_add(working, job->host_bytes);
  else if (deferred) working = sat_add(working, deferred->second.held_bytes());
  if (stopping) working = sat_add(working, stopping->host_bytes);
  o.working = {working, 0};
  o.pending_release = {retiring_host(), gpu_bytes_of(retiring_gpu())};
  return o;
}

memory::MemorySnapshot Tiles::memory_snapshot() const {
  memory::MemorySnapshot s;
  s.progress_sheet = progress_sheet;
  s.needed_bytes = needed_bytes;
  s.progress = progress;
  s.observed = observed;
  s.warming_label = warming_label;
  // GPU figures as the GPU holds them.
  s.resident_bytes = gpu_bytes_of(resident_bytes);
  s.gpu_budget = gpu_bytes_of(gpu_budget);
  s.cache_bytes = cache_bytes;
  s.host_budget = host_budget;
  s.retiring_gpu = gpu_bytes_of(retiring_gpu());
  for (const auto& key : prefetch)
    if (resident.empty() || !resident.contains(key)) ++s.prefetch_missing;
  s.tiles_in_flight = job ? job->remaining.size() + 1 : 0;
  s.warming = warming;
  s.deferred_held = deferred.has_value();
  s.budget_state = budget_state;
  s.prefetch_rings = prefetch_rings;
  return s;
}

}  // namespace vornet::render::sheets::tiles
