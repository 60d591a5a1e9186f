/*
 * Checks how sheet tiles and drawing overlays turn into block-compressed images, and when the
 * display store is read or written. open_book builds a one-sheet book in memory and returns the
 * session with two shared handles, because the session owns the source and the store: a flag that
 * makes the source report a change, and the fake store's images and counters. Tests work those
 * handles from outside, before or during a call, and compare results with direct encodings, the
 * book writer's own pixels or sizes worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "kit/bimx_book.hpp"
#include "vornet-content/imaging/overlay.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-image/blocks.hpp"

using namespace vornet::content;
using namespace vornet::content::imaging;
using vornet::image::Format;
using vornet::image::SheetImage;

namespace {

class ChangingSource final : public source::ReadAt {
 public:
  ChangingSource(std::vector<std::uint8_t> bytes, std::shared_ptr<bool> changed)
      : bytes_(std::move(bytes)), changed_(std::move(changed)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  Status validate() override {
    if (*changed_) return std::unexpected(Error(ErrorKind::SourceChanged, "changed"));
    return {};
  }
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (auto v = validate(); !v) return v;
    // The order matters: once offset is known to be at most the size, the subtraction can't wrap.
    // With 10 bytes, offset 8 and a 3-byte buffer, 3 > 2 refuses the read.
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) {
      return std::unexpected(Error(ErrorKind::Io, "read past the end"));
    }
    std::copy_n(bytes_.data() + offset, buffer.size(), buffer.data());
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<bool> changed_;
};

// An in-memory display store that counts what it is asked.
struct FakeStore final : store::DisplayStore {
  struct Shared {
    std::map<std::pair<std::uint64_t, std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>, SheetImage> images;
    int loads = 0, saves = 0;
    bool spare = true;
  };
  explicit FakeStore(std::shared_ptr<Shared> s) : s(std::move(s)) {}
  // The key leaves out the format, so an image planted in one format is found when another is
  // asked for. Whether it fits is then left to the caller, which is what the first test exercises.
  static auto key(const NativeKey& k) { return std::pair{k.entry, std::tuple{k.tile.level, k.tile.column, k.tile.row}}; }
  std::optional<SheetImage> load_native(const NativeKey& k, Format) override {
    ++s->loads;
    auto it = s->images.find(key(k));
    if (it == s->images.end()) return std::nullopt;
    return it->second;
  }
  void save_native(const NativeKey& k, Format, const SheetImage& image) override {
    ++s->saves;
    s->images[key(k)] = image;
  }
  bool native_spare(std::uint64_t) override { return s->spare; }
  bool save_native_spare(const NativeKey& k, const SheetImage& image) override {
    save_native(k, image.format, image);
    return true;
  }
  std::optional<std::vector<std::uint8_t>> load_thumbnail(std::uint64_t) override { return std::nullopt; }
  void save_thumbnail(std::uint64_t, std::span<const std::uint8_t>) override {}
  std::shared_ptr<Shared> s;
};

struct Opened {
  ContentSession session;
  std::shared_ptr<bool> changed;
  std::shared_ptr<FakeStore::Shared> store;
  std::uint64_t sheet = 0;
};

Opened open_book(bool thumbnails = true, bool with_store = true) {
  kit::book::Book book;
  kit::book::Sheet sheet;
  // KitSheetSurvivesThePipeline passes the same seed to tile_pixels to rebuild the expected
  // pixels, so change both together.
  sheet.seed = 3;
  sheet.thumbnails = thumbnails;
  book.sheets.push_back(sheet);
  auto changed = std::make_shared<bool>(false);
  auto session = ContentSession::open_with(std::make_unique<ChangingSource>(kit::book::bxpk(book), changed),
                                           25'165'824, nullptr);
  if (!session) throw std::runtime_error(session.error().display());
  auto shared = std::make_shared<FakeStore::Shared>();
  ContentSession s = with_store ? std::move(*session).with_display_store(std::make_unique<FakeStore>(shared))
                                : std::move(*session);
  std::uint64_t entry = 0;
  // Finds the sheet's index in the catalog, which is what the imaging calls take. The last sheet
  // would win, and entry stays 0 if there were none; this book has exactly one.
  for (std::size_t i = 0; i < s.catalog().size(); ++i) {
    if (std::holds_alternative<vornet::document::entry::Sheet>(s.catalog()[i].kind)) entry = i;
  }
  return Opened{std::move(s), changed, shared, entry};
}

// Makes an image whose bytes are all 0xAB, which tells a cached answer from one encoded from the
// sheet. Sides round up to whole 4-pixel blocks: 258 and 257 both become 260.
SheetImage marked(std::uint32_t w, std::uint32_t h, Format f) {
  SheetImage image;
  image.width = w;
  image.height = h;
  image.aligned_width = (w + 3) / 4 * 4;
  image.aligned_height = (h + 3) / 4 * 4;
  image.format = f;
  image.data.assign(vornet::image::format::bytes(w, h), 0xAB);
  return image;
}

}  // namespace

TEST(SheetImaging, CachedImagesAreUsedOnlyWhenTheyFit) {
  auto o = open_book();
  // The sheet is 600 x 400 at its finest level: tile (0, 1, 0) padded is 258 x 257.
  const DisplayTile tile{0, 1, 0};
  auto plan = o.session.plan(o.sheet);
  ASSERT_TRUE(plan);
  const NativeKey key{(*plan)->index, tile};
  o.store->images[FakeStore::key(key)] = marked(258, 257, Format::Bc7);
  auto hit = sheet_image(o.session, o.sheet, tile, Format::Bc7, {});
  ASSERT_TRUE(hit) << hit.error().display();
  EXPECT_EQ(*hit, marked(258, 257, Format::Bc7));
  EXPECT_EQ(o.store->saves, 0);

  // Another format, or another size, is made again and replaces the entry.
  for (const SheetImage& unfitting : {marked(258, 257, Format::Etc2), marked(257, 257, Format::Bc7)}) {
    // Both images have the byte count of a fitting one: the 257-wide one also aligns to 260,
    // giving 65 x 65 blocks. The format field or the width alone must cause the refusal.
    o.store->images[FakeStore::key(key)] = unfitting;
    const int saves = o.store->saves;
    auto made = sheet_image(o.session, o.sheet, tile, Format::Bc7, {});
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE(made->valid());
    EXPECT_EQ(made->width, 258u);
    EXPECT_EQ(made->height, 257u);
    EXPECT_NE(made->data, marked(258, 257, Format::Bc7).data);
    EXPECT_EQ(o.store->saves, saves + 1);
    EXPECT_EQ(o.store->images[FakeStore::key(key)], *made);
  }

  auto outside = sheet_image(o.session, o.sheet, {0, 3, 0}, Format::Bc7, {});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), Error(ErrorKind::Malformed, "Invalid native sheet address"));
  // The store holds a fitting image for this tile by now, yet a cancelled call still answers
  // Cancelled.
  EXPECT_EQ(sheet_image(o.session, o.sheet, tile, Format::Bc7, [] { return true; }).error().kind,
            ErrorKind::Cancelled);
}

TEST(SheetImaging, ChangedSourceLeavesNothingCached) {
  auto o = open_book();
  // The source changes while the tile is being made.
  auto changing = sheet_image(o.session, o.sheet, {0, 0, 0}, Format::Bc7, [&] {
    *o.changed = true;
    // The poll serves as a hook into the running work. Returning false lets it go on, so the error
    // must come from the source and not from cancellation.
    return false;
  });
  ASSERT_FALSE(changing);
  EXPECT_EQ(changing.error().kind, ErrorKind::SourceChanged);
  EXPECT_EQ(o.store->saves, 0);
}

TEST(SheetImaging, DiskWarmingAnswersWithoutEncodingWhenItCan) {
  auto bare = open_book(true, false);
  EXPECT_EQ(prepare_sheet_disk(bare.session, bare.sheet, {0, 0, 0}, Format::Bc7, {}), false);

  auto o = open_book();
  o.store->spare = false;
  EXPECT_EQ(prepare_sheet_disk(o.session, o.sheet, {0, 0, 0}, Format::Bc7, {}), false);
  EXPECT_EQ(o.store->saves, 0);
  o.store->spare = true;
  EXPECT_EQ(prepare_sheet_disk(o.session, o.sheet, {0, 0, 0}, Format::Bc7, {}), true);
  EXPECT_EQ(o.store->saves, 1);
  EXPECT_EQ(prepare_sheet_disk(o.session, o.sheet, {0, 0, 0}, Format::Bc7, {}), true);
  EXPECT_EQ(o.store->saves, 1);  // already there
  auto image = encode_sheet(o.session, o.sheet, {0, 0, 0}, Format::Bc7, {});
  ASSERT_TRUE(image);
  // One save has been made, so the map's first entry is the warmed tile, and it must equal a
  // direct encoding.
  EXPECT_EQ(o.store->images.begin()->second, *image);
}

// A tile for the screen comes first as its reduced pixels, held in the
// preparation budget; its image is encoded and cached only when stored, and
// is then the very image `sheet_image` would have made.
TEST(SheetImaging, TilesComeAsPixelsAndAreEncodedWhenStored) {
  auto o = open_book();
  const DisplayTile tile{0, 1, 0};
  SessionPixels source(o.session);
  auto reduced = reduce_tile(source, o.sheet, tile, {});
  ASSERT_TRUE(reduced);
  auto made = sheet_tile(o.session, o.sheet, tile, Format::Bc7, {});
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_FALSE(made->cached);
  EXPECT_EQ(made->reduced.width, 258u);
  EXPECT_EQ(made->reduced.height, 257u);
  EXPECT_EQ(made->reduced.pixels, reduced->pixels);
  ASSERT_TRUE(made->held);
  EXPECT_EQ(made->held->host(), reduced->pixels.size());
  EXPECT_EQ(o.store->saves, 0) << "nothing encoded yet";
  EXPECT_EQ(sheet_tile(o.session, o.sheet, {0, 3, 0}, Format::Bc7, {}).error(),
            Error(ErrorKind::Malformed, "Invalid native sheet address"));

  store_sheet(o.session, o.sheet, tile, Format::Bc7, std::move(*made), {});
  EXPECT_EQ(o.store->saves, 1);
  auto encoded = encode_sheet(o.session, o.sheet, tile, Format::Bc7, {});
  ASSERT_TRUE(encoded);
  auto again = sheet_tile(o.session, o.sheet, tile, Format::Bc7, {});
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->cached);
  EXPECT_EQ(*again->cached, *encoded);
  // A cached answer carries no pixels, so callers must look at cached before they use reduced.
  EXPECT_TRUE(again->reduced.pixels.empty());

  // Cancelled before the store, or the source changed: nothing is cached.
  auto cancelled = sheet_tile(o.session, o.sheet, {0, 0, 0}, Format::Bc7, {});
  // Another tile is used because {0, 1, 0} is cached by now and would come back without pixels to
  // encode.
  ASSERT_TRUE(cancelled && !cancelled->cached);
  store_sheet(o.session, o.sheet, {0, 0, 0}, Format::Bc7, std::move(*cancelled), [] { return true; });
  auto changed = sheet_tile(o.session, o.sheet, {0, 0, 0}, Format::Bc7, {});
  // Still uncached, which shows that the cancelled store left no entry. The tile must be made
  // before the flag is set, since afterwards sheet_tile itself fails.
  ASSERT_TRUE(changed && !changed->cached);
  *o.changed = true;
  store_sheet(o.session, o.sheet, {0, 0, 0}, Format::Bc7, std::move(*changed), {});
  EXPECT_EQ(o.store->saves, 1);
  EXPECT_EQ(sheet_tile(o.session, o.sheet, {0, 0, 0}, Format::Bc7, {}).error().kind, ErrorKind::SourceChanged);

  // Without a display store nothing is held for a later encoding.
  auto bare = open_book(true, false);
  auto plain = sheet_tile(bare.session, bare.sheet, tile, Format::Bc7, {});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->held);
  EXPECT_EQ(plain->reduced.pixels, reduced->pixels);
}

TEST(SheetImaging, InitialImageFromThumbnailOrCornerTile) {
  auto with = open_book(true);
  auto thumb = initial(with.session, with.sheet, {});
  ASSERT_TRUE(thumb) << thumb.error().display();
  EXPECT_EQ(thumb->preview.width, 16u);
  EXPECT_EQ(thumb->preview.height, 12u);
  EXPECT_EQ(thumb->covered, (std::array<std::uint32_t, 2>{1, 1}));

  auto without = open_book(false);
  auto corner = initial(without.session, without.sheet, {});
  ASSERT_TRUE(corner) << corner.error().display();
  // The smallest level is 300 x 200 (6 x 4 inches at 50 dpi): one tile, halved once.
  EXPECT_EQ(corner->preview.width, 150u);
  EXPECT_EQ(corner->preview.height, 100u);
  EXPECT_EQ(corner->covered, (std::array<std::uint32_t, 2>{300, 200}));
  EXPECT_EQ(corner->full, (std::array<std::uint32_t, 2>{300, 200}));
}

namespace {

// Gives the peak signal-to-noise ratio in decibels over the colour channels, skipping alpha. The
// pixel count comes from rgb, so rgba needs at least as many. The 35 asked for below allows a mean
// squared error of about 20.6, a root mean square of some 4.5 steps out of 255.
double psnr(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& rgba) {
  double sum = 0;
  const std::size_t n = rgb.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(rgb[i * 3 + c]) - double(rgba[i * 4 + c]);
      sum += d * d;
    }
  }
  const double mse = sum / double(n * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(SheetImaging, KitSheetSurvivesThePipeline) {
  // Display level 0 of the kit sheet is its finest level copied exactly, so the
  // decoded image must match the writer's own tile pixels.
  auto o = open_book();
  auto plan = o.session.plan(o.sheet);
  ASSERT_TRUE(plan);
  const auto& level = (*plan)->levels.front();
  auto source = kit::book::tile_pixels(3, 1, level.id, level.size.width, level.size.height, 0, 0);
  for (Format f : {Format::Bc7, Format::Etc2, Format::Astc}) {
    SCOPED_TRACE(vornet::image::debug_name(f));
    auto image = encode_sheet(o.session, o.sheet, {0, 0, 0}, f, {});
    ASSERT_TRUE(image) << image.error().display();
    // Tile (0, 0, 0) has neighbours only to the right and below, so it is 256 plus one border
    // pixel each way. The crop below relies on 257.
    ASSERT_EQ(image->width, 257u);
    // ASTC is the fallback arm: a format added to the loop needs its own case here, or it would be
    // decoded as ASTC.
    const auto block = f == Format::Bc7    ? vornet::image::BlockFormat::Bc7
                       : f == Format::Etc2 ? vornet::image::BlockFormat::Etc2Rgba
                                           : vornet::image::BlockFormat::Astc4x4;
    auto decoded = vornet::image::decode_blocks(block, image->data, image->width, image->height);
    ASSERT_TRUE(decoded);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t y = 0; y < 257; ++y) {
      // Takes the first 257 of the 512 pixels in each row: row 1 starts at byte 1,536, and 771
      // bytes of it are kept.
      auto at = source.begin() + static_cast<std::ptrdiff_t>(y * 512 * 3);
      expected.insert(expected.end(), at, at + 257 * 3);
    }
    EXPECT_GE(psnr(expected, *decoded), 35.0);
  }
}

TEST(OverlayImages, ChainOfAKitDrawing) {
  auto o = open_book();
  auto image = overlay_image(o.session, o.sheet, Format::Bc7, 16'384, {});
  ASSERT_TRUE(image) << image.error().display();
  // 600 x 400 fits: levels 600x400 .. 1x1.
  EXPECT_EQ(image->width, 600u);
  EXPECT_EQ(image->aligned_height, 400u);
  // The longer side decides: 600, 300, 150, 75, 37, 18, 9, 4, 2, 1 is ten levels.
  EXPECT_EQ(image->levels, 10u);
  EXPECT_EQ(image->data.size(), chain_bytes(600, 400));
  ASSERT_TRUE(image->reservation);
  EXPECT_EQ(image->reservation->host(), chain_bytes(600, 400));
  EXPECT_EQ(image->reservation->current_phase(), ReservationPhase::Allocated);

  auto small = overlay_image(o.session, o.sheet, Format::Bc7, 500, {});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 300u);
  auto none = overlay_image(o.session, o.sheet, Format::Bc7, 100, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), Error(ErrorKind::ResourceLimit,
                                "No published drawing resolution fits the 100-pixel texture limit and GPU memory budget"));
  auto stopped = overlay_image(o.session, o.sheet, Format::Bc7, 16'384, [] { return true; });
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
  // Nothing stays reserved after the failures.
  auto usage = o.session.budget()->usage();
  ASSERT_TRUE(usage);
  // image and small are still alive and account for the whole usage; the refused and cancelled
  // calls must have given back whatever they took.
  EXPECT_EQ(usage->host_used, image->reservation->host() + small->reservation->host());
}

TEST(OverlayImages, TooLittleGpuMemoryFailsBeforeAnyTile) {
  auto o = open_book();
  // The smallest level (300 x 200) alone is 60,000 block bytes: 40,000 device bytes fit none.
  ContentSession starved = std::move(o.session).with_preparation_budget(
      PreparationBudget::with_limits(64u << 20, 40'000, false));
  auto none = overlay_image(starved, o.sheet, Format::Bc7, 16'384, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::ResourceLimit);
  auto usage = starved.budget()->usage();
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->host_used, 0u);
}

TEST(OverlayImages, ChainSizesAndPaddedHalves) {
  EXPECT_EQ(level_count(1024, 512), 11u);
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < 11; ++i) {
    // The shorter side reaches 1 at level 9 and 512 >> 10 would be 0, so each side is held at 1.
    sum += vornet::image::format::bytes(std::max(1024U >> i, 1U), std::max(512U >> i, 1U));
  }
  EXPECT_EQ(chain_bytes(1024, 512), sum);
  // Without its largest level a chain is the chain of the next size down. The difference is that
  // level alone: 256 x 128 blocks x 16 bytes = 524,288.
  EXPECT_EQ(chain_bytes(1024, 512) - chain_bytes(512, 256), 524'288u);
  EXPECT_EQ(level_count(4, 4), 3u);
  // 4 x 4, 2 x 2 and 1 x 1 each take a whole 16-byte block.
  EXPECT_EQ(chain_bytes(4, 4), 48u);

  vornet::document::Raster six{6, 188, std::vector<std::uint8_t>(6 * 188 * 3, 200)};
  auto half = padded_half(six, {});
  ASSERT_TRUE(half);
  // Half of 6 is 3, padded to 4. Half of 188 is 94 and stays, though it isn't a multiple of 4.
  EXPECT_EQ(half->width, 4u);
  EXPECT_EQ(half->height, 94u);
  EXPECT_EQ(half->pixels[0], 200);

  std::vector<std::uint8_t> dest(8, 0);
  const std::vector<std::uint8_t> src = {1, 2, 3, 4};
  // Two source rows of 2 bytes go to offset 1 of each 4-byte row, and the bytes around them stay
  // 0.
  EXPECT_TRUE(copy_rows(dest, 4, 1, 0, 2, 1, src));
  EXPECT_EQ(dest, (std::vector<std::uint8_t>{0, 1, 2, 0, 0, 3, 4, 0}));
  // Starting at 3, a 2-wide row would end at 5 in a 4-byte row, so the copy is refused instead of
  // spilling into the next row.
  EXPECT_EQ(copy_rows(dest, 4, 3, 0, 2, 1, src).error(),
            Error(ErrorKind::Unsupported, "Drawing texture compression failed"));
}
