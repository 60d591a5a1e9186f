/*
 * Chooses which sheet tiles to make and makes them on a background thread. batch filters keys it
 * is handed, while Scan produces further keys outward from an anchor tile, level by level.
 * Preparation does the drawing: spawn_batch announces its tiles through expect, then runs a step
 * on them in turn and wakes the receiver after each. Use of the content session goes through its
 * lock, so drawing, storing and announcing exclude one another; the canceled and exhausted flags
 * are atomic and need no lock.
 */
#include "vornet-view/sheet/worker.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include "vornet-base/thread.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-content/session.hpp"

namespace vornet::view::sheet {

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Rounds up to whole tiles of 256 pixels, so 257 pixels need 2. The 64-bit sum keeps the added 255
// from wrapping.
std::uint32_t cell_count(std::uint32_t pixels) { return static_cast<std::uint32_t>((std::uint64_t{pixels} + 255) / 256); }

// Gives the largest value instead of wrapping, which keeps an oversized position at the far end
// rather than somewhere in the middle.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The tiles of ring k around (cx, cy), clockwise from the top-left, clipped.
struct Ring {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
};

Ring ring_tiles(const Scan::Level& l, std::uint32_t k) {
  Ring r;
  // Signed 64-bit copies let the ring reach past the edges, below zero included, before it is
  // clipped.
  const std::int64_t cx = l.cx, cy = l.cy, C = l.columns, R = l.rows, kk = k;
  if (k == 0) {
    r.tiles.emplace_back(l.cx, l.cy);
    return r;
  }
  const std::int64_t left = std::max<std::int64_t>(cx - kk, 0), right = std::min(C - 1, cx + kk);
  const std::int64_t top = cy - kk, bottom = cy + kk;
  // The top and bottom rows own the corners and the side columns skip them, so no tile appears
  // twice. Around (0, 0) in a 3 x 3 grid, ring 1 gives (1, 0), (1, 1), (0, 1).
  const std::int64_t inner_top = std::max<std::int64_t>(top + 1, 0), inner_bottom = std::min(bottom - 1, R - 1);
  if (cy >= kk) {
    for (std::int64_t x = left; x <= right; ++x) r.tiles.emplace_back(x, top);
  }
  if (cx + kk < C) {
    for (std::int64_t y = inner_top; y <= inner_bottom; ++y) r.tiles.emplace_back(cx + kk, y);
  }
  if (cy + kk < R) {
    for (std::int64_t x = right; x >= left; --x) r.tiles.emplace_back(x, bottom);
  }
  if (cx >= kk) {
    for (std::int64_t y = inner_bottom; y >= inner_top; --y) r.tiles.emplace_back(cx - kk, y);
  }
  return r;
}

}  // namespace

// Keeps the order first, primary, secondary and stops asking once limit keys are held. admit runs
// before the test for duplicates, so it can be asked about the same key again and must tolerate
// that.
std::vector<Key> batch(const Key& first, std::span<const Key> primary, std::span<const Key> secondary,
                       const std::function<bool(const Key&)>& admit, std::size_t limit) {
  std::vector<Key> out;
  std::set<Key> kept;
  const auto consider = [&](const Key& k) {
    if (out.size() >= limit) return;
    if (!admit(k)) return;
    if (!kept.insert(k).second) return;
    out.push_back(k);
  };
  consider(first);
  for (const Key& k : primary) consider(k);
  for (const Key& k : secondary) consider(k);
  return out;
}

namespace {

// `make` with the session held, or the failure of a poisoned session; a
// ResourceLimit failure sets `exhausted`.
template <class T, class Make>
content::Result<T> with_session(const Preparation& prep, Make make) {
  // The guard lives until the function returns, so the session stays locked for the whole of make.
  auto guard = prep.session->lock();
  if (!guard) {
    return std::unexpected(content::Error(content::ErrorKind::Malformed,
                                          std::string("Tile session unavailable: ") + kPoisoned));
  }
  (*guard)->set_cache_limit(0);
  content::Result<T> result = make(**guard);
  if (!result && result.error().kind == content::ErrorKind::ResourceLimit) {
    prep.exhausted->store(true, std::memory_order_release);
  }
  return result;
}

CancelCheck cancel_check(const Preparation& prep) {
  // Captures the flag itself rather than a reference to prep, so the check does not depend on that
  // object staying alive.
  return [flag = prep.canceled] { return flag->load(std::memory_order_acquire); };
}

}  // namespace

TileResult Preparation::image(const Position& tile, image::Format format) const {
  return with_session<image::SheetImage>(*this, [&](content::ContentSession& session) {
    return content::imaging::sheet_image(session, sheet, {tile.level, tile.column, tile.row}, format,
                                         cancel_check(*this));
  });
}

// Unlike image, the result can be handed back to store later. The lock is released in between, so
// a tile can be delivered before it is cached.
content::Result<content::imaging::SheetTile> Preparation::tile(const Position& tile, image::Format format) const {
  return with_session<content::imaging::SheetTile>(*this, [&](content::ContentSession& session) {
    return content::imaging::sheet_tile(session, sheet, {tile.level, tile.column, tile.row}, format,
                                        cancel_check(*this));
  });
}

void Preparation::store(const Position& tile, image::Format format, content::imaging::SheetTile made) const {
  // A tile that is already cached, or has no reduced pixels, leaves nothing to store. A poisoned
  // session is passed over silently, since the tile itself has been made.
  if (made.cached || made.reduced.pixels.empty()) return;
  auto guard = session->lock();
  if (!guard) return;
  // Not cancelled with the batch: the tile was handed over and may be on
  // screen, and caching it now costs less than making it again later.
  content::imaging::store_sheet(**guard, sheet, {tile.level, tile.column, tile.row}, format, std::move(made), {});
}

void Preparation::expect(std::span<const Position> tiles) const {
  auto guard = session->lock();
  if (!guard) return;
  std::vector<content::DisplayTile> display;
  display.reserve(tiles.size());
  for (const Position& p : tiles) display.push_back({p.level, p.column, p.row});
  content::imaging::expect_tiles(**guard, sheet, display);
}

// The worker gets its own copy of this Preparation and does not refer back to the caller's object.
// The caller must join or detach the returned thread before destroying it. A thread that cannot be
// started is reported as text.
std::expected<std::thread, std::string> Preparation::spawn_batch(std::vector<Position> tiles, Step step,
                                                                  std::function<void()> wake,
                                                                  std::function<void()> finish,
                                                                  std::size_t limit) const {
  try {
    return std::thread([prep = *this, tiles = std::move(tiles), step = std::move(step), wake = std::move(wake),
                        finish = std::move(finish), limit]() mutable {
      set_current_thread_name("vornet-sheet-image");
      try {
        // The full list is announced even when limit cuts the loop short.
        prep.expect(tiles);
        for (std::size_t i = 0; i < tiles.size() && i < limit; ++i) {
          // A step that returns false ends the batch. The cancel flag is read after a step, so the
          // first tile is attempted even if cancellation came earlier; image and tile pass the
          // flag on to the drawing itself.
          if (!step(prep, tiles[i])) break;
          if (wake) wake();
          if (prep.canceled->load(std::memory_order_acquire)) break;
        }
      } catch (...) {
        // Nothing may leave a worker; the presenter sees the batch end early.
      }
      // What the batch drew beyond its own tiles stays until the next batch
      // says what it expects: while memory is short batches are small, and
      // the next one mostly asks for the rest of the same blocks.
      try {
        // Runs after a normal end, a cancelled batch or an exception alike, so it can serve as the
        // signal that the batch is over.
        if (finish) finish();
      } catch (...) {
      }
      // Released only after finish, so whatever step owns, such as the sender from spawn_images,
      // still exists while finish runs.
      tiles.clear();
      step = {};
      finish = {};
      prep = Preparation{};
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("Cannot start sheet image worker: ") + e.code().message());
  }
}

std::expected<std::thread, std::string> Preparation::spawn_images(std::vector<Position> tiles, image::Format format,
                                                                   Sender<TileResult> results,
                                                                   std::function<void()> wake) const {
  return spawn_batch(
      std::move(tiles),
      [format, results = std::move(results)](const Preparation& prep, const Position& tile) mutable {
        // A result that cannot be sent stops the batch, because nobody would receive the remaining
        // tiles.
        return results.send(prep.image(tile, format)).has_value();
      },
      std::move(wake));
}

// Picks the key with the lowest level as anchor, the first one on a tie, and finds the tile over
// the same spot on every level to be scanned. Without keys or a plan there are no levels, and next
// reports the end at once.
Scan::Scan(const Target& target, std::span<const Key> keys) {
  if (keys.empty() || !target.plan) return;
  const Key* anchor = &keys[0];
  for (const Key& k : keys) {
    if (k.level < anchor->level) anchor = &k;
  }
  const document::Plan& plan = *target.plan;
  const std::uint32_t b = std::min<std::uint32_t>(anchor->level, 32);
  std::uint32_t t = 32;
  for (std::uint32_t l = b; l <= 31; ++l) {
    const auto s = plan.display_size(l);
    if (s.width <= 256 && s.height <= 256) {
      t = l;
      break;
    }
  }
  // From the anchor's level up to the first one that fits in a single tile, then down to 0.
  // Starting at 2 with 5 the first to fit, the order is 2, 3, 4, 5, 1, 0.
  std::vector<std::uint32_t> order;
  for (std::uint32_t l = b; l <= t; ++l) order.push_back(l);
  for (std::uint32_t l = b; l-- > 0;) order.push_back(l);
  const auto s0 = plan.display_size(anchor->level);
  for (std::uint32_t l : order) {
    const auto s = plan.display_size(l);
    Level entry{l, cell_count(s.width), cell_count(s.height), 0, 0};
    // Scales the pixel at the middle of the anchor tile to this level. Tile 3 of a level 1024 wide
    // has its middle at 896; at width 512 that becomes 448, which lies in tile 1.
    const std::uint64_t px = mul_sat(256ULL * anchor->x + 128, s.width) / std::max<std::uint64_t>(s0.width, 1);
    const std::uint64_t py = mul_sat(256ULL * anchor->y + 128, s.height) / std::max<std::uint64_t>(s0.height, 1);
    const auto centre = [](std::uint64_t p, std::uint32_t count) {
      const std::uint64_t c = p / 256;
      const std::uint32_t v = c > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(c);
      // Rounding or an anchor outside the plan could point past the last tile, so the index is
      // clamped.
      return std::min(v, std::max<std::uint32_t>(count, 1) - 1);
    };
    entry.cx = centre(px, entry.columns);
    entry.cy = centre(py, entry.rows);
    levels_.push_back(entry);
  }
}

// Hands out at most limit keys and continues where the last call stopped. The levels were fixed by
// the constructor, but session and plan index are read from target here, so both need the same
// target. nullopt marks the end and comes only from a call that found no more keys.
std::optional<std::vector<Key>> Scan::next(const Target& target, std::size_t limit) {
  std::vector<Key> keys;
  const std::uint64_t plan_index = target.plan ? target.plan->index : 0;
  for (std::size_t step = 0; step < limit; ++step) {
    if (index_ >= levels_.size()) break;
    const Level& l = levels_[index_];
    const Ring ring = ring_tiles(l, ring_);
    if (position_ < ring.tiles.size()) {
      const auto [x, y] = ring.tiles[position_];
      keys.push_back(Key{target.session, plan_index, l.level, x, y});
    }
    ++position_;
    // A ring without tiles still counts as one step, so the scan moves on.
    if (position_ >= std::max<std::size_t>(ring.tiles.size(), 1)) {
      position_ = 0;
      // Distance from the centre tile to the farthest edge; with 5 columns and the centre at 1 it
      // is at least 3. Rings beyond it would lie wholly outside the level.
      const std::uint32_t reach = std::max({l.cx, l.cy, l.columns - l.cx - 1, l.rows - l.cy - 1});
      if (ring_ < reach) {
        ++ring_;
      } else {
        ++index_;
        ring_ = 0;
      }
    }
  }
  if (keys.empty() && index_ >= levels_.size()) return std::nullopt;
  return keys;
}

}  // namespace vornet::view::sheet
