#pragma once
// Sheet imaging through the content session: one display tile as a
// block-compressed sheet image (from the display cache when a fitting image is
// there, else reduced from source tiles, compressed and cached), the same
// without the cache, warming the cache, and the first small picture of a sheet.
// The caller holds the session exclusively for the whole call.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "vornet-content/imaging/display.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/session.hpp"
#include "vornet-image/sheet_image.hpp"

namespace vornet::content::imaging {

// The session as a source of sheet pixels; `cancel` also reaches the drawing
// of a source tile.
class SessionPixels final : public Pixels {
 public:
  explicit SessionPixels(ContentSession& session, CancelCheck cancel = {})
      : session_(session), cancel_(std::move(cancel)) {}
  // Pixels whose display tiles are drawn one piece each, straight from the
  // page, rather than cut from the source tiles around them.
  static SessionPixels drawn_whole(ContentSession& session, CancelCheck cancel) {
    SessionPixels p(session, std::move(cancel));
    p.whole_ = true;
    return p;
  }
  Status validate_grid(std::uint64_t entry) override;
  Result<SharedPlan> plan(std::uint64_t entry) override { return session_.plan(entry); }
  Result<document::SharedRaster> tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column,
                                      std::uint32_t row) override {
    return session_.tile(entry, level, column, row, cancel_);
  }
  Result<document::SharedRaster> thumbnail(std::uint64_t entry) override { return session_.thumbnail(entry); }
  Result<std::optional<document::Raster>> area(std::uint64_t entry, std::uint64_t level, std::uint32_t x,
                                               std::uint32_t y, std::uint32_t width, std::uint32_t height) override {
    if (!whole_) return std::optional<document::Raster>{};
    if (auto c = check_cancel(cancel_); !c) return std::unexpected(c.error());
    return session_.source_area(entry, level, x, y, width, height);
  }

 private:
  ContentSession& session_;
  CancelCheck cancel_;
  bool whole_ = false;
};

// The display tiles about to be prepared, in order: the source tiles under as
// many of them as the expected regions hold become the session's expected
// source regions, one per source level, so that a PDF page draws them in a few
// large requests instead of one for each tile; an empty list forgets them.
void expect_tiles(ContentSession& session, std::uint64_t entry, std::span<const DisplayTile> tiles);

// An image-library failure as a content error of the same kind.
Error from_image(const image::Error& error);

Result<image::SheetImage> sheet_image(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                      image::Format format, const CancelCheck& cancel);
Result<image::SheetImage> encode_sheet(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                       image::Format format, const CancelCheck& cancel);
// A display tile on its way to the screen ahead of its compressed image: the
// fitting cached image, or else the padded tile's reduced RGB pixels, whose
// compressed image `store_sheet` makes and caches afterwards; encoding is the
// slow part, so the pixels can be shown first. `held` keeps the pixels
// charged to the preparation budget until then. `stored` says the pixels
// came from the display cache as they are, so there is nothing to write back.
struct SheetTile {
  std::optional<image::SheetImage> cached;
  document::Raster reduced;
  std::optional<Reservation> held;
  bool stored = false;
};

// `sheet_image` without the encoding: the cached image when one fits, else the
// cached plain pixels where the session keeps tiles so, else the reduced
// pixels, checked against the source like an image. Without a display
// store nothing is encoded at all. When the budget cannot hold the pixels
// until they are stored, the tile is made and cached at once as by
// `sheet_image` and comes back as `cached`.
Result<SheetTile> sheet_tile(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                             image::Format format, const CancelCheck& cancel);
// Reduces a display tile before it is asked for and keeps its pixels in the
// session, where `sheet_tile` takes them instead of reducing the tile again.
// False (nothing kept) when cancelled, on a failure, or when the budget cannot
// hold the pixels.
bool reduce_ahead(ContentSession& session, std::uint64_t entry, const DisplayTile& tile, const CancelCheck& cancel);
// Encodes the reduced pixels of `made` (its encoder scratch reserved like
// `sheet_image`'s) and writes the image to the display cache while the source
// is unchanged, then lets the pixels go; where the session keeps tiles as
// plain pixels, writes those instead, unencoded. A cached tile, a missing store,
// cancellation or a failure leave the cache as it is: the write is best effort.
void store_sheet(ContentSession& session, std::uint64_t entry, const DisplayTile& tile, image::Format format,
                 SheetTile made, const CancelCheck& cancel);
// True when a fitting image (or, where the session keeps tiles so, plain
// pixels) is in the display cache afterwards; false without a store or
// without spare room in it (nothing is encoded then). A session keeping plain
// tiles writes a missing tile as plain pixels.
Result<bool> prepare_sheet_disk(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                image::Format format, const CancelCheck& cancel);
// The same with the tile's source pixels read from `source`, such as a block of
// tiles drawn in one piece.
Result<bool> prepare_sheet_disk(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                image::Format format, const CancelCheck& cancel, Pixels& source);
// Whether the display cache holds a fitting image of the tile (not checked
// against the source); false without a store.
bool sheet_disk_holds(ContentSession& session, std::uint64_t entry, const DisplayTile& tile, image::Format format);
// At most 256 pixels a side: the sheet's thumbnail, or else its top-left source
// tile of the smallest level.
Result<InitialImage> initial(ContentSession& session, std::uint64_t entry, const CancelCheck& cancel);

}  // namespace vornet::content::imaging
