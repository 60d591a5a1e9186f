#pragma once
// Preparing sheet tile images off the main thread: the next batch of keys, one
// named worker thread per batch that asks the content session for each tile's
// compressed image (holding the session only for one tile at a time), and a
// resumable walk over every tile of a sheet, nearest the view first.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vornet-base/channel.hpp"
#include "vornet-content/error.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-view/sheet/demand.hpp"

namespace vornet::view::sheet {

inline constexpr std::size_t kBatch = 32;

// At most `limit` (32 unless given) keys of first, primary and secondary, in
// that order, each once, that `admit` accepts (asked before the duplicate
// test).
std::vector<Key> batch(const Key& first, std::span<const Key> primary, std::span<const Key> secondary,
                       const std::function<bool(const Key&)>& admit, std::size_t limit = kBatch);

// A tile of the sheet: a key without its session and plan.
struct Position {
  std::uint32_t level = 0;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
};

using TileResult = content::Result<image::SheetImage>;

struct Preparation {
  SharedSession session;
  std::shared_ptr<std::atomic<bool>> canceled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> exhausted = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t sheet = 0;

  // One tile on the calling thread; a ResourceLimit failure sets `exhausted`.
  [[nodiscard]] TileResult image(const Position& tile, image::Format format) const;

  // `image` that hands back a tile made from the source as its reduced pixels,
  // leaving its compressed image for `store` (content::imaging::sheet_tile).
  [[nodiscard]] content::Result<content::imaging::SheetTile> tile(const Position& tile, image::Format format) const;
  // Compresses and caches what `tile` made from the source, also after the
  // batch was cancelled; best effort.
  void store(const Position& tile, image::Format format, content::imaging::SheetTile made) const;

  // Tells the session which tiles come next, so that their source pixels are
  // drawn in large blocks; an empty list forgets it.
  void expect(std::span<const Position> tiles) const;

  // What a batch does with one tile on its worker: prepares it (through
  // `image` or otherwise) and hands the result on; false ends the batch (the
  // receiver is gone).
  using Step = std::function<bool(const Preparation&, const Position&)>;

  // Starts "vornet-sheet-image", which runs `step` for at most `limit` (32
  // unless given) positions in order, calling `wake` after each; it stops
  // when a step answers false or `canceled` is set. Once the batch is over and
  // the session no longer expects its tiles, `finish` (when given) runs on
  // the worker.
  [[nodiscard]] std::expected<std::thread, std::string> spawn_batch(std::vector<Position> tiles, Step step,
                                                                     std::function<void()> wake,
                                                                     std::function<void()> finish = {},
                                                                     std::size_t limit = kBatch) const;

  // `spawn_batch` whose step sends each tile's `image` to `results`.
  [[nodiscard]] std::expected<std::thread, std::string> spawn_images(std::vector<Position> tiles,
                                                                      image::Format format,
                                                                      Sender<TileResult> results,
                                                                      std::function<void()> wake) const;
};

// A walk over all tiles of all levels anchored on some keys: the anchor's
// level, then coarser levels up to the first that fits one tile, then finer
// ones; within a level, rings of growing distance around the anchor.
class Scan {
 public:
  struct Level {
    std::uint32_t level = 0;
    std::uint32_t columns = 0, rows = 0;
    std::uint32_t cx = 0, cy = 0;
  };

  Scan(const Target& target, std::span<const Key> keys);
  // The next at most `limit` keys; none once the walk is finished.
  std::optional<std::vector<Key>> next(const Target& target, std::size_t limit);
  [[nodiscard]] const std::vector<Level>& levels() const { return levels_; }

 private:
  std::vector<Level> levels_;
  std::size_t index_ = 0;
  std::uint64_t position_ = 0;
  std::uint32_t ring_ = 0;
};

}  // namespace vornet::view::sheet
