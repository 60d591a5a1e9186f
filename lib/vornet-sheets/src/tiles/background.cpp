// Background warming: memory warming feeds tiles around the view into
// prefetch while GPU room remains; disk warming writes tiles into the display
// cache one at a time on "vornet-sheet-disk" once the view is settled and
// quiet.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "below_the_user.hpp"
#include "sizes.hpp"
#include "warm_block.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-sheets/tiles.hpp"
#include "vornet-content/session.hpp"

namespace vornet::render::sheets::tiles {

namespace {
constexpr std::size_t kScanBatch = 64;
constexpr std::size_t kScanBatchesPerFrame = 64;
// The session's raster cache while disk warming walks the sheet: room for
// eight source tiles of 512 x 512 RGB pixels (the session keeps a third of the
// limit it is given for them). A padded display tile reaches one pixel into
// its neighbours, so most of them are cut from four source tiles, each shared
// by the tiles around it on the walk's rings: with no cache at all every
// source tile would be drawn again for each of the up to nine display tiles
// that touch it, which is most of what warming costs the PDF helpers.
constexpr std::uint64_t kDiskSourceCache = 3ull * 8 * 512 * 512 * 3;
}  // namespace

namespace background {

namespace {
constexpr double kQuietSeconds = 0.2;

content::Error poisoned() { return content::Error{content::ErrorKind::Io, "poisoned lock: another task failed inside"}; }

// Warms the tiles of `key`'s block that the display cache lacks: when they are
// several, their source pixels are drawn in one piece and each tile is cut and
// reduced from it. The session is held for the piece and then for one tile at
// a time, so a batch the view waits for gets it between them and waits at most
// for one piece or one tile. A piece whose pixels (as drawn and as cut) do
// not fit the host allowance leaves each tile to be drawn alone. Where the
// device shows tiles as plain pixels (`plain`), they are cached so. Gives the
// first result that is not true, with its tile, or true.
std::pair<content::Result<bool>, Key> warm_block(const Target& target, const Key& key, image::Format format,
                                                 bool plain, const std::atomic<bool>& cancel,
                                                 std::uint64_t allowance) {
  const vornet::CancelCheck stop = [&cancel] { return cancel.load(); };
  std::vector<Key> missing;
  std::optional<warm::Piece> piece;
  {
    auto guard = target.content->lock();
    if (!guard) return {std::unexpected(poisoned()), key};
    (*guard)->set_cache_limit(kDiskSourceCache);
    (*guard)->keep_plain_tiles(plain);
    for (const Key& k : warm::block_of(*target.plan, key))
      if (!content::imaging::sheet_disk_holds(**guard, target.sheet, display_tile(k), format)) missing.push_back(k);
    if (missing.size() > 1 && !cancel.load()) {
      auto at = warm::piece_bounds(*target.plan, missing);
      if (at && warm::piece_bytes(at->second) <= allowance) {
        const auto& b = at->second;
        auto drawn = (*guard)->source_area(target.sheet, at->first, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        if (!drawn) return {std::unexpected(drawn.error()), key};
        if (*drawn) piece = warm::Piece{at->first, b, std::move(**drawn)};
      }
    }
  }
  for (const Key& k : missing) {
    if (cancel.load()) break;
    auto guard = target.content->lock();
    if (!guard) return {std::unexpected(poisoned()), k};
    (*guard)->set_cache_limit(kDiskSourceCache);
    (*guard)->keep_plain_tiles(plain);
    auto alone = content::imaging::SessionPixels::drawn_whole(**guard, stop);
    content::Result<bool> written = false;
    if (piece) {
      warm::PiecePixels cut(alone, *piece);
      written = content::imaging::prepare_sheet_disk(**guard, target.sheet, display_tile(k), format, stop, cut);
    } else {
      written = content::imaging::prepare_sheet_disk(**guard, target.sheet, display_tile(k), format, stop, alone);
    }
    if (!written || !*written) return {std::move(written), k};
  }
  return {true, key};
}

// Once the walk has ended, nothing makes tiles until the view changes: the
// pixel buffers kept for tiles to come go, and so does what the C library
// keeps of freed blocks (the tiles' pixels, the encoders' scratch), which it
// would otherwise count in the process's memory for as long as it rests.
void give_back_memory() {
  pixel_buffers::clear();
  malloc_trim(0);
}

// While the walk goes on, every block frees the pixels it was drawn, cut and
// encoded with, and the C library keeps those pages in the heap of each thread
// that used them (this one's, the session's drawing threads'): the viewer's
// memory would stay at its busiest for as long as the walk takes, many seconds
// on a sheet of large scans. They go back between blocks, at most this often,
// so that the blocks that follow fault in only a few pages again.
constexpr auto kGiveBackFreedEvery = std::chrono::seconds(1);

class FreedGiveBack {
 public:
  void between_blocks() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kGiveBackFreedEvery) return;
    malloc_trim(0);
    last_ = now;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

bool same_view(const SheetViewport& a, const SheetViewport& b) {
  const float av[9] = {a.scale, a.sheet.min_x, a.sheet.min_y, a.sheet.max_x, a.sheet.max_y,
                       a.clip.min_x, a.clip.min_y, a.clip.max_x, a.clip.max_y};
  const float bv[9] = {b.scale, b.sheet.min_x, b.sheet.min_y, b.sheet.max_x, b.sheet.max_y,
                       b.clip.min_x, b.clip.min_y, b.clip.max_x, b.clip.max_y};
  for (int i = 0; i < 9; ++i)
    if (!(av[i] == bv[i])) return false;
  return true;
}
}  // namespace

void Background::stop() {
  if (disk_job) disk_job->cancel->store(true);
  last_failure.reset();
  scanned.clear();
  memory_queue.clear();
  disk_queue.clear();
}

void Background::navigation(const SheetViewport& next, gui::Context& ctx) {
  if (view && same_view(*view, next)) return;
  stop();
  view = next;
  quiet_until = ctx.time() + kQuietSeconds;
}

void Background::release_finished() {
  if (disk_job && disk_job->cancel->load() && disk_job->worker.is_finished()) disk_job.reset();
}

bool Background::cancelled_job_pending() const { return disk_job && disk_job->cancel->load(); }

std::expected<DiskJob, std::string> DiskJob::spawn(gui::Context& ctx, const Target& target, std::deque<Key> queue,
                                                   std::optional<view::sheet::Scan> scan, std::uint64_t allowance) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto format = Images::format(ctx);
  if (!format) return std::unexpected(format.error());
  // A device that decodes blocks in software would decode what a later run
  // reads from the cache to plain pixels anyway: the cache keeps those, and
  // warming spends nothing on block encoding.
  const bool plain = Images::wants_pixels(ctx);
  std::uint64_t first_working = 0;
  if (!queue.empty()) first_working = tiles::working_bytes(*target.plan, queue.front()).value_or(0);
  auto [sender, receiver] = one_slot_channel<Outcome>();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto worker = spawn_named("vornet-sheet-disk", [started, sender = std::move(sender), target, cancel, allowance,
                                                  queue = std::move(queue), scan = std::move(scan),
                                                  format = *format, plain]() mutable {
    started->store(true);
    run_below_the_user();
    // The view's tiles are all made before a walk starts: the source tiles
    // drawn ahead for its last batch (up to sixteen of 512 x 512 pixels) serve
    // none of the walk's, which draws each block whole, and would stay in the
    // viewer's memory for as long as the view does not change.
    if (auto guard = target.content->lock()) (*guard)->expect_source({});
    Outcome out;
    std::set<Key> warmed;
    FreedGiveBack freed;
    while (!cancel->load()) {
      if (queue.empty()) {
        auto next = scan ? scan->next(target, kScanBatch) : std::nullopt;
        if (!next) break;
        queue.insert(queue.end(), next->begin(), next->end());
        continue;
      }
      const Key key = queue.front();
      const auto working = tiles::working_bytes(*target.plan, key);
      if (!working) {
        out.result = std::unexpected(content::Error{content::ErrorKind::Internal, "Invalid disk tile"});
        break;
      }
      if (*working > allowance) {
        out.stopped_at = key;
        break;
      }
      queue.pop_front();
      // A tile of a block warmed whole on this walk was made with it.
      if (!warmed.insert(warm::block_key(key)).second) continue;
      auto [written, at] = warm_block(target, key, format, plain, *cancel, allowance);
      if (!written || !*written) {
        if (!written && written.error().kind == content::ErrorKind::ResourceLimit) out.stopped_at = at;
        out.result = std::move(written);
        break;
      }
      freed.between_blocks();
    }
    // The walk is over: what the sheet's tiles were made with goes back.
    if (!cancel->load() && queue.empty() && out.result && !out.stopped_at) give_back_memory();
    out.queue = std::move(queue);
    out.scan = std::move(scan);
    (void)sender.send(std::move(out));
  });
  if (worker.is_finished() && !started->load()) return std::unexpected(worker.join().error().message);
  return DiskJob{std::move(receiver), cancel, std::move(worker), first_working};
}

}  // namespace background

namespace {
std::uint64_t room_of(const Tiles& t) { return sat_sub(sat_sub(t.gpu_budget, kFullTileBytes), t.gpu_in_use()); }
}  // namespace

void Tiles::background_memory(const Target& target, gui::Context& ctx) {
  auto& b = background;
  if (b.scanned != wanted) {
    if (b.disk_job) b.disk_job->cancel->store(true);
    b.last_failure.reset();
    b.memory_queue.clear();
    b.disk_queue.clear();
    b.scanned = wanted;
    b.memory_scan.emplace(target, wanted);
    b.disk_scan.emplace(target, wanted);
    b.memory_done = b.disk_done = false;
  }
  if (!warming || prefetch_rings == 0 || wanted.empty()) return;
  const std::uint64_t room = room_of(*this);
  b.memory_short = room < kFullTileBytes;
  if (b.memory_short) return;
  std::erase_if(b.memory_queue, [&](const Key& k) { return resident.contains(k) || failures.contains(k); });
  // The walk goes on in this frame past batches that are resident already;
  // the keys it finds start a batch this frame, whose worker wakes the window.
  // Only a long resident stretch asks for another frame to go on.
  for (std::size_t batches = 0; b.memory_queue.empty() && !b.memory_done; ++batches) {
    if (batches == kScanBatchesPerFrame) {
      ctx.request_repaint("sheet memory warming");
      break;
    }
    auto next = b.memory_scan ? b.memory_scan->next(target, kScanBatch) : std::nullopt;
    if (!next) {
      b.memory_done = true;
    } else {
      for (const auto& k : *next)
        if (!resident.contains(k) && !failures.contains(k)) b.memory_queue.push_back(k);
    }
  }
  const std::size_t limit = std::min<std::uint64_t>(room / kFullTileBytes, kScanBatch);
  for (const auto& k : b.memory_queue) {
    if (prefetch.size() >= limit) break;
    if (std::find(prefetch.begin(), prefetch.end(), k) != prefetch.end()) continue;
    if (std::find(wanted.begin(), wanted.end(), k) != wanted.end()) continue;
    prefetch.push_back(k);
  }
}

std::optional<std::string> Tiles::poll_disk(gui::Context& ctx, const Target& target, bool settled) {
  auto& b = background;
  const double now = ctx.time();
  if (b.disk_job) {
    if (!(warming && settled)) b.disk_job->cancel->store(true);
    auto got = b.disk_job->receiver.try_recv();
    if (!got && got.error() == ChannelError::Disconnected) {
      b.disk_done = true;
      b.disk_job.reset();
    } else if (got) {
      background::DiskJob finished = std::move(*b.disk_job);
      b.disk_job.reset();
      if (!finished.cancel->load()) {
        // The walk goes on from where the worker stopped.
        b.disk_queue = std::move(got->queue);
        b.disk_scan = std::move(got->scan);
        if (got->stopped_at) b.disk_queue.push_front(*got->stopped_at);
        if (got->result.has_value()) {
          if (!got->stopped_at) b.disk_done = true;
          b.last_failure.reset();
        } else if (got->result.error().kind == content::ErrorKind::ResourceLimit && got->stopped_at) {
          Failure f = Failure::from(got->result.error());
          f.record(b.last_failure ? &b.last_failure->second : nullptr, now);
          b.last_failure = std::make_pair(*got->stopped_at, std::move(f));
          ctx.request_repaint_after(1.0, "sheet disk warming out of memory");
        } else {
          b.disk_done = true;
        }
      }
    }
  }
  if (!(settled && warming && prefetch_rings != 0 && !job && !deferred && !b.disk_job && !b.disk_done && !critical &&
        pool_admitted))
    return std::nullopt;
  if (b.quiet_until > now) {
    ctx.request_repaint_after(b.quiet_until - now, "sheet disk warming quiet period");
    return std::nullopt;
  }
  for (const auto& k : prefetch) {
    if (resident.contains(k)) continue;
    auto f = failures.find(k);
    if (f == failures.end() || (f->second.retry_at && *f->second.retry_at <= now)) return std::nullopt;
  }
  if (b.disk_queue.empty()) {
    auto next = b.disk_scan ? b.disk_scan->next(target, kScanBatch) : std::nullopt;
    if (!next) {
      b.disk_done = true;
      return std::nullopt;
    }
    b.disk_queue.insert(b.disk_queue.end(), next->begin(), next->end());
    if (b.disk_queue.empty()) return std::nullopt;
  }
  const Key key = b.disk_queue.front();
  auto working = working_bytes(*target.plan, key);
  if (!working) return std::string("Invalid disk tile");
  const std::uint64_t allowance = sat_sub(host_allowance, sat_add(host_bytes(), retiring_host()));
  if (allowance < *working) return std::nullopt;
  if (b.last_failure && b.last_failure->first == key) {
    const auto& f = b.last_failure->second;
    if (!(f.retry_at && *f.retry_at <= now)) {
      if (auto left = f.remaining(now))
        ctx.request_repaint_after(std::chrono::duration<double>(*left).count(), "sheet disk warming retry");
      return std::nullopt;
    }
  }
  // The worker walks the rest of the sheet itself, without frames.
  auto spawned = background::DiskJob::spawn(ctx, target, std::exchange(b.disk_queue, {}), std::exchange(b.disk_scan, {}),
                                            allowance);
  if (!spawned) return spawned.error();
  b.disk_job.emplace(std::move(*spawned));
  return std::nullopt;
}

}  // namespace vornet::render::sheets::tiles
