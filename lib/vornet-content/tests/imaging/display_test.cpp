/*
 * Checks how display tiles are cut and reduced from source pixels, down to the exact byte. The
 * reference is reduce_whole, which runs one Reduction over an entire picture; tiles made by
 * reduce_tile must equal the matching window of it or of the picture itself. PictureSource stands
 * in for a sheet, serving cuts of one picture and counting reads, so the tests also see which read
 * path was taken and that refused work reads nothing. Source tiles are 512 pixels a side and
 * display tiles 256, plus a one-pixel border where a neighbour exists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "vornet-content/imaging/display.hpp"

using namespace vornet::content;
using namespace vornet::content::imaging;
using vornet::document::Raster;
using vornet::document::Size;
using vornet::document::SharedRaster;

namespace {

// Values run row by row, one per pixel, and the caller must supply w x h of them, as the count is
// not checked.
Raster gray(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> values) {
  Raster r{w, h, {}};
  for (auto v : values) r.pixels.insert(r.pixels.end(), {v, v, v});
  return r;
}

// The same seed gives the same bytes, so a second call can serve as the expected value of the
// first.
Raster noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Raster r{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (auto& b : r.pixels) b = static_cast<std::uint8_t>(rng());
  return r;
}

// Targets the full display rectangle, so the result has no border or offset. A split of 0 adds the
// source in one call; otherwise it goes in as squares, each with its own offset. The first error
// ends the run and is returned.
Result<Raster> reduce_whole(const Raster& src, Size display, std::uint32_t split = 0) {
  auto red = Reduction::create(display, Rect{0, 0, display.width, display.height}, {src.width, src.height});
  if (!red) return std::unexpected(red.error());
  if (split == 0) {
    if (auto a = red->add(src, 0, 0, {}); !a) return std::unexpected(a.error());
  } else {
    // The same source cut into split x split pieces.
    for (std::uint32_t y = 0; y < src.height; y += split) {
      for (std::uint32_t x = 0; x < src.width; x += split) {
        // The last column and row of pieces are cut short: 700 pixels in steps of 97 leave a final
        // piece 21 wide.
        const std::uint32_t w = std::min(split, src.width - x), h = std::min(split, src.height - y);
        Raster piece{w, h, {}};
        for (std::uint32_t j = 0; j < h; ++j) {
          auto at = src.pixels.begin() + static_cast<std::ptrdiff_t>(((y + j) * src.width + x) * 3);
          piece.pixels.insert(piece.pixels.end(), at, at + w * 3);
        }
        if (auto a = red->add(piece, x, y, {}); !a) return std::unexpected(a.error());
      }
    }
  }
  // Finishing consumes the reduction, so it comes after the last piece.
  return std::move(*red).finish();
}

}  // namespace

TEST(DisplayTiles, RectanglesAndPadding) {
  struct Case {
    DisplayTile tile;
    Size size;
    std::optional<Rect> rect, padded;
  };
  // Rectangles are clipped to the level and padding is added only on sides with a neighbour:
  // column 1 of a 300-pixel level starts at 256 and is 44 wide, and padded it starts at 255 and is
  // 45 wide. Column 16,777,216 would start at 2^32, which wraps to 0 in 32 bits, so it must be
  // refused rather than taken for column 0. Column 2 of a 512-pixel level starts exactly at the
  // edge and is refused too.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {256, 256}, Rect{0, 0, 256, 256}, Rect{0, 0, 256, 256}},
      {{0, 1, 0}, {300, 100}, Rect{256, 0, 44, 100}, Rect{255, 0, 45, 100}},
      {{0, 2, 3}, {2000, 2000}, Rect{512, 768, 256, 256}, Rect{511, 767, 258, 258}},
      {{0, 0, 0}, {1, 1}, Rect{0, 0, 1, 1}, Rect{0, 0, 1, 1}},
      {{0, 16'777'216, 0}, {0xFFFFFFFF, 10}, std::nullopt, std::nullopt},
      {{0, 2, 0}, {512, 10}, std::nullopt, std::nullopt},
      {{0, 0, 0}, {0, 0}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tile.column << "," << c.tile.row << " of " << c.size.width);
    EXPECT_EQ(tile_rect(c.tile, c.size), c.rect);
    EXPECT_EQ(padded_rect(c.tile, c.size), c.padded);
  }

  vornet::document::Plan plan;
  plan.levels.push_back({1, 1.0, {2000, 2000}});
  EXPECT_EQ(display_working(plan, {0, 2, 3}), (std::pair<std::uint64_t, std::uint64_t>{8'558'744, 266'256}));
  // Column 7 is the last in a 2000-pixel level, starting at 1792; column 8 would start at 2048.
  EXPECT_FALSE(display_working(plan, {0, 8, 0}));
}

TEST(DisplayReduction, IdentityHalvingAndRounding) {
  const Raster src = noise(37, 29, 1);
  auto same = reduce_whole(src, {37, 29});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, src.pixels);

  // One channel of a 2 x 2 block: the rounded mean with halves rounded up.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::uint8_t>> halves = {
      {{0, 1, 1, 1}, 1}, {{0, 0, 1, 1}, 1}, {{0, 0, 0, 1}, 0}, {{255, 255, 255, 254}, 255}};
  for (const auto& [block, want] : halves) {
    auto r = reduce_whole(gray(2, 2, block), {1, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixels[0], want);
  }

  // Averages stored sRGB values directly: black and white make 128, not 188.
  auto bw = reduce_whole(gray(2, 1, {0, 255}), {1, 1});
  ASSERT_TRUE(bw);
  // The mean is 127.5, rounded up; 188 is what averaging in linear light would give.
  EXPECT_EQ(bw->pixels[0], 128);
}

TEST(DisplayReduction, ResultDoesNotDependOnHowTheSourceIsSplit) {
  const Raster src = noise(700, 530, 2);
  // An exact halving, a ratio that is not whole, and an identity. Pieces of 97 do not line up with
  // the area a display pixel covers, so several adds contribute to one pixel, and equal bytes
  // require that nothing is rounded per piece.
  for (Size display : {Size{350, 265}, Size{301, 211}, Size{700, 530}}) {
    auto whole = reduce_whole(src, display);
    auto split = reduce_whole(src, display, 97);
    ASSERT_TRUE(whole && split);
    EXPECT_EQ(whole->pixels, split->pixels);
  }
}

TEST(DisplayReduction, LimitsCancellationAndBadRasters) {
  // One display pixel covers the whole source here. A sum of 255 over 0xFFFFFFFF x 0x01010102
  // pixels no longer fits in 64 bits, while with one source row fewer it would.
  auto huge = Reduction::create({1, 1}, Rect{0, 0, 1, 1}, {0xFFFFFFFF, 0x01010102});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), Error(ErrorKind::ResourceLimit, "display filter weights exceed limit"));
  EXPECT_TRUE(Reduction::create({1, 1}, Rect{0, 0, 1, 1}, {0x01010101, 0x01010101}));  // 0x0101...01 exactly

  auto red = Reduction::create({10, 10}, Rect{0, 0, 10, 10}, {10, 10});
  ASSERT_TRUE(red);
  int asked = 0;
  // The callback turns true on its third call, and add must stop there without asking again.
  auto cancelled = red->add(noise(10, 10, 3), 0, 0, [&] { return ++asked > 2; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), Error(ErrorKind::Cancelled, "content preparation canceled"));
  EXPECT_EQ(asked, 3);  // once per display row

  // One byte short of 10 x 10 x 3. The size is checked even on a reduction whose previous add was
  // cancelled.
  Raster short_raster{10, 10, std::vector<std::uint8_t>(299)};
  auto bad = red->add(short_raster, 0, 0, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Error(ErrorKind::Malformed, "display sample outside tile"));

  auto bounds = Reduction::create({100, 100}, Rect{49, 49, 3, 3}, {1000, 1000});
  ASSERT_TRUE(bounds);
  // The ratio is 10, so display pixels 49 to 51 read source pixels 490 up to but not including
  // 520. The last two numbers are end positions, not a width and height.
  EXPECT_EQ(bounds->source_bounds(), (SourceBounds{490, 490, 520, 520}));
}

// The bounds a batch's expected source regions are grown from are those the
// reduction of each tile reads, and sizes a reduction refuses give none.
TEST(DisplayReduction, BoundsWithoutTheSumsAreTheReductionsBounds) {
  struct Case {
    Size display;
    Rect target;
    Size source;
  };
  // The first four cases are accepted and the last three refused.
  const Case cases[] = {
      {{100, 100}, Rect{49, 49, 3, 3}, {1000, 1000}},
      {{439, 620}, Rect{255, 255, 184, 258}, {877, 1240}},      // a padded edge tile, odd halving
      {{877, 1240}, Rect{0, 767, 257, 258}, {877, 1240}},        // same-size level
      {{3, 7}, Rect{1, 2, 2, 5}, {1000, 999}},                   // large ratio, rounding both ways
      {{0, 10}, Rect{0, 0, 1, 1}, {10, 10}},                     // empty display level
      {{1, 1}, Rect{0, 0, 1, 1}, {0xFFFFFFFF, 0x01010102}},      // source past the weight limit
      {{1, 1}, Rect{0, 0, 0x10000, 0x10001}, {10, 10}},          // target past the sum count
  };
  int refused = 0;
  for (const Case& c : cases) {
    auto reduction = Reduction::create(c.display, c.target, c.source);
    auto bounds = reduction_bounds(c.display, c.target, c.source);
    // Both functions must agree on which sizes are refused, not only on the bounds of accepted
    // ones.
    ASSERT_EQ(bounds.has_value(), reduction.has_value()) << c.display.width << "x" << c.display.height;
    if (!reduction) {
      ++refused;
      continue;
    }
    EXPECT_EQ(*bounds, reduction->source_bounds()) << c.target.x << "," << c.target.y;
  }
  // Without this count the loop would also pass if both functions accepted, or both refused, the
  // wrong cases.
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(reduction_bounds({100, 100}, Rect{49, 49, 3, 3}, {1000, 1000}), (SourceBounds{490, 490, 520, 520}));
}

TEST(BoundedPreview, SizesAndRefusals) {
  // A picture already within 256 on both sides comes back unchanged.
  auto fits = bounded_preview(noise(200, 100, 4), 256, {});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->pixels, noise(200, 100, 4).pixels);
  auto halved = bounded_preview(noise(1000, 600, 5), 256, {});
  ASSERT_TRUE(halved);
  // The size is reached by whole halvings, 1000 to 500 to 250, and not by scaling the long side to
  // exactly 256.
  EXPECT_EQ(halved->width, 250u);
  EXPECT_EQ(halved->height, 150u);
  EXPECT_TRUE(bounded_preview(noise(1024, 1024, 6), 256, {}));

  const Error refused(ErrorKind::Malformed, "invalid bounded preview dimensions/pixels");
  // The side limit is 1024 whatever the pixel count: 1024 x 1024 passes above, and this single row
  // of 1025 does not.
  EXPECT_EQ(bounded_preview(noise(1025, 1, 7), 256, {}).error(), refused);
  EXPECT_EQ(bounded_preview(Raster{0, 10, {}}, 256, {}).error(), refused);
  Raster short_one = noise(10, 10, 8);
  short_one.pixels.pop_back();
  EXPECT_EQ(bounded_preview(short_one, 256, {}).error(), refused);
  // Cancelling counts even for a picture small enough to need no reduction.
  EXPECT_EQ(bounded_preview(noise(10, 10, 9), 256, [] { return true; }).error().kind, ErrorKind::Cancelled);
}

namespace {

// A sheet source whose tiles are cut from one picture, counting what is read.
class PictureSource final : public Pixels {
 public:
  // Sizes are expected finest first. Ids start at 10, so a level's id differs from its position in
  // the list, and the scale halves at each step whatever the sizes say.
  PictureSource(Raster picture, std::vector<Size> levels) : picture_(std::move(picture)) {
    auto plan = std::make_shared<vornet::document::Plan>();
    std::uint64_t id = 10;
    double scale = 1;
    for (Size s : levels) {
      plan->levels.push_back({id++, scale, s});
      scale /= 2;
    }
    plan_ = plan;
  }
  Status validate_grid(std::uint64_t) override { return {}; }
  Result<SharedPlan> plan(std::uint64_t) override { return plan_; }
  Result<SharedRaster> tile(std::uint64_t, std::uint64_t level, std::uint32_t column, std::uint32_t row) override {
    // Counted before the checks, so a failed read shows up as well.
    ++reads;
    const auto* l = plan_->source_level(level);
    if (l == nullptr) return std::unexpected(Error(ErrorKind::Missing, "no level"));
    // Only the level as wide as the picture has pixels; a plan may list others to test that
    // reading them fails.
    if (l->size.width != picture_.width) return std::unexpected(Error(ErrorKind::Io, "only the finest level"));
    const std::uint32_t x = column * 512, y = row * 512;
    // Tiles at the right and bottom edges are cut short: a 1100 x 700 picture has a last column 76
    // wide and a last row 188 high. Column and row must lie inside the grid, as the subtraction is
    // unsigned.
    const std::uint32_t w = std::min(512U, l->size.width - x), h = std::min(512U, l->size.height - y);
    auto r = std::make_shared<Raster>(Raster{w, h, {}});
    for (std::uint32_t j = 0; j < h; ++j) {
      auto at = picture_.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y + j} * picture_.width + x) * 3);
      r->pixels.insert(r->pixels.end(), at, at + std::ptrdiff_t{w} * 3);
    }
    return SharedRaster(r);
  }
  Result<SharedRaster> thumbnail(std::uint64_t) override { return SharedRaster{}; }
  // With `pieces`, any rectangle of the finest level in one read.
  Result<std::optional<Raster>> area(std::uint64_t, std::uint64_t level, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t w, std::uint32_t h) override {
    // An empty optional is not an error: it says that areas are not offered, and the caller goes
    // on to read tiles. Such a call is not counted.
    if (!pieces) return std::optional<Raster>{};
    ++area_reads;
    const auto* l = plan_->source_level(level);
    if (l == nullptr || l->size.width != picture_.width || x + w > picture_.width || y + h > picture_.height)
      return std::unexpected(Error(ErrorKind::Malformed, "area outside the picture"));
    Raster r{w, h, {}};
    for (std::uint32_t j = 0; j < h; ++j) {
      auto at = picture_.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y + j} * picture_.width + x) * 3);
      r.pixels.insert(r.pixels.end(), at, at + std::ptrdiff_t{w} * 3);
    }
    return std::optional<Raster>(std::move(r));
  }

  int reads = 0;
  int area_reads = 0;
  // Tests switch this between calls to compare both read paths over the same picture.
  bool pieces = false;

 private:
  Raster picture_;
  SharedPlan plan_;
};

}  // namespace

TEST(ReduceTile, PaddedTilesMatchTheWholeReductionAndRefuseTooMuchWork) {
  const Raster picture = noise(1100, 700, 10);
  PictureSource source(picture, {{1100, 700}});
  auto whole = reduce_whole(picture, {550, 350});
  ASSERT_TRUE(whole);
  // Display level 1 of the plan is half the source: tile (1, 0) padded is [255, 513) x [0, 257).
  auto tile = reduce_tile(source, 0, {1, 1, 0}, {});
  ASSERT_TRUE(tile) << tile.error().display();
  ASSERT_EQ(tile->width, 258u);
  ASSERT_EQ(tile->height, 257u);
  for (std::uint32_t j = 0; j < tile->height; ++j) {
    for (std::uint32_t i = 0; i < tile->width; ++i) {
      for (int c = 0; c < 3; ++c) {
        // The tile's left edge is display column 255 of the 550-wide reference, while its top edge
        // is row 0, as there is no neighbour above.
        ASSERT_EQ(tile->pixels[(j * tile->width + i) * 3 + c], whole->pixels[((j * 550) + 255 + i) * 3 + c]);
      }
    }
  }
  EXPECT_EQ(reduce_tile(source, 0, {1, 9, 0}, {}).error(), Error(ErrorKind::Malformed, "display tile outside grid"));

  // A plan whose finest level is vast: a coarse display tile would need too many source tiles.
  PictureSource vast(picture, {{1U << 26, 1U << 26}});
  source.reads = 0;
  auto refused = reduce_tile(vast, 0, {8, 0, 0}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error(ErrorKind::WorkLimit,
                                   "display request exceeds source-pixel work budget; zoom in for detail"));
  // The refusal comes from the plan alone, before the first read.
  EXPECT_EQ(vast.reads, 0);
}

TEST(ReduceTile, TilesDrawnInOnePieceMatchThoseCutFromSourceTiles) {
  // Copied (display level 0) and reduced (level 1) tiles, at the corner, the
  // middle and the short last column and row: one read of the page each, and
  // the same pixels as the tiles cut from up to four source tiles.
  const Raster picture = noise(1100, 700, 14);
  PictureSource source(picture, {{1100, 700}});
  // The two short tiles are {0, 4, 2}, 76 x 188 before padding, and {1, 2, 1}, 38 x 94.
  const DisplayTile tiles[] = {{0, 0, 0}, {0, 1, 1}, {0, 4, 2}, {1, 0, 0}, {1, 1, 0}, {1, 2, 1}};
  for (const DisplayTile& t : tiles) {
    source.pieces = false;
    auto cut = reduce_tile(source, 0, t, {});
    ASSERT_TRUE(cut) << cut.error().display();
    source.pieces = true;
    // Reset after the tiled run, so the counts below belong to the single-piece run alone.
    source.reads = source.area_reads = 0;
    auto piece = reduce_tile(source, 0, t, {});
    ASSERT_TRUE(piece) << piece.error().display();
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(source.area_reads, 1);
    EXPECT_EQ(piece->width, cut->width);
    EXPECT_EQ(piece->height, cut->height);
    EXPECT_TRUE(piece->pixels == cut->pixels) << "tile " << t.level << ":" << t.column << "," << t.row;
  }
  // A failed piece fails the tile rather than reading tiles behind it.
  PictureSource other(picture, {{1100, 700}, {550, 350}});
  other.pieces = true;
  EXPECT_EQ(reduce_tile(other, 0, {1, 0, 0}, {}).error().kind, ErrorKind::Malformed);
  EXPECT_EQ(other.reads, 0);
}

TEST(ReduceTile, WorkLimitBoundaryOnSourceTiles) {
  // The coarsest display tile needs every source tile: 64 x 64 = 4096 (and 2^30
  // pixels) pass the check and reach the first tile read; one more column does not.
  const auto run = [](std::uint32_t columns) {
    PictureSource s(Raster{1, 1, {0, 0, 0}}, {{columns * 512, 64 * 512}});
    int asked = 0;
    return reduce_tile(s, 0, {20, 0, 0}, [&] { return ++asked > 1; });
  };
  EXPECT_EQ(run(64).error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(run(65).error(), Error(ErrorKind::WorkLimit,
                                   "display request exceeds source-pixel work budget; zoom in for detail"));
}

TEST(ReduceTile, SameSizeLevelsCopyExactlyWhatTheFilterGives) {
  // Display level 0 has a source level of its own size: each padded tile is
  // the filter's identity over the picture, read from one to four source tiles.
  const Raster picture = noise(1100, 700, 12);
  PictureSource source(picture, {{1100, 700}});
  auto whole = reduce_whole(picture, {1100, 700});
  ASSERT_TRUE(whole);
  // With the reference proven identical to the picture, the tiles below can be compared with the
  // picture directly.
  ASSERT_EQ(whole->pixels, picture.pixels);
  // Three rows and five columns are the full grid of 1100 x 700 in tiles of 256.
  for (std::uint32_t row = 0; row < 3; ++row) {
    for (std::uint32_t column = 0; column < 5; ++column) {
      auto tile = reduce_tile(source, 0, {0, column, row}, {});
      ASSERT_TRUE(tile) << tile.error().display();
      auto padded = padded_rect({0, column, row}, {1100, 700});
      ASSERT_TRUE(padded);
      ASSERT_EQ(tile->width, padded->width);
      ASSERT_EQ(tile->height, padded->height);
      for (std::uint32_t j = 0; j < tile->height; ++j)
        ASSERT_EQ(0, std::memcmp(tile->pixels.data() + std::size_t{j} * tile->width * 3,
                                 picture.pixels.data() + (std::size_t{padded->y + j} * 1100 + padded->x) * 3,
                                 std::size_t{tile->width} * 3))
            << "tile " << column << "," << row << " row " << j;
    }
  }
  // Tile (1, 1) straddles both source columns and both source rows.
  source.reads = 0;
  ASSERT_TRUE(reduce_tile(source, 0, {0, 1, 1}, {}));
  // The border causes this: unpadded, the tile covers 256 to 512 and fits in one source tile, but
  // padded it covers 255 to 513 and crosses the 512 line in both directions.
  EXPECT_EQ(source.reads, 4);
  EXPECT_EQ(reduce_tile(source, 0, {0, 1, 1}, [] { return true; }).error().kind, ErrorKind::Cancelled);

  // A source tile shorter than its level says is refused, never read past.
  class Short final : public Pixels {
   public:
    explicit Short(PictureSource& inner) : inner_(inner) {}
    Status validate_grid(std::uint64_t e) override { return inner_.validate_grid(e); }
    Result<SharedPlan> plan(std::uint64_t e) override { return inner_.plan(e); }
    Result<SharedRaster> tile(std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {
      return SharedRaster(std::make_shared<Raster>(Raster{4, 4, std::vector<std::uint8_t>(48, 1)}));
    }
    Result<SharedRaster> thumbnail(std::uint64_t) override { return SharedRaster{}; }

   private:
    // Held by reference, so the wrapped source must outlive this one.
    PictureSource& inner_;
  };
  Short short_source(source);
  EXPECT_EQ(reduce_tile(short_source, 0, {0, 0, 0}, {}).error(), Error(ErrorKind::Malformed, "display sample outside tile"));
}
