// The per-frame conductor: which tiles the view needs, a reduced set when the
// budgets cannot hold full detail, at most one worker batch, admission of its
// results, fallback protection, prefetch, retries, disk warming and the
// wake-ups for whatever it waits on. It never waits itself.
#include <algorithm>

#include "sizes.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

namespace {

constexpr std::size_t kResultsPerFrame = 32;

// What a worker's answer becomes for admission.
Outcome outcome(TileResult result) {
  if (result) return std::move(*result);
  return Failure::from(result.error());
}

}  // namespace

// The batch's results: 32 a frame, or the whole batch where the upload queue
// has room for it.
std::expected<void, std::string> Tiles::receive(gui::Context& ctx, const KeySet& wanted_set, const KeySet& keep) {
  const std::size_t results = std::max(kResultsPerFrame, job ? job->remaining.size() + 1 : 0);
  for (std::size_t i = 0; i < results && !deferred && job && !job->cancelled(); ++i) {
    if (Images::upload_room(ctx) == 0) break;
    auto got = job->receiver.try_recv();
    if (!got && got.error() == ChannelError::Empty) break;
    TileResult result =
        got ? std::move(*got)
            : TileResult(std::unexpected(
                  content::Error{content::ErrorKind::Io, "Tile worker failed before returning pixels"}));
    const Key key = job->key;
    if (!got || job->remaining.empty()) {
      job.reset();
    } else {
      job->key = job->remaining.front();
      job->remaining.pop_front();
    }
    if (!keep.contains(key)) continue;
    const bool limited = !result && result.error().kind == content::ErrorKind::ResourceLimit;
    if (limited) limited_key = key;
    else if (limited_key == key) limited_key.reset();
    if (wanted_set.contains(key)) {
      if (auto r = admit(ctx, key, outcome(std::move(result)), wanted_set); !r) return r;
    } else if (!result) {
      if (auto r = admit(ctx, key, outcome(std::move(result)), keep); !r) return r;
    } else {
      const std::uint64_t room = sat_sub(gpu_budget, kFullTileBytes);
      if (sat_add(sat_add(resident_bytes, retiring_gpu()), result->bytes()) <= room)
        if (auto r = admit(ctx, key, outcome(std::move(result)), keep); !r) return r;
    }
  }
  return {};
}

std::expected<void, std::string> Tiles::take_ready(gui::Context& ctx, const Target& target) {
  if (!target.plan || !job || job->cancelled() || wanted.empty() || !same_sheet(job->key, target)) return {};
  if (failure && failure->first == target.session) return {};
  const KeySet wanted_set(wanted.begin(), wanted.end());
  KeySet keep = wanted_set;
  keep.insert(prefetch.begin(), prefetch.end());
  return receive(ctx, wanted_set, keep);
}

std::optional<std::string> Tiles::update(gui::Context& ctx, const Target& target, const SheetViewport& view) {
  if (!target.plan || !target.content) return std::nullopt;
  const document::Plan& plan = *target.plan;

  // 1-3: bookkeeping of finished work.
  background.release_finished();
  if (job && job->cancelled() && job->finished()) job.reset();
  if (stopping && stopping->finished()) stopping.reset();
  if (completion) std::erase_if(retiring, [&](const Retiring& r) { return completion->released(r.generation); });
  else retiring.clear();
  background.navigation(view, ctx);

  if (auto text = validate_source(ctx, target)) return text;
  auto format = Images::format(ctx);
  if (!format) return format.error();

  // 7: visible tiles at full detail.
  const auto visible = view::sheet::requests(target, view);
  visible_bytes = 0;
  for (const auto& key : visible) visible_bytes = sat_add(visible_bytes, encoded_bytes(plan, key).value_or(0));
  pixels = Images::wants_pixels(ctx);

  // 8: wanted tiles, reduced to what the budgets hold unless all is resident.
  const bool all_ready = !visible.empty() && std::all_of(visible.begin(), visible.end(), [&](const Key& k) {
    auto it = resident.find(k);
    return it != resident.end() && it->second.second.acknowledged();
  });
  if (all_ready) {
    wanted = visible;
  } else {
    const std::uint64_t gpu = sat_sub(gpu_budget, std::min(gpu_budget / 2, kFullTileBytes));
    wanted = view::sheet::payload_requests(target, view, host_budget, gpu, *format);
  }

  // 9: peaks over wanted and visible, and the scratch of tiles retried after running out.
  tile_peak = {};
  const std::vector<Key>* lists[] = {&wanted, &visible};
  for (const std::vector<Key>* list : lists) {
    for (const auto& key : *list) {
      auto w = working_bytes(plan, key);
      if (!w) continue;
      tile_peak.cpu = std::max(tile_peak.cpu, *w);
      tile_peak.gpu = std::max(tile_peak.gpu, encoded_bytes(plan, key).value_or(0));
    }
  }
  retry_scratch = 0;
  auto scratch_of = [&](const Key& key) {
    if (auto p = padded(plan, key)) retry_scratch = std::max(retry_scratch, image::format::scratch(*format, p->width, p->height));
  };
  if (limited_key && !resident.contains(*limited_key) && same_sheet(*limited_key, target)) scratch_of(*limited_key);
  if (background.last_failure && same_sheet(background.last_failure->first, target))
    scratch_of(background.last_failure->first);

  // 10: reduced detail.
  reduced = view::sheet::requests(target, view) != wanted;

  const KeySet wanted_set(wanted.begin(), wanted.end());
  // 11: the deferred image.
  if (!critical && deferred) {
    auto [key, image] = std::move(*deferred);
    deferred.reset();
    if (!resident.contains(key)) {
      const std::uint64_t room = gpu_budget < kFullTileBytes ? 0 : gpu_budget - kFullTileBytes;
      const bool fits = sat_add(sat_add(resident_bytes, retiring_gpu()), image.bytes()) <= room;
      const bool admissible = wanted_set.contains(key) ||
                              (warming && same_sheet(key, target) && wanted.size() < gpu_budget / kFullTileBytes && fits);
      if (admissible) {
        KeySet protect = wanted_set;
        protect.insert(key);
        if (auto r = admit(ctx, key, std::move(image), protect); !r) return r.error();
      }
    }
  }

  // 12-13: fallback protection, prefetch and the keep set.
  fallback = fallback_keys(target, view);
  prepare_prefetch(target, wanted_set);
  background_memory(target, ctx);
  KeySet keep = wanted_set;
  keep.insert(prefetch.begin(), prefetch.end());

  // 14: failures of other sheets go.
  std::erase_if(failures, [&](const auto& f) { return !same_sheet(f.first, target); });

  // 15: is the running batch still useful? One that waits at a tile made
  // ahead while work ahead is held delivers nothing more until the hold is
  // let go, which waits for this view: a view missing tiles (one of them,
  // perhaps, the very tile it waits at) has it step aside.
  if (job) {
    const bool missing = std::any_of(wanted.begin(), wanted.end(), [&](const Key& k) { return !resident.contains(k); });
    const bool waits = missing && ahead_held() && job->held_ahead.contains(job->key);
    if (waits || (!wanted_set.contains(job->key) && (!keep.contains(job->key) || keep.empty() || missing)))
      job->cancel->store(true);
  }

  // 16: results.
  if (auto r = receive(ctx, wanted_set, keep); !r) return r.error();

  // 17: prefetch again, progress and the warming label.
  prepare_prefetch(target, wanted_set);
  background_memory(target, ctx);
  progress_sheet = {target.session, plan.index};
  KeySet needed = wanted_set;
  needed.insert(prefetch.begin(), prefetch.end());
  std::optional<std::uint64_t> needed_sum = 0;
  TileProgress counts{needed.size(), 0, 0};
  for (const auto& key : needed) {
    auto p = padded(plan, key);
    if (!p || !needed_sum) needed_sum.reset();
    else needed_sum = content::checked_add(*needed_sum, 16ull * ((p->width + 3) / 4) * ((p->height + 3) / 4));
    if (auto it = resident.find(key); it != resident.end()) {
      ++counts.resident;
      counts.resident_bytes = sat_add(counts.resident_bytes, it->second.second.bytes);
    }
  }
  needed_bytes = needed_sum;
  progress = counts;
  warming_label = counts.resident == counts.needed ? "Fully cached" : warming ? "Preparing" : "Paused for pressure";

  // 18: use stamps.
  ++use_clock;
  for (const auto& key : wanted)
    if (auto it = resident.find(key); it != resident.end()) it->second.first = use_clock;
  for (const auto& key : fallback)
    if (auto it = resident.find(key); it != resident.end()) it->second.first = use_clock;

  // 19: start work.
  const double now = ctx.time();
  auto startable = [&](const Key& k) {
    if (resident.contains(k)) return false;
    auto f = failures.find(k);
    return f == failures.end() || (f->second.retry_at && *f->second.retry_at <= now);
  };
  // A cancelled batch steps aside: waiting for its worker to end would cost
  // the new view a frame (more while a cold tile is in progress).
  if (job && job->cancelled() && !stopping) {
    stopping = std::move(job);
    job.reset();
  }
  if (!job && !deferred) {
    std::optional<Key> first;
    for (const auto& k : wanted)
      if (startable(k)) {
        first = k;
        break;
      }
    if (!first && std::all_of(wanted.begin(), wanted.end(), [&](const Key& k) { return resident.contains(k); }))
      for (const auto& k : prefetch)
        if (startable(k)) {
          first = k;
          break;
        }
    if (first)
      if (auto r = start(ctx, target, *first); !r) return r.error();
  }

  // 20: disk warming.
  if (auto text = poll_disk(ctx, target, detail_settled())) return text;

  // 21: wake for the earliest retry of a wanted tile.
  std::optional<std::chrono::nanoseconds> soonest;
  for (const auto& k : wanted) {
    if (resident.contains(k)) continue;
    auto f = failures.find(k);
    if (f == failures.end()) continue;
    if (auto left = f->second.remaining(now); left && (!soonest || *left < *soonest)) soonest = left;
  }
  if (soonest && !job && !deferred)
    ctx.request_repaint_after(std::chrono::duration<double>(*soonest).count(), "sheet tile retry");

  // 22: wake while cancelled work or retiring textures are pending.
  if (busy()) ctx.request_repaint_after(0.016, "sheet tiles releasing");
  return std::nullopt;
}

}  // namespace vornet::render::sheets::tiles
