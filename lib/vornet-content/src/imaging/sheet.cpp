/*
 * Serves display tiles of a sheet, as compressed images or as plain RGB pixels, and keeps the
 * display cache filled. A request resolves its tile to an address, tries the cache, then pixels
 * reduced ahead, and only then reduces source pixels. sheet_tile may hand back uncompressed pixels
 * so that they can be shown at once; store_sheet later takes that result and writes it to the
 * cache. Cached data must match the expected size, and new data is validated against the session's
 * source before it is saved. Memory for scratch space and for pixels kept for later is reserved
 * from the session's budget.
 */
#include "vornet-content/imaging/sheet.hpp"

#include <algorithm>
#include <limits>

#include "vornet-content/issue.hpp"

namespace vornet::content::imaging {

namespace {

constexpr const char* kInvalidAddress = "Invalid native sheet address";

// What identifies a tile in the cache and what size its pixels must have. The padded rectangle is
// the yardstick for both fits functions.
struct Address {
  SharedPlan plan;
  Rect padded;
  NativeKey key;
};

// Fails when the entry has no plan or the tile lies outside what padded_rect accepts for its
// level. The key uses the plan's own index, while pixel reads elsewhere use the entry passed in.
Result<Address> address(ContentSession& session, std::uint64_t entry, const DisplayTile& tile) {
  auto plan = session.plan(entry);
  if (!plan) return std::unexpected(plan.error());
  auto padded = padded_rect(tile, (*plan)->display_size(tile.level));
  if (!padded) return std::unexpected(Error(ErrorKind::Malformed, kInvalidAddress));
  return Address{*plan, *padded, NativeKey{(*plan)->index, tile}};
}

bool fits(const image::SheetImage& image, const Rect& padded, image::Format format) {
  return image.valid() && image.width == padded.width && image.height == padded.height && image.format == format;
}

// Plain pixels carry no format, so the exact byte count is checked as well: 258 by 258 pixels must
// hold 199692 bytes. The product is formed in size_t to keep it from being computed in 32 bits.
bool fits(const document::Raster& pixels, const Rect& padded) {
  return pixels.width == padded.width && pixels.height == padded.height &&
         pixels.pixels.size() == std::size_t{padded.width} * padded.height * 3;
}

// The fitting plain pixels the display cache holds for the tile, where the
// session keeps tiles in that form.
std::optional<document::Raster> cached_plain(ContentSession& session, const Address& at) {
  store::DisplayStore* store = session.display_store();
  if (store == nullptr || !session.plain_tiles()) return std::nullopt;
  auto pixels = store->load_plain(at.key);
  // An entry of the wrong size counts as a miss, so callers go on as if nothing were cached.
  if (!pixels || !fits(*pixels, at.padded)) return std::nullopt;
  return pixels;
}

// Validation comes first, so a source that fails it is reported as such even when the request was
// cancelled too.
Status validate_then_cancel(ContentSession& session, const CancelCheck& cancel) {
  if (auto v = session.validate(); !v) return v;
  return check_cancel(cancel);
}

// Compresses a reduced tile with the encoder's scratch memory reserved.
Result<image::SheetImage> encode_reduced(ContentSession& session, document::Raster raster, const Rect& padded,
                                         image::Format format) {
  // The reservation lasts until this function returns, which spans the whole encoding; if it is
  // refused, nothing is encoded.
  auto reservation = session.budget()->reserve_resource(
      ResourceClass::Drawings, image::format::scratch(format, padded.width, padded.height), 0);
  if (!reservation) return std::unexpected(reservation.error());
  image::Raster rgb{std::move(raster.pixels), raster.width, raster.height};
  auto image = image::SheetImage::prepare(rgb, format);
  if (!image) return std::unexpected(from_image(image.error()));
  return std::move(*image);
}

// One tile's padded pixels: those reduced ahead, else reduced from `source`.
Result<document::Raster> reduced(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                 const CancelCheck& cancel, Pixels& source) {
  // Taking the pixels removes the need to touch `source` at all, so a tile reduced ahead costs
  // only its encoding.
  if (auto ahead = session.take_made_ahead(entry, tile)) return std::move(ahead->reduced);
  return reduce_tile(source, entry, tile, cancel);
}

// Reduces (unless it was reduced ahead) and compresses one tile, its source
// pixels read from `source`.
Result<image::SheetImage> make_image(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                     const Rect& padded, image::Format format, const CancelCheck& cancel,
                                     Pixels& source) {
  auto raster = reduced(session, entry, tile, cancel, source);
  if (!raster) return std::unexpected(raster.error());
  return encode_reduced(session, std::move(*raster), padded, format);
}

// Reads source pixels through the session; the overload above lets a caller supply another reader,
// as prepare_sheet_disk does.
Result<image::SheetImage> make_image(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                     const Rect& padded, image::Format format, const CancelCheck& cancel) {
  SessionPixels pixels(session, cancel);
  return make_image(session, entry, tile, padded, format, cancel, pixels);
}

}  // namespace

// Maps the encoder's errors to this library's and keeps the message. A kind outside the three
// cases becomes Internal.
Error from_image(const image::Error& error) {
  switch (error.kind) {
    case image::ErrorKind::Malformed: return Error(ErrorKind::Malformed, error.message);
    case image::ErrorKind::Unsupported: return Error(ErrorKind::Unsupported, error.message);
    case image::ErrorKind::ResourceLimit: return Error(ErrorKind::ResourceLimit, error.message);
  }
  return Error(ErrorKind::Internal, error.message);
}

// Only a BIMx document has a grid to check here. A PDF passes at once and a SketchUp document is
// refused, so the BIMx lookup below is reached only for what remains.
Status SessionPixels::validate_grid(std::uint64_t entry) {
  const auto& document = session_.document();
  if (std::holds_alternative<std::unique_ptr<pdf::Document>>(document)) return {};
  if (std::holds_alternative<std::unique_ptr<sketchup::Document>>(document)) {
    return std::unexpected(Error(ErrorKind::Unsupported, std::string(kSketchUpRefusal)));
  }
  auto bimx = session_.bimx_document();
  if (!bimx) return std::unexpected(bimx.error());
  auto valid = (*bimx)->validate_grid(static_cast<std::size_t>(entry));
  if (!valid) return std::unexpected(from_issue(valid.error()));
  return {};
}

// Makes the image without reading or writing the display cache, though it still uses pixels
// reduced ahead. Callers that want the cache go through sheet_image.
Result<image::SheetImage> encode_sheet(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                       image::Format format, const CancelCheck& cancel) {
  auto at = address(session, entry, tile);
  if (!at) return std::unexpected(at.error());
  return make_image(session, entry, tile, at->padded, format, cancel);
}

namespace {

// What the tile requests share: the tile's address and, when the display
// cache holds a fitting image, that image checked against the source.
struct Lookup {
  Address at;
  std::optional<image::SheetImage> cached;
};

// The address is returned even on a miss, so callers need not work it out again when they make and
// save the tile.
Result<Lookup> look_up(ContentSession& session, std::uint64_t entry, const DisplayTile& tile, image::Format format,
                       const CancelCheck& cancel) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  auto at = address(session, entry, tile);
  if (!at) return std::unexpected(at.error());
  Lookup found{std::move(*at), std::nullopt};
  if (store::DisplayStore* store = session.display_store()) {
    // A stored image of another size or format is ignored here and leaves `cached` empty. A
    // fitting one is handed out only after the session validates, so a hit can still end in an
    // error.
    if (auto cached = store->load_native(found.at.key, format); cached && fits(*cached, found.at.padded, format)) {
      if (auto s = validate_then_cancel(session, cancel); !s) return std::unexpected(s.error());
      found.cached = std::move(*cached);
    }
  }
  return found;
}

// A freshly made image, checked against the source and written to the
// display cache.
Result<image::SheetImage> checked_and_cached(ContentSession& session, const Address& at, image::Format format,
                                             Result<image::SheetImage> image, const CancelCheck& cancel) {
  // Takes the result as it came, so a failed encoding passes through and nothing is saved.
  if (!image) return image;
  if (auto s = validate_then_cancel(session, cancel); !s) return std::unexpected(s.error());
  // Saving comes after validation, which keeps an image made from a changed source out of the
  // cache.
  if (store::DisplayStore* store = session.display_store()) store->save_native(at.key, format, *image);
  return image;
}

}  // namespace

// Always ends in a compressed image or an error, unlike sheet_tile. It looks for the native form
// alone and does not consult cached plain pixels.
Result<image::SheetImage> sheet_image(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                      image::Format format, const CancelCheck& cancel) {
  auto found = look_up(session, entry, tile, format, cancel);
  if (!found) return std::unexpected(found.error());
  if (found->cached) return std::move(*found->cached);
  return checked_and_cached(session, found->at, format,
                            make_image(session, entry, tile, found->at.padded, format, cancel), cancel);
}

// Returns either a compressed image or reduced pixels, trying the cheapest source first: the
// native cache, the plain cache, pixels reduced ahead, then a fresh reduction. Each path validates
// the session before it returns a tile.
Result<SheetTile> sheet_tile(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                             image::Format format, const CancelCheck& cancel) {
  auto found = look_up(session, entry, tile, format, cancel);
  if (!found) return std::unexpected(found.error());
  if (found->cached) return SheetTile{std::move(found->cached), {}, std::nullopt};
  if (auto plain = cached_plain(session, found->at)) {
    if (auto s = validate_then_cancel(session, cancel); !s) return std::unexpected(s.error());
    // The last field marks the tile as already stored, which makes store_sheet skip it.
    return SheetTile{std::nullopt, std::move(*plain), std::nullopt, true};
  }
  // The reservation travels with the pixels, so they stay counted until store_sheet or the caller
  // drops them.
  if (auto ahead = session.take_made_ahead(entry, tile)) {
    if (auto s = validate_then_cancel(session, cancel); !s) return std::unexpected(s.error());
    return SheetTile{std::nullopt, std::move(ahead->reduced), std::move(ahead->held)};
  }
  SessionPixels pixels(session, cancel);
  auto raster = reduce_tile(pixels, entry, tile, cancel);
  if (!raster) return std::unexpected(raster.error());
  SheetTile made;
  // With a cache the pixels will wait for store_sheet, so their bytes are reserved, 199692 for a
  // 258 by 258 tile. Without one there is nothing to store later and no reservation is made.
  if (session.display_store() != nullptr) {
    auto held = session.budget()->reserve_resource(ResourceClass::Drawings, raster->pixels.size(), 0);
    if (!held) {
      // No room to keep the pixels for later: encode and cache them now.
      auto image = checked_and_cached(session, found->at, format,
                                      encode_reduced(session, std::move(*raster), found->at.padded, format), cancel);
      if (!image) return std::unexpected(image.error());
      return SheetTile{std::move(*image), {}, std::nullopt};
    }
    made.held.emplace(std::move(*held));
  }
  if (auto s = validate_then_cancel(session, cancel); !s) return std::unexpected(s.error());
  made.reduced = std::move(*raster);
  return made;
}

// Reduces a tile before it is asked for and leaves it with the session, where take_made_ahead
// finds it. True means the pixels were handed over. Errors are not reported, only false, and the
// tile's own request can then do the work and give the reason.
bool reduce_ahead(ContentSession& session, std::uint64_t entry, const DisplayTile& tile, const CancelCheck& cancel) {
  if (!check_cancel(cancel)) return false;
  SessionPixels pixels(session, cancel);
  auto raster = reduce_tile(pixels, entry, tile, cancel);
  if (!raster) return false;
  std::optional<Reservation> held;
  if (session.display_store() != nullptr) {
    // Pixels the budget cannot keep are left for the tile's own request.
    auto reserved = session.budget()->reserve_resource(ResourceClass::Drawings, raster->pixels.size(), 0);
    if (!reserved) return false;
    held.emplace(std::move(*reserved));
  }
  if (!validate_then_cancel(session, cancel)) return false;
  session.keep_made_ahead({entry, tile, std::move(*raster), std::move(held)});
  return true;
}

// Second half of sheet_tile: writes the pixels it returned to the cache, plain or compressed as
// the session prefers. Tiles that came from the cache, empty pixels and a session without a cache
// are skipped. Nothing is returned, so a failure here just leaves the tile uncached.
void store_sheet(ContentSession& session, std::uint64_t entry, const DisplayTile& tile, image::Format format,
                 SheetTile made, const CancelCheck& cancel) {
  store::DisplayStore* store = session.display_store();
  if (made.cached || made.stored || made.reduced.pixels.empty() || store == nullptr || !check_cancel(cancel)) return;
  auto at = address(session, entry, tile);
  if (!at) return;
  if (session.plain_tiles()) {
    // The size is checked before saving because load_plain results are held to the same test; a
    // misfit would never be used.
    if (!fits(made.reduced, at->padded) || !validate_then_cancel(session, cancel)) return;
    store->save_plain(at->key, made.reduced);
    return;
  }
  auto image = encode_reduced(session, std::move(made.reduced), at->padded, format);
  // The pixels were moved into encode_reduced, so their reservation can go before validation and
  // the write to the cache.
  made.held.reset();
  if (!image || !validate_then_cancel(session, cancel)) return;
  store->save_native(at->key, format, *image);
}

// Tells the session which blocks of source tiles a batch will need. Each tile's source bounds
// become a range of columns and rows, merged into one bounding box per source level. The session
// receives the list even when it is empty, as for an empty batch or an entry without a plan.
void expect_tiles(ContentSession& session, std::uint64_t entry, std::span<const DisplayTile> tiles) {
  std::vector<pdf::Region> regions;
  // An empty batch gets a placeholder error instead of a plan, which skips the loop without asking
  // the session.
  auto plan = tiles.empty() ? Result<SharedPlan>(std::unexpected(Error(ErrorKind::Missing, ""))) : session.plan(entry);
  if (plan) {
    const auto& levels = (*plan)->levels;
    std::uint64_t pixels = 0;
    auto area = [](const pdf::Region& r) {
      return std::uint64_t{r.c1 - r.c0} * (r.r1 - r.r0) * kSourceTile * kSourceTile;
    };
    for (const DisplayTile& tile : tiles) {
      const document::Size size = (*plan)->display_size(tile.level);
      // The source level reduce_tile draws from.
      auto source = std::find_if(levels.rbegin(), levels.rend(), [&](const document::Level& l) {
        return l.size.width >= size.width && l.size.height >= size.height;
      });
      if (source == levels.rend()) continue;
      auto padded = padded_rect(tile, size);
      if (!padded) continue;
      // Only the bounds: a reduction would allocate and clear the sums of a
      // whole padded tile for each tile of the batch.
      auto bounds = reduction_bounds(size, *padded, source->size);
      if (!bounds) continue;
      const SourceBounds b = *bounds;
      if (b.x1 <= b.x0 || b.y1 <= b.y0) continue;
      // Starts round down and ends round up, and the ends are exclusive. With 512-pixel source
      // tiles, bounds from 500 to 1100 give columns 0 up to 3, so columns 0, 1 and 2 are read.
      pdf::Region next{entry, source->id, b.x0 / kSourceTile, b.y0 / kSourceTile,
                       static_cast<std::uint32_t>((std::uint64_t{b.x1} + kSourceTile - 1) / kSourceTile),
                       static_cast<std::uint32_t>((std::uint64_t{b.y1} + kSourceTile - 1) / kSourceTile)};
      // One region per source level, grown over the tiles in batch order
      // while all of them together stay within the bound.
      auto held = std::find_if(regions.begin(), regions.end(), [&](const pdf::Region& r) { return r.level == next.level; });
      std::uint64_t before = 0;
      if (held != regions.end()) {
        next.c0 = std::min(next.c0, held->c0);
        next.r0 = std::min(next.r0, held->r0);
        next.c1 = std::max(next.c1, held->c1);
        next.r1 = std::max(next.r1, held->r1);
        before = area(*held);
      }
      const std::uint64_t grown = area(next);
      // The old box is subtracted because the grown one replaces it: a total of 6 source tiles,
      // with a box growing from 2 to 4, becomes 8. A tile that would pass the limit is left out,
      // but later ones are still tried.
      if (pixels - before + grown > pdf::kMaxRegionPixels) continue;
      pixels = pixels - before + grown;
      if (held != regions.end()) *held = next;
      else regions.push_back(next);
    }
  }
  session.expect_source(std::move(regions));
}

Result<bool> prepare_sheet_disk(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                image::Format format, const CancelCheck& cancel) {
  // A tile made on its own, away from the view, is drawn from the page in one
  // piece: the tiles around it come much later on the warming walk, after the
  // source tiles it shares with them have left the session's cache.
  auto alone = SessionPixels::drawn_whole(session, cancel);
  return prepare_sheet_disk(session, entry, tile, format, cancel, alone);
}

// True for either stored form, plain or native, if its size fits. An address error reads as false,
// and the session is not validated, so this answers only what the cache holds.
bool sheet_disk_holds(ContentSession& session, std::uint64_t entry, const DisplayTile& tile, image::Format format) {
  store::DisplayStore* store = session.display_store();
  if (store == nullptr) return false;
  auto at = address(session, entry, tile);
  if (!at) return false;
  if (cached_plain(session, *at)) return true;
  auto cached = store->load_native(at->key, format);
  return cached && fits(*cached, at->padded, format);
}

// Makes sure the cache holds the tile, without showing it. True means it was already there, and
// otherwise the result is that of the save; false also covers a session without a cache or a cache
// without spare room. Errors are kept for cancellation, a bad address and failures in making or
// validating the tile.
Result<bool> prepare_sheet_disk(ContentSession& session, std::uint64_t entry, const DisplayTile& tile,
                                image::Format format, const CancelCheck& cancel, Pixels& source) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  store::DisplayStore* store = session.display_store();
  if (store == nullptr) return false;
  auto at = address(session, entry, tile);
  if (!at) return std::unexpected(at.error());
  // Either form counts, so a native image is enough even in a session that now prefers plain
  // tiles.
  bool holds = cached_plain(session, *at).has_value();
  if (!holds) {
    auto cached = store->load_native(at->key, format);
    holds = cached && fits(*cached, at->padded, format);
  }
  if (holds) {
    if (auto v = session.validate(); !v) return std::unexpected(v.error());
    return true;
  }
  if (session.plain_tiles()) {
    // Where tiles are shown as plain pixels the cache keeps them so: what a
    // later run reads needs neither encoding now nor decoding then.
    const std::uint64_t plain = std::uint64_t{at->padded.width} * at->padded.height * 3;
    // Room is asked for before the reduction, so no pixels are computed that could not be kept. A
    // 258 by 258 tile asks for 199692 + 512 = 200204 bytes.
    if (!store->native_spare(plain + 512)) return false;
    auto raster = reduced(session, entry, tile, cancel, source);
    if (!raster) return std::unexpected(raster.error());
    if (auto s = validate_then_cancel(session, cancel); !s) return std::unexpected(s.error());
    return store->save_plain_spare(at->key, *raster);
  }
  const std::uint64_t bytes = image::format::bytes(at->padded.width, at->padded.height);
  // Stops at the largest value instead of wrapping; a wrapped sum would be small and would pass
  // the room check below.
  const std::uint64_t wanted =
      bytes > std::numeric_limits<std::uint64_t>::max() - 512 ? std::numeric_limits<std::uint64_t>::max() : bytes + 512;
  if (!store->native_spare(wanted)) return false;
  auto image = make_image(session, entry, tile, at->padded, format, cancel, source);
  if (!image) return std::unexpected(image.error());
  if (auto s = validate_then_cancel(session, cancel); !s) return std::unexpected(s.error());
  return store->save_native_spare(at->key, *image);
}

// Gives a first small picture of a sheet: its thumbnail if there is one, else the top left tile of
// the last listed level. The admission is held until the function returns, so it covers all the
// reading and scaling.
Result<InitialImage> initial(ContentSession& session, std::uint64_t entry, const CancelCheck& cancel) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  auto reservation = session.admit_initial();
  if (!reservation) return std::unexpected(reservation.error());
  if (auto v = session.validate(); !v) return std::unexpected(v.error());
  SessionPixels pixels(session, cancel);
  // A lambda, so that every early return inside still reaches the validation after it.
  auto build = [&]() -> Result<InitialImage> {
    if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
    auto plan = pixels.plan(entry);
    if (!plan) return std::unexpected(plan.error());
    if (auto g = pixels.validate_grid(entry); !g) return std::unexpected(g.error());
    auto thumb = pixels.thumbnail(entry);
    if (thumb && *thumb) {
      auto preview = bounded_preview(**thumb, 256, cancel);
      if (!preview) return std::unexpected(preview.error());
      // The two pairs are the size covered and the full size. They are equal here because a
      // thumbnail shows the whole sheet; for the corner tile below they might be 512 by 512 out of
      // 900 by 600.
      return InitialImage{std::move(*preview), {1, 1}, {1, 1}};
    }
    // Read errors and a changed source end the attempt, since the tile would come from the same
    // source. Other thumbnail errors fall through to the corner tile.
    if (!thumb && (thumb.error().kind == ErrorKind::Io || thumb.error().kind == ErrorKind::SourceChanged)) {
      return std::unexpected(thumb.error());
    }
    if ((*plan)->levels.empty()) return std::unexpected(Error(ErrorKind::Missing, "no source resolution"));
    const document::Level& level = (*plan)->levels.back();
    auto corner = pixels.tile(entry, level.id, 0, 0);
    if (!corner) return std::unexpected(corner.error());
    if (!*corner) return std::unexpected(Error(ErrorKind::Missing, "no source resolution"));
    auto preview = bounded_preview(**corner, 256, cancel);
    if (!preview) return std::unexpected(preview.error());
    return InitialImage{std::move(*preview), {(*corner)->width, (*corner)->height},
                        {level.size.width, level.size.height}};
  };
  auto result = build();
  // A failed validation replaces the result of build, whether that was a picture or another error.
  if (auto v = session.validate(); !v) return std::unexpected(v.error());
  return result;
}

}  // namespace vornet::content::imaging
