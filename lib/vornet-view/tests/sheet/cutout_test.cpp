/*
 * Checks cutting a pixel rectangle out of a drawing's source tiles and scaling it to a requested
 * size. The rendering tests mostly give render_from a hand-built plan and a TileReader that
 * computes 512-pixel tiles on demand, so expected bytes can be worked out on paper. The last test
 * goes through render instead, with an in-memory book behind a shared ContentSession, which adds
 * the entry lookup and the session lock to the path. Requests read left, top, right, bottom,
 * entry, output width, output height, with right and bottom exclusive.
 */
#include <gtest/gtest.h>

#include "kit/bimx_book.hpp"
#include "vornet-content/source.hpp"
#include "vornet-view/sheet/cutout.hpp"
#include "vornet-content/session.hpp"

using namespace vornet::view::sheet::cutout;
using vornet::document::Plan;
using vornet::document::Raster;
using vornet::document::SharedRaster;

namespace {

// The level id is 42 rather than 0 so that the reader below can tell whether it was given the
// level's id or merely its index.
Plan plan_of(std::uint32_t w, std::uint32_t h) {
  Plan p;
  p.levels.push_back({42, 1.0, {w, h}});
  return p;
}

// Source tiles of a drawing whose pixel (x, y) is `colour(x, y)`; solid tiles are shared.
TileReader reader(std::uint32_t w, std::uint32_t h, std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)> colour,
                  int* reads = nullptr) {
  // Captures by value, so the returned reader owns its copy of colour and works after this
  // function has returned. Only the counter behind reads has to outlive it.
  return [=](std::uint64_t, std::uint64_t level, std::uint32_t column,
             std::uint32_t row) -> std::expected<SharedRaster, CutoutFailure> {
    if (reads != nullptr) ++*reads;
    EXPECT_EQ(level, 42u);
    // Tiles in the last column and row shrink to what is left of the drawing: at width 1000,
    // column 1 is min(512, 1000 - 512) = 488 pixels wide. The subtraction is unsigned, so column
    // and row must lie inside the tile grid.
    const std::uint32_t tw = std::min(512U, w - column * 512), th = std::min(512U, h - row * 512);
    auto r = std::make_shared<Raster>(Raster{tw, th, {}});
    r->pixels.reserve(std::size_t{tw} * th * 3);
    for (std::uint32_t y = 0; y < th; ++y) {
      for (std::uint32_t x = 0; x < tw; ++x) {
        const auto c = colour(column * 512 + x, row * 512 + y);
        r->pixels.insert(r->pixels.end(), c.begin(), c.end());
      }
    }
    return SharedRaster(r);
  };
}

}  // namespace

TEST(Cutouts, ValidationMessages) {
  const Plan p = plan_of(10'000, 9'000);
  EXPECT_EQ(validate(Plan{}, {0, 0, 1, 1, 0, 1, 1}), "Drawing has no source level");
  const std::string outside =
      "rect must lie within the drawing's 10000 \u00D7 9000 source pixels with left < right and top < bottom";
  EXPECT_EQ(validate(p, {0, 0, 10'001, 10, 0, 1, 1}), outside);
  // Left equal to right is an empty rectangle and gets the same message as one that runs past the
  // edge.
  EXPECT_EQ(validate(p, {5, 0, 5, 10, 0, 1, 1}), outside);
  EXPECT_EQ(validate(p, {0, 0, 10'000, 10, 0, 100, 1}), std::nullopt);
  EXPECT_EQ(validate(p, {0, 0, 10, 10, 0, 0, 1}), "size must be 1..4096 on each side");
  EXPECT_EQ(validate(p, {0, 0, 8192, 8192, 0, 4097, 1}), "size must be 1..4096 on each side");
  // 8192 x 8192 is 67,108,864 pixels, exactly 64 Mi, so the area limit is inclusive, as is 4096
  // for the output side. One more column in the next case tips it over.
  EXPECT_EQ(validate(p, {0, 0, 8192, 8192, 0, 4096, 4096}), std::nullopt);
  EXPECT_EQ(validate(p, {0, 0, 8193, 8192, 0, 1, 1}), "rect covers more than 64 Mi source pixels; cut out a smaller area");
  // Magnification compares output with source size: one pixel may become 32 on a side, but not 33.
  EXPECT_EQ(validate(p, {0, 0, 1, 1, 0, 32, 32}), std::nullopt);
  EXPECT_EQ(validate(p, {0, 0, 1, 1, 0, 33, 33}), "size magnifies more than 32 times; cut out a larger area");
}

TEST(Cutouts, ShrinkAndEnlarge) {
  const auto checker = [](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t v = ((x + y) % 2) == 0 ? 0 : 200;
    return std::array<std::uint8_t, 3>{v, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
  };
  const Plan p = plan_of(1000, 700);
  // Four by two source pixels become two by one, so each output pixel averages a 2 x 2 block. The
  // rectangle spans columns 510 to 513 and therefore needs tiles 0 and 1, which meet at column
  // 512.
  auto shrunk = render_from(reader(1000, 700, checker), p, {510, 10, 514, 12, 0, 2, 1}, nullptr, {});
  ASSERT_TRUE(shrunk);
  ASSERT_EQ(shrunk->pixels.size(), 6u);
  EXPECT_EQ(shrunk->pixels[0], 100);  // two dark, two light
  EXPECT_EQ(shrunk->pixels[1], 254);  // columns 510 and 511 as bytes: 254 and 255, mean rounded down
  auto one = render_from(reader(1000, 700, checker), p, {3, 3, 4, 4, 0, 32, 32}, nullptr, {});
  ASSERT_TRUE(one);
  // Pixel (3, 3) has an even coordinate sum, so its red is 0. The step of 3 visits red bytes only.
  for (std::size_t i = 0; i < one->pixels.size(); i += 3) ASSERT_EQ(one->pixels[i], 0);

  int reads = 0;
  // The cancel check already answers true on its first call, so rendering has to stop before it
  // fetches a tile; the read counter proves that.
  auto stopped = render_from(reader(1000, 700, checker, &reads), p, {0, 0, 10, 10, 0, 5, 5}, nullptr,
                             [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, "cancelled");
  EXPECT_EQ(reads, 0);
  // A zero output width is a request validate refuses; render_from reports it as a failure with
  // this code instead of dividing by zero.
  auto refused = render_from(reader(1000, 700, checker), p, {0, 0, 10, 10, 0, 0, 5}, nullptr, {});
  EXPECT_EQ(refused.error().code, "source.unavailable");
}

TEST(Cutouts, LargeCutoutsSumWithoutOverflow) {
  // 8192 x 8192 white pixels into one: sums of 17 billion, beyond 32 bits.
  auto white = std::make_shared<Raster>(Raster{512, 512, std::vector<std::uint8_t>(512 * 512 * 3, 255)});
  const TileReader tiles = [&](std::uint64_t, std::uint64_t, std::uint32_t,
                               std::uint32_t) -> std::expected<SharedRaster, CutoutFailure> { return white; };
  // The drawing spans 16 x 16 tiles, and the same raster serves for each of them. A channel adds
  // up to 8192 * 8192 * 255 = 17,112,760,320, and dividing by the pixel count must give back
  // exactly 255.
  auto c = render_from(tiles, plan_of(8192, 8192), {0, 0, 8192, 8192, 0, 1, 1}, nullptr, {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pixels, (std::vector<std::uint8_t>{255, 255, 255}));
}

TEST(Cutouts, OverlayIsPlacedOverTheWholeDrawing) {
  Placement seen;
  Overlay overlay{2000, 1400, [&](std::span<std::uint8_t> rgb, std::uint32_t, std::uint32_t, const Placement& p) {
                    // Copied because the placement arrives by reference and is examined after
                    // rendering has finished.
                    seen = p;
                    rgb[0] = 7;
                    return std::optional<std::string>{};
                  }};
  const auto grey = [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 3>{50, 50, 50}; };
  auto c = render_from(reader(1000, 700, grey), plan_of(1000, 700), {100, 50, 300, 150, 0, 400, 200}, &overlay, {});
  ASSERT_TRUE(c);
  // The source is 50 everywhere, so a 7 here means the overlay painted after the source pixels
  // were written.
  EXPECT_EQ(c->pixels[0], 7);
  // The 200-pixel-wide rectangle fills 400 output pixels, a zoom of 2. The overlay has 2000 units
  // across the drawing's 1000 pixels, so one unit covers 1000 * 2 / 2000 = 1 output pixel. The
  // offsets are the rectangle's corner at that zoom: 100 * 2 and 50 * 2.
  EXPECT_FLOAT_EQ(seen.scale_x, 1000 * 2.0F / 2000);
  EXPECT_FLOAT_EQ(seen.offset_x, 200);
  EXPECT_FLOAT_EQ(seen.offset_y, 100);
  // Text returned by paint means failure: the cutout is dropped and the text becomes the error's
  // cause. An empty optional, as above, means success.
  overlay.paint = [](std::span<std::uint8_t>, std::uint32_t, std::uint32_t, const Placement&) {
    return std::optional<std::string>("Mark coordinates must be finite");
  };
  auto failed = render_from(reader(1000, 700, grey), plan_of(1000, 700), {0, 0, 10, 10, 0, 5, 5}, &overlay, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().cause, "Mark coordinates must be finite");
}

namespace {

// Serves a book from memory through the ReadAt interface, so the session test needs no file on
// disk.
class BookBytes final : public vornet::content::source::ReadAt {
 public:
  explicit BookBytes(std::vector<std::uint8_t> b) : b_(std::move(b)) {}
  [[nodiscard]] std::uint64_t length() const override { return b_.size(); }
  vornet::content::Status validate() override { return {}; }
  vornet::content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // Testing offset first keeps the subtraction from wrapping, and comparing with the remainder
    // avoids an overflowing offset + size. With 10 bytes, a read of 3 at offset 8 fails because
    // only 2 remain; an empty read at offset 10 succeeds.
    if (offset > b_.size() || out.size() > b_.size() - offset) {
      return std::unexpected(vornet::content::Error(vornet::content::ErrorKind::Io, "past the end"));
    }
    std::copy_n(b_.data() + offset, out.size(), out.data());
    return {};
  }

 private:
  std::vector<std::uint8_t> b_;
};

}  // namespace

TEST(Cutouts, ThroughTheSharedSession) {
  kit::book::Book book;
  kit::book::Sheet sheet;
  sheet.seed = 5;
  book.sheets.push_back(sheet);
  auto opened = vornet::content::ContentSession::open_with(std::make_unique<BookBytes>(kit::book::bxpk(book)), 1 << 24,
                                                           nullptr);
  ASSERT_TRUE(opened) << opened.error().display();
  std::uint64_t entry = 0;
  // Finds the sheet by its kind, since its position in the catalogue is not assumed. The last
  // match wins, and this book was given one sheet.
  for (std::size_t i = 0; i < opened->catalog().size(); ++i) {
    if (std::holds_alternative<vornet::document::entry::Sheet>(opened->catalog()[i].kind)) entry = i;
  }
  // The plan has to be fetched here, before the session is moved into the share below.
  auto plan = opened->plan(entry);
  ASSERT_TRUE(plan);
  auto session = std::make_shared<vornet::view::sheet::SessionShare>(std::move(*opened));
  const auto& level = (*plan)->levels.front();
  // 1:1 across the boundary of the first two source tiles.
  auto c = render(session, **plan, {500, 3, 520, 5, entry, 20, 2}, nullptr, {});
  ASSERT_TRUE(c);
  for (std::uint32_t x = 0; x < 20; ++x) {
    // Index 20 + x is the second output row, which shows source row 3 + 1 = 4. Columns 500 to 511
    // come from the first tile and 512 to 519 from the second.
    const auto want = kit::book::pixel(5, 1, level.id, 500 + x, 4);
    EXPECT_EQ(c->pixels[(20 + x) * 3], want[0]) << x;
  }
  // A bad entry number surfaces as an error from the content layer, carried in the content field.
  auto outside = render(session, **plan, {0, 0, 10, 10, 99, 5, 5}, nullptr, {});
  ASSERT_FALSE(outside);
  ASSERT_TRUE(outside.error().content);
  // Has to stay last: once the share is poisoned, render fails even for the valid entry.
  session->poison();
  auto poisoned = render(session, **plan, {0, 0, 10, 10, entry, 5, 5}, nullptr, {});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().code, "internal");
  EXPECT_EQ(poisoned.error().cause, "cutout session lock poisoned");
}
