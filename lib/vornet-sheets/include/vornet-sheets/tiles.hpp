#pragma once
// The tiled sheet presenter: keeps the tiles of the shown sheet resident as
// GPU textures within host and GPU budgets, draws them with coarser fallback
// tiles under missing detail, retries failed tiles with back-off, prefetches
// rings around the view, warms the disk cache in quiet moments and checks on a
// background thread that the source file is unchanged.
//
// Per frame while a sheet is shown, the sheet canvas calls `update` and then
// `draw`. The host's memory step calls `release_finished`, fills the
// allowances through `DrawingMemory::admit`, then `apply_memory`,
// `apply_cpu_limit` and `release_finished` again; it keeps `completion` and
// `wake` set and copies the prefetch-rings setting into `prefetch_rings`. It
// calls `close` when the shown content changes and `pause` whenever the canvas
// stops being drawn.
//
// Threading: the record lives on the main thread and is never shared. Its
// workers (one tile batch, one disk job, one validation) share only channels,
// atomic flags, the content session behind its mutex and `wake`; the main
// thread never waits for them and never locks the content session itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/context.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-content/memory.hpp"
#include "vornet-content/raster_cache.hpp"
#include "vornet-content/retry.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-sheets/images.hpp"
#include "vornet-view/sheet/demand.hpp"
#include "vornet-view/sheet/worker.hpp"

namespace vornet::render::sheets {

using Key = view::sheet::Key;
using Target = view::sheet::Target;
// Sheet rectangle and clip rectangle in screen points; scale in physical
// pixels per level-0 display pixel.
using SheetViewport = view::sheet::TileView;
using KeySet = std::set<Key>;
// Wakes the host's frame loop from any thread.
using Wake = std::function<void()>;

// The most tiles one batch holds. A batch holds every tile the view still
// misses (32 at least, then tiles made ahead): a view of fractional scale
// wants 40 to 90 tiles on a common screen, and batches of 32 would leave the
// worker idle between them, a frame each, while the view waits. A frame takes
// as many results as the upload queue has room for.
inline constexpr std::size_t kMaxBatch = 256;

// Decoded RGBA8 pixels against compressed blocks: four bytes a pixel, one.
inline constexpr std::uint64_t kPixelFactor = 4;

// The compressed size of one full padded tile (65 x 65 blocks of 16 bytes),
// the budget unit of the presenter.
inline constexpr std::uint64_t kFullTileBytes = 67'600;

}  // namespace vornet::render::sheets

namespace vornet::render::sheets::tiles {

using content::retry::Failure;
using content::memory::Bytes;

// An evicted texture whose GPU memory is in use until `generation` is released.
struct Retiring {
  std::uint64_t generation = 0;
  std::uint64_t gpu_bytes = 0;
  std::uint64_t host_bytes = 0;
};

struct TileProgress {
  std::uint64_t needed = 0;
  std::uint64_t resident = 0;
  std::uint64_t resident_bytes = 0;
};

// A worker's answer for one tile of a batch.
using TileResult = content::Result<TileImage>;

// Tiles handed over as reduced pixels whose compressed images are still to be
// cached, shared by the batches of one presenter. A batch caches them after
// its last hand-over, and stops as soon as a newer batch has started, which
// takes over the rest: encoding never holds up tiles still to be shown.
struct Unstored {
  struct Tile {
    view::sheet::Preparation preparation;
    view::sheet::Position position;
    image::Format format = image::Format::Bc7;
    content::imaging::SheetTile made;
  };
  std::mutex mutex;
  std::deque<Tile> tiles;
  std::atomic<std::uint64_t> newest{0};  // the latest batch started
};

// Work ahead of the shown view (tiles for later views, the display cache's
// copies of tiles already handed over) waits while its hold is held: the
// presenter holds it from a sheet's first frame until a presented frame has
// shown that sheet, so that it takes nothing from the paint and the swap that
// show it. Released once, for good; a held hold waits for a worker's own
// reason to stop as well.
class AheadHold {
 public:
  void release();
  [[nodiscard]] bool held() const;
  // Waits while held; false as soon as `give_up` answers true (it is asked
  // again every few milliseconds).
  bool wait(const std::function<bool()>& give_up) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  bool held_ = true;
};

// Starts "vornet-sheet-image" over `tiles` like `Preparation::spawn_images`.
// With `pixels` each tile is handed over as RGBA: a cached image decoded on
// the worker, a tile made from the source as its reduced pixels. A tile the
// view shows (`shown[i]`) is queued in `unstored` to be compressed and cached
// after the batch; a tile made ahead of the view is compressed and cached
// right after it is handed over, so that work ahead never holds pixels
// waiting (nor does a tile shown while `unstored` already holds a whole
// batch). Every tile given is prepared (at most `kMaxBatch`). While `hold`
// is held, the batch waits before its first tile the view does not show
// (until it is cancelled) and before caching what `unstored` holds (until a
// newer batch takes that over).
std::expected<std::thread, std::string> spawn_tile_images(const view::sheet::Preparation& preparation,
                                                          std::vector<view::sheet::Position> tiles, image::Format format,
                                                          bool pixels, Sender<TileResult> results,
                                                          std::function<void()> wake,
                                                          const std::shared_ptr<Unstored>& unstored,
                                                          std::vector<bool> shown = {},
                                                          std::shared_ptr<const AheadHold> hold = {});

// The one running preparation batch.
struct Job {
  Receiver<TileResult> receiver;
  std::deque<Key> remaining;  // after the current key
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<void> worker;  // liveness token: the worker holds a copy until it ends
  Key key;                       // the key of the next result
  std::uint64_t host_bytes = 0;
  // Its tiles for later views, which wait while work ahead is held.
  KeySet held_ahead;

  [[nodiscard]] bool cancelled() const { return cancel->load(); }
  [[nodiscard]] bool finished() const { return worker.use_count() <= 1; }
};

namespace background {

// Tiles written to the display cache on "vornet-sheet-disk", one after the
// other: the queued keys, then the rest of the scan, until the walk ends, a
// tile fails or does not fit the host memory allowed at the start, or the job
// is cancelled. Nothing on screen changes by it, so it asks for no frame: the
// next frame takes its answer.
struct DiskJob {
  struct Outcome {
    content::Result<bool> result = false;  // false: the walk ended or the store took no more
    std::optional<Key> stopped_at;         // the tile to try again (out of memory)
    std::deque<Key> queue;                 // what was left of the walk
    std::optional<view::sheet::Scan> scan;
  };
  Receiver<Outcome> receiver;
  std::shared_ptr<std::atomic<bool>> cancel;
  JoinHandle<std::monostate> worker;
  std::uint64_t working_bytes = 0;

  static std::expected<DiskJob, std::string> spawn(gui::Context& ctx, const Target& target, std::deque<Key> queue,
                                                   std::optional<view::sheet::Scan> scan, std::uint64_t allowance);
};

struct Background {
  std::optional<std::pair<Key, Failure>> last_failure;
  std::optional<DiskJob> disk_job;
  std::vector<Key> scanned;
  std::optional<view::sheet::Scan> memory_scan;
  std::optional<view::sheet::Scan> disk_scan;
  std::deque<Key> memory_queue;
  std::deque<Key> disk_queue;
  std::optional<SheetViewport> view;
  double quiet_until = 0;
  bool memory_done = false;
  bool memory_short = false;
  bool disk_done = false;

  // Notes a changed view: stops disk warming for a quiet period of 0.2 s.
  void navigation(const SheetViewport& view, gui::Context& ctx);
  // Drops a cancelled disk job whose thread has ended.
  void release_finished();
  // Raises the disk job's cancel flag; forgets the last failure, the scan and both queues.
  void stop();
  [[nodiscard]] bool cancelled_job_pending() const;
};

}  // namespace background

enum class DetailKind : std::uint8_t { Reduced, Failed, Loading };
struct DetailStatus {
  DetailKind kind = DetailKind::Loading;
  const Failure* failure = nullptr;  // for Failed
};

namespace memory {
struct MemorySnapshot {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress_sheet;
  std::optional<std::uint64_t> needed_bytes;
  std::optional<TileProgress> progress;
  std::optional<content::memory::DeviceMemory> observed;
  std::string warming_label;
  std::uint64_t resident_bytes = 0;
  std::uint64_t gpu_budget = 0;
  std::uint64_t cache_bytes = 0;
  std::uint64_t host_budget = 0;
  std::uint64_t retiring_gpu = 0;
  std::uint64_t prefetch_missing = 0;
  std::uint64_t tiles_in_flight = 0;
  bool warming = false;
  bool deferred_held = false;
  content::memory::BudgetState budget_state = content::memory::BudgetState::Conservative;
  std::uint8_t prefetch_rings = 0;
};
}  // namespace memory

// A worker's answer for one key: the prepared image, or a failure record.
using Outcome = std::variant<TileImage, Failure>;

class Tiles {
 public:
  Tiles();
  ~Tiles();
  Tiles(const Tiles&) = delete;
  Tiles& operator=(const Tiles&) = delete;

  // Per frame (main thread).
  std::optional<std::string> update(gui::Context& ctx, const Target& target, const SheetViewport& view);
  // Admits what the running batch handed over since the last update, under
  // that update's wanted and kept tiles, before the frame lays out anything:
  // the status line laid out ahead of the sheet then says what the sheet
  // shows in the same frame, rather than one frame late.
  std::expected<void, std::string> take_ready(gui::Context& ctx, const Target& target);
  void draw(const gui::Painter& painter, const Target& target, const SheetViewport& view);

  // Status and lifecycle.
  [[nodiscard]] bool has_warning() const;
  [[nodiscard]] std::optional<DetailStatus> detail_status() const;
  [[nodiscard]] bool detail_settled() const;
  [[nodiscard]] std::optional<std::string> status() const;
  void pause();
  // Also releases the hold on work ahead: what the closed sheet's workers
  // still hold for the display cache is cached.
  void close();
  // Holds work ahead of the view (`AheadHold`) from now until
  // `release_ahead` or `close`.
  void hold_ahead();
  void release_ahead();
  [[nodiscard]] bool ahead_held() const { return ahead_hold && ahead_hold->held(); }

  // Jobs, admission and memory.
  std::expected<void, std::string> start(gui::Context& ctx, const Target& target, const Key& key);
  // Called before `update` (main thread): the tiles of `view` that the
  // content session made ahead (a file's first page, drawn while the window
  // came up) become a batch already handed over, which the update admits in
  // the same frame, so the frame that first shows the sheet shows them
  // rather than the next one. Only where tiles go to the screen as plain
  // pixels, while no batch runs and nothing of the sheet is resident, and
  // only when the session is free at once: the main thread never waits for
  // it. True when it took any. Their compressed copies for the display cache
  // are queued for the next batch's worker.
  bool adopt_made_ahead(gui::Context& ctx, const Target& target, const SheetViewport& view);
  // Called when the sheet is first followed, before the frame starts any
  // other work on its session (main thread): the tiles of `first` the
  // session made ahead move out of it now, when it is free at once, so that
  // a worker that takes the session later in the frame (a thumbnail, say)
  // cannot keep them from the frame that first shows the sheet. The next
  // `adopt_made_ahead` takes them from here; those it does not show are
  // queued for the display cache. True when it took any.
  bool take_made_ahead(const Target& target, std::span<const content::DisplayTile> first);
  std::expected<void, std::string> admit(gui::Context& ctx, const Key& key, Outcome result, const KeySet& keep);
  [[nodiscard]] std::uint64_t host_bytes() const;
  [[nodiscard]] bool memory_demand() const;
  // Resident textures by format: ASTC, BC7, ETC2.
  [[nodiscard]] std::array<std::uint64_t, 3> native_formats() const;
  [[nodiscard]] memory::MemorySnapshot memory_snapshot() const;
  [[nodiscard]] content::memory::Ownership memory_ownership(content::CacheBudget& cache) const;
  void apply_memory(std::uint64_t seconds, std::uint32_t nanos, const content::memory::Observation& observation,
                    const content::memory::Decision& decision, content::CacheBudget& cache);
  void apply_cpu_limit(const view::sheet::SharedSession& session);
  // Takes the batch-stop flag (a tile ran out of resources), resetting it.
  bool take_batch_stop() { return batch_stop->exchange(false); }

  // Failures, eviction and prefetch.
  void record_failure(gui::Context& ctx, const Key& key, Failure failure);
  void evict(const Key& key);
  void release_finished();
  void prepare_prefetch(const Target& target, const KeySet& wanted_set);

  // Drawing and fallback.
  [[nodiscard]] KeySet fallback_keys(const Target& target, const SheetViewport& view) const;

  // Background warming.
  void background_memory(const Target& target, gui::Context& ctx);
  std::optional<std::string> poll_disk(gui::Context& ctx, const Target& target, bool settled);

  // Figures derived from the fields below.
  [[nodiscard]] std::uint64_t gpu_in_use() const;
  [[nodiscard]] std::uint64_t host_in_use() const;
  [[nodiscard]] std::uint64_t cache_allowance() const;
  [[nodiscard]] std::uint64_t retiring_gpu() const;
  [[nodiscard]] std::uint64_t retiring_host() const;
  // Whether a cancelled batch, a cancelled disk job or retiring textures are
  // pending (the host repaints after 16 ms while so).
  [[nodiscard]] bool busy() const;
  // The presenter counts textures in compressed bytes. Where tiles go to the
  // screen as plain pixels, each GPU image holds four bytes a pixel where its
  // blocks hold one: the GPU memory of `compressed` bytes of textures, and
  // the compressed bytes that `gpu` bytes of GPU memory hold.
  [[nodiscard]] std::uint64_t gpu_bytes_of(std::uint64_t compressed) const;
  [[nodiscard]] std::uint64_t compressed_in(std::uint64_t gpu) const;

  // The record. The host and the memory step read and set these directly.
  std::optional<Key> limited_key;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress_sheet;
  std::optional<std::uint64_t> needed_bytes;
  std::optional<TileProgress> progress;
  background::Background background;
  std::optional<Job> job;
  // A batch cancelled while its worker finishes the tile in progress. It no
  // longer holds up the next batch, which starts in the frame that wants it
  // (its worker takes the session once this one lets go); its host bytes stay
  // counted until its worker ends. Only one steps aside at a time, so that a
  // view changing every frame does not pile up workers.
  std::optional<Job> stopping;
  struct Validation {
    std::uint64_t sheet = 0;
    Receiver<std::optional<std::string>> receiver;  // none: the source is unchanged
  };
  std::optional<Validation> validation;
  std::optional<content::memory::DeviceMemory> observed;
  std::vector<Key> wanted;
  std::vector<Key> prefetch;
  std::vector<Retiring> retiring;
  std::optional<std::pair<std::uint64_t, std::string>> failure;
  std::optional<std::pair<Key, TileImage>> deferred;
  std::pair<std::uint64_t, std::uint32_t> pressure_until{0, 0};
  std::chrono::steady_clock::time_point validated_at;
  std::shared_ptr<std::atomic<bool>> batch_stop;
  std::string warming_label = "Preparing";
  Bytes tile_peak;
  std::uint64_t retry_scratch = 0;
  std::uint64_t visible_bytes = 0;
  // Tiles go to the screen as decoded pixels (four times their compressed
  // bytes, held until uploaded): the memory kept for the visible tiles in
  // flight, out of the cache's share, holds their pixels too. Set by `update`.
  bool pixels = false;
  std::uint64_t gpu_budget = 67'108'864;
  std::uint64_t host_allowance = UINT64_MAX;
  std::uint64_t gpu_allowance = UINT64_MAX;
  std::map<Key, std::pair<std::uint64_t, Texture>> resident;
  KeySet fallback;
  std::map<Key, Failure> failures;
  std::uint64_t use_clock = 0;
  std::uint64_t resident_bytes = 0;
  std::uint64_t host_budget = 16'777'216;
  std::uint64_t cache_bytes = 0;
  std::optional<GpuCompletion> completion;
  bool pool_admitted = true;
  bool critical = false;
  bool warming = true;
  bool reduced = false;
  content::memory::BudgetState budget_state = content::memory::BudgetState::Conservative;
  std::uint8_t prefetch_rings = 2;
  // Thread-safe wake of the frame loop, for workers that finish.
  Wake wake;
  // Tiles on screen whose images the batch workers have yet to cache.
  std::shared_ptr<Unstored> unstored = std::make_shared<Unstored>();
  // Held while the presenter waits for a frame to show the sheet; none when nothing is held.
  std::shared_ptr<AheadHold> ahead_hold;
  // The first view's tiles taken from the session ahead of the first update.
  std::vector<std::pair<content::DisplayTile, content::imaging::SheetTile>> taken_ahead;

 private:
  std::optional<std::string> validate_source(gui::Context& ctx, const Target& target);
  std::expected<void, std::string> receive(gui::Context& ctx, const KeySet& wanted_set, const KeySet& keep);
  std::optional<Key> victim(const KeySet& protect) const;
  void trim(const KeySet& protect);
};

namespace presentation {
// The tile's texture rectangle in [0, 1] of its padded image (leaving out the
// one-pixel padding); none outside its level.
std::optional<gui::Rect> tile_uv(const Key& key, const Target& target);
// a minus b: at most four rectangles.
std::vector<gui::Rect> subtract(const gui::Rect& a, const gui::Rect& b);
// Where the key's tile lies on screen for the sheet rectangle; none outside its level.
std::optional<gui::Rect> screen_rect(const Key& key, const Target& target, const SheetViewport& view);
}  // namespace presentation

}  // namespace vornet::render::sheets::tiles
