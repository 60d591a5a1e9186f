// The tile batch worker: the sheet logic's batch loop with a step of its own.
// For rasterizers that sample block compression slowly, tiles go to the
// screen as plain pixels: the worker hands over a tile made from the source
// as its reduced pixels at once and compresses it for the display cache only
// after the batch (or a newer one) has handed over its last tile; a cached
// image it decodes to RGBA8 after letting go of the session, so that the main
// thread only uploads. Tiles the session made ahead of the view (a file's
// first page) are taken on the main thread as a batch already handed over,
// when the session is free at once: as soon as the sheet is followed, before
// anything else of the frame can start work on the session.
#include <algorithm>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "below_the_user.hpp"
#include "sizes.hpp"
#include "vornet-sheets/tiles.hpp"
#include "vornet-content/session.hpp"

namespace vornet::render::sheets::tiles {

namespace {

using view::sheet::Position;
using view::sheet::Preparation;

// Compressed blocks, as the adapter samples them.
Preparation::Step blocks_step(image::Format format, Sender<TileResult> results) {
  return [format, results = std::move(results)](const Preparation& prep, const Position& tile) mutable {
    view::sheet::TileResult prepared = prep.image(tile, format);
    TileResult result =
        prepared ? TileResult(TileImage(std::move(*prepared))) : TileResult(std::unexpected(std::move(prepared.error())));
    return results.send(std::move(result)).has_value();
  };
}

TileResult pixels_of(content::imaging::SheetTile& made, image::Format format) {
  if (made.cached) {
    TileImage tile(std::move(*made.cached));
    made.cached.reset();
    // A tile that does not decode here is decoded (or refused) at upload.
    if (auto rgba = upload_pixels(tile.image)) tile.pixels = std::move(*rgba);
    return tile;
  }
  const document::Raster& r = made.reduced;
  if (auto tile = TileImage::from_reduced(r.pixels, r.width, r.height, format)) return std::move(*tile);
  return std::unexpected(content::Error(content::ErrorKind::Malformed, "Invalid sheet encoding pixels"));
}

// Plain pixels, the compression of fresh tiles the view shows queued for
// later; tiles made ahead are compressed as soon as they are handed over.
Preparation::Step pixels_step(image::Format format, Sender<TileResult> results, std::shared_ptr<Unstored> unstored,
                              std::vector<bool> shown) {
  return [format, results = std::move(results), unstored = std::move(unstored), shown = std::move(shown),
          index = std::size_t{0}](const Preparation& prep, const Position& tile) mutable {
    const bool for_the_view = index < shown.size() && shown[index];
    ++index;
    auto made = prep.tile(tile, format);
    if (!made) return results.send(std::unexpected(std::move(made.error()))).has_value();
    TileResult result = pixels_of(*made, format);
    // A cached tile (compressed, or plain pixels kept as they are) has nothing to write back.
    if (made->reduced.pixels.empty() || made->stored) return results.send(std::move(result)).has_value();
    bool queued = false;
    if (for_the_view) {
      std::lock_guard lock(unstored->mutex);
      if (unstored->tiles.size() < kMaxBatch) {
        unstored->tiles.push_back({prep, tile, format, std::move(*made)});
        queued = true;
      }
    }
    const bool sent = results.send(std::move(result)).has_value();
    if (!queued) prep.store(tile, format, std::move(*made));
    return sent;
  };
}

}  // namespace

bool Tiles::take_made_ahead(const Target& target, std::span<const content::DisplayTile> first) {
  taken_ahead.clear();
  if (!target.content || first.empty()) return false;
  auto held = target.content->try_lock();
  if (!held || !*held) return false;
  content::ContentSession& session = ***held;
  if (!session.validate()) return false;
  for (const content::DisplayTile& tile : first)
    if (auto made = session.take_made_ahead(target.sheet, tile))
      taken_ahead.emplace_back(tile, content::imaging::SheetTile{std::nullopt, std::move(made->reduced), std::move(made->held)});
  return !taken_ahead.empty();
}

bool Tiles::adopt_made_ahead(gui::Context& ctx, const Target& target, const SheetViewport& view) {
  // Tiles taken ahead and not adopted now are kept only for the display cache.
  auto taken = std::exchange(taken_ahead, {});
  if (!target.plan || !target.content || job || stopping || !Images::wants_pixels(ctx)) return false;
  if (std::any_of(resident.begin(), resident.end(), [&](const auto& r) { return same_sheet(r.first, target); }))
    return false;
  const auto format = Images::format(ctx);
  if (!format) return false;
  view::sheet::Preparation prep;
  prep.session = target.content;
  prep.exhausted = batch_stop;
  prep.sheet = target.sheet;
  const auto visible = view::sheet::requests(target, view);
  std::vector<Key> keys;
  std::vector<TileResult> results;
  std::uint64_t bytes = 0;
  auto adopt = [&](const Key& key, content::imaging::SheetTile tile) {
    auto pixels = pixels_of(tile, *format);
    if (!pixels) return;
    bytes = sat_add(bytes, pixels->pixels.size());
    results.push_back(std::move(pixels));
    keys.push_back(key);
    std::lock_guard lock(unstored->mutex);
    if (unstored->tiles.size() < kMaxBatch)
      unstored->tiles.push_back({prep, {key.level, key.x, key.y}, *format, std::move(tile)});
  };
  if (!taken.empty()) {
    // Taken from the session when the sheet was followed: no lock needed.
    for (auto& [at, tile] : taken) {
      const auto shown = std::find_if(visible.begin(), visible.end(), [&at](const Key& k) {
        return k.level == at.level && k.x == at.column && k.y == at.row;
      });
      if (shown != visible.end()) {
        adopt(*shown, std::move(tile));
        continue;
      }
      std::lock_guard lock(unstored->mutex);
      if (unstored->tiles.size() < kMaxBatch) unstored->tiles.push_back({prep, {at.level, at.column, at.row}, *format, std::move(tile)});
    }
  } else {
    if (visible.empty()) return false;
    auto held = target.content->try_lock();
    if (!held || !*held) return false;
    content::ContentSession& session = ***held;
    // Pixels of a source that changed since are not shown: the batch the
    // update starts draws them afresh.
    if (!session.validate()) return false;
    for (const Key& key : visible)
      if (auto made = session.take_made_ahead(target.sheet, {key.level, key.x, key.y}))
        adopt(key, content::imaging::SheetTile{std::nullopt, std::move(made->reduced), std::move(made->held)});
  }
  if (keys.empty()) return false;
  auto [sender, receiver] = bounded_channel<TileResult>(results.size());
  for (TileResult& result : results) (void)sender.send(std::move(result));
  // Nothing runs for it: its liveness token is the job's alone.
  Job adopted{std::move(receiver), {}, std::make_shared<std::atomic<bool>>(false), std::make_shared<int>(0),
              keys.front(), bytes};
  adopted.remaining.assign(keys.begin() + 1, keys.end());
  job.emplace(std::move(adopted));
  return true;
}

std::expected<std::thread, std::string> spawn_tile_images(const Preparation& preparation, std::vector<Position> tiles,
                                                          image::Format format, bool pixels, Sender<TileResult> results,
                                                          std::function<void()> wake,
                                                          const std::shared_ptr<Unstored>& unstored,
                                                          std::vector<bool> shown,
                                                          std::shared_ptr<const AheadHold> hold) {
  const std::size_t limit = std::min(tiles.size(), kMaxBatch);
  // A batch of tiles for later views only is made below the user's work.
  const bool ahead_only = !shown.empty() && std::none_of(shown.begin(), shown.end(), [](bool s) { return s; });
  auto below = [ahead_only](Preparation::Step step) -> Preparation::Step {
    if (!ahead_only) return step;
    return [step = std::move(step), lowered = false](const Preparation& prep, const Position& tile) mutable {
      if (!std::exchange(lowered, true)) run_below_the_user();
      return step(prep, tile);
    };
  };
  // The first tile for a later view waits until the view was shown; a batch
  // cancelled meanwhile ends there.
  auto after_hold = [&hold, &shown](Preparation::Step step) -> Preparation::Step {
    if (!hold) return step;
    return [step = std::move(step), hold, shown, index = std::size_t{0}, waited = false](
               const Preparation& prep, const Position& tile) mutable {
      const bool ahead = index < shown.size() && !shown[index];
      ++index;
      if (ahead && !std::exchange(waited, true) &&
          !hold->wait([&prep] { return prep.canceled->load(std::memory_order_acquire); }))
        return false;
      return step(prep, tile);
    };
  };
  if (!pixels)
    return preparation.spawn_batch(std::move(tiles), after_hold(below(blocks_step(format, std::move(results)))),
                                   std::move(wake), {}, limit);
  const std::uint64_t batch = ++unstored->newest;
  // Every tile handed over is cached, also when its batch was cancelled after
  // it: the encoding it skipped is only put off, as before it was done ahead
  // of the hand-over.
  // The view's tiles went to the screen as plain pixels; their compressed
  // copies for the display cache are made below the frames that show them,
  // once one has (a newer batch that starts meanwhile takes them over).
  auto finish = [unstored, batch, hold] {
    if (hold) {
      {
        std::lock_guard lock(unstored->mutex);
        if (unstored->tiles.empty()) return;
      }
      if (!hold->wait([&] { return unstored->newest.load() != batch; })) return;
    }
    bool lowered = false;
    while (unstored->newest.load() == batch) {
      std::unique_lock lock(unstored->mutex);
      if (unstored->tiles.empty()) break;
      Unstored::Tile next = std::move(unstored->tiles.front());
      unstored->tiles.pop_front();
      lock.unlock();
      if (!std::exchange(lowered, true)) run_below_the_user();
      next.preparation.store(next.position, next.format, std::move(next.made));
    }
  };
  auto step = after_hold(below(pixels_step(format, std::move(results), unstored, shown)));
  return preparation.spawn_batch(std::move(tiles), std::move(step), std::move(wake), std::move(finish), limit);
}

}  // namespace vornet::render::sheets::tiles
