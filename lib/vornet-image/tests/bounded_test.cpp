// Bounded PNG/JPEG decoding: accepted forms, refusals with their exact texts,
// limits checked before allocation, damaged files, and the fitting reduction.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "kit/jpeg_writer.hpp"
#include "kit/natural_image.hpp"
#include "kit/png_writer.hpp"
#include "vornet-image/bounded.hpp"

namespace vi = vornet::image;

namespace {

const std::string kSubset =
    "PNG needs noninterlaced 8-bit RGB/opaque RGBA or 1/2/4/8-bit indexed/grayscale; no transparency or animation";

kit::PngImage rgb_image(std::uint32_t w, std::uint32_t h) {
  kit::PngImage img;
  img.width = w;
  img.height = h;
  img.color = kit::kRgb;
  img.samples = kit::png_samples(kit::natural_rgb(w, h));
  return img;
}

kit::PngImage gray_image(std::uint32_t w, std::uint32_t h, int depth, kit::PngColorType color = kit::kGray) {
  kit::PngImage img;
  img.width = w;
  img.height = h;
  img.depth = depth;
  img.color = color;
  const int ch = kit::png_channels(color);
  for (std::uint32_t i = 0; i < w * h * static_cast<std::uint32_t>(ch); ++i) {
    img.samples.push_back(static_cast<std::uint16_t>((i * 7 + 3) % (1U << depth)));
  }
  return img;
}

void expect_error(const vi::Result<vi::Raster>& r, vi::ErrorKind kind, const std::string& message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, kind);
  EXPECT_EQ(r.error().message, message);
}

void expect_decoder_error(const vi::Result<vi::Raster>& r, vi::ErrorKind kind, const std::string& prefix) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, kind) << r.error().message;
  EXPECT_EQ(r.error().message.rfind(prefix, 0), 0U) << r.error().message;
  EXPECT_GT(r.error().message.size(), prefix.size());
}

}  // namespace

TEST(Bounded, AcceptedFormsDecodeToRgb) {
  // RGB passes through.
  auto rgb = rgb_image(7, 5);
  auto r = vi::bounded(kit::png_file(rgb), vi::kThumbnailLimits);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->width, 7U);
  EXPECT_EQ(r->height, 5U);
  EXPECT_EQ(r->pixels, kit::natural_rgb(7, 5));

  // Gray of every low depth scales to 0..255; indexed maps through the palette.
  for (int depth : {1, 2, 4, 8}) {
    SCOPED_TRACE(depth);
    auto gray = gray_image(9, 3, depth);
    auto g = vi::bounded(kit::png_file(gray), vi::kThumbnailLimits);
    ASSERT_TRUE(g) << g.error().message;
    ASSERT_EQ(g->pixels.size(), 9U * 3 * 3);
    const unsigned mask = (1U << depth) - 1;
    for (std::size_t i = 0; i < gray.samples.size(); ++i) {
      const auto v = static_cast<std::uint8_t>(gray.samples[i] * (255 / mask));
      ASSERT_EQ(g->pixels[i * 3], v);
      ASSERT_EQ(g->pixels[i * 3 + 2], v);
    }

    auto indexed = gray_image(9, 3, depth, kit::kIndexed);
    const unsigned entries = 1U << depth;
    for (unsigned e = 0; e < entries; ++e) {
      indexed.palette.insert(indexed.palette.end(), {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(255 - e),
                                                     static_cast<std::uint8_t>(e * 3)});
    }
    auto p = vi::bounded(kit::png_file(indexed), vi::kThumbnailLimits);
    ASSERT_TRUE(p) << p.error().message;
    for (std::size_t i = 0; i < indexed.samples.size(); ++i) {
      const unsigned e = indexed.samples[i];
      ASSERT_EQ(p->pixels[i * 3 + 1], static_cast<std::uint8_t>(255 - e));
      ASSERT_EQ(p->pixels[i * 3 + 2], static_cast<std::uint8_t>(e * 3));
    }
  }

  // Opaque RGBA drops its alpha.
  kit::PngImage rgba;
  rgba.width = 2;
  rgba.height = 1;
  rgba.color = kit::kRgba;
  rgba.samples = {10, 20, 30, 255, 40, 50, 60, 255};
  auto a = vi::bounded(kit::png_file(rgba), vi::kThumbnailLimits);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
}

TEST(Bounded, OneBitGrayIgnoresPaddingBits) {
  // Width 3: each row byte holds 3 samples and 5 padding bits, set here to ones.
  std::vector<std::uint8_t> raw = {0, 0b10111111, 0, 0b01011111};
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(size);
  ASSERT_EQ(compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  packed.resize(size);
  auto file = kit::png_file({{"IHDR", kit::png_ihdr(3, 2, 1, kit::kGray, 0)}, {"IDAT", packed}, {"IEND", {}}});
  auto r = vi::bounded(file, vi::kThumbnailLimits);
  ASSERT_TRUE(r) << r.error().message;
  const std::vector<std::uint8_t> expected = {255, 255, 255, 0, 0, 0, 255, 255, 255,
                                              0,   0,   0,   255, 255, 255, 0, 0, 0};
  EXPECT_EQ(r->pixels, expected);
}

TEST(Bounded, RefusedForms) {
  struct Case {
    const char* name;
    kit::PngImage image;
    std::string message;
  };
  auto interlaced = rgb_image(9, 9);
  interlaced.interlaced = true;
  auto trns = rgb_image(4, 4);
  trns.trns = {0, 1, 0, 2, 0, 3};
  auto animated = rgb_image(4, 4);
  animated.animated = true;
  auto rgb16 = gray_image(4, 4, 16, kit::kRgb);
  auto gray16 = gray_image(4, 4, 16);
  auto gray_alpha = gray_image(4, 4, 8, kit::kGrayAlpha);
  kit::PngImage translucent;
  translucent.width = 2;
  translucent.height = 1;
  translucent.color = kit::kRgba;
  translucent.samples = {1, 2, 3, 255, 4, 5, 6, 254};
  const std::vector<Case> cases = {
      {"interlaced", interlaced, kSubset},
      {"transparency chunk", trns, kSubset},
      {"animated", animated, kSubset},
      {"16-bit RGB", rgb16, kSubset},
      {"16-bit gray", gray16, kSubset},
      {"gray with alpha", gray_alpha, kSubset},
      {"alpha below 255", translucent, "PNG transparency is outside the opaque raster profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(vi::bounded(kit::png_file(c.image), vi::kThumbnailLimits), vi::ErrorKind::Unsupported, c.message);
  }
}

TEST(Bounded, PaletteProblems) {
  auto indexed = gray_image(4, 2, 2, kit::kIndexed);
  indexed.samples.assign(8, 1);
  indexed.samples[5] = 3;  // beyond a two-entry palette
  indexed.palette = {1, 2, 3, 4, 5, 6};
  expect_error(vi::bounded(kit::png_file(indexed), vi::kThumbnailLimits), vi::ErrorKind::Malformed,
               "PNG palette index out of range");

  indexed.palette.clear();  // an indexed image without PLTE: the decoder refuses it
  auto r = vi::bounded(kit::png_file(indexed), vi::kThumbnailLimits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vi::ErrorKind::Malformed);
}

TEST(Bounded, LimitsAreCheckedBeforeDecoding) {
  // Exactly the encoded limit is accepted; one byte more is refused.
  auto file = kit::png_file(rgb_image(16, 16));
  vi::Limits limits = vi::kThumbnailLimits;
  limits.encoded = file.size();
  EXPECT_TRUE(vi::bounded(file, limits));
  limits.encoded = file.size() - 1;
  expect_error(vi::bounded(file, limits), vi::ErrorKind::ResourceLimit, "PNG encoded input limit exceeded");

  // Header sizes are refused without the image data being needed: the IDAT here is empty.
  struct Dim {
    std::uint32_t w, h;
  };
  for (Dim d : {Dim{1025, 1}, Dim{1, 1025}, Dim{2'000'000'000, 2'000'000'000}}) {
    auto big = kit::png_file({{"IHDR", kit::png_ihdr(d.w, d.h, 8, kit::kRgb, 0)}, {"IDAT", {}}, {"IEND", {}}});
    expect_error(vi::bounded(big, vi::kThumbnailLimits), vi::ErrorKind::ResourceLimit,
                 "PNG dimensions/pixel limit exceeded");
  }
  auto edge = kit::png_file(gray_image(1024, 1024, 1));
  auto ok = vi::bounded(edge, vi::kThumbnailLimits);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->pixels.size(), 1024U * 1024 * 3);

  // Pixel count within limits but the stored buffer over the decoded limit.
  limits = vi::kThumbnailLimits;
  limits.decoded = 16 * 16 * 3 - 1;
  expect_error(vi::bounded(file, limits), vi::ErrorKind::ResourceLimit, "PNG decoded buffer limit exceeded");
  // Expansion of low-depth samples counts four bytes per pixel.
  limits.decoded = 16 * 16 * 4 - 1;
  expect_error(vi::bounded(kit::png_file(gray_image(16, 16, 8)), limits), vi::ErrorKind::ResourceLimit,
               "PNG sample expansion exceeds pixel-buffer limit");

  // The decoder's own memory cap.
  limits = vi::kThumbnailLimits;
  limits.decoder = 2048;
  expect_decoder_error(vi::bounded(file, limits), vi::ErrorKind::ResourceLimit, "PNG: ");
}

TEST(Bounded, DamagedFilesAreMalformed) {
  auto chunks = kit::png_chunks(rgb_image(16, 16));
  auto bad_idat = chunks;
  bad_idat[1].bad_crc = true;
  auto bad_ihdr = chunks;
  bad_ihdr[0].bad_crc = true;
  auto whole = kit::png_file(chunks);
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  std::vector<std::uint8_t> no_end(whole.begin(), whole.end() - 12);
  auto corrupt = whole;
  corrupt[8 + 25 + 8 + 4] ^= 0xff;  // first bytes of the zlib stream, CRC fixed below
  auto garbage_idat = chunks;
  garbage_idat[1].data.assign(40, 0x55);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"IDAT CRC", kit::png_file(bad_idat)},
      {"IHDR CRC", kit::png_file(bad_ihdr)},
      {"truncated in IDAT", cut},
      {"no IEND", no_end},
      {"not zlib", kit::png_file(garbage_idat)},
      {"not a PNG", std::vector<std::uint8_t>(100, 0x42)},
      {"empty", {}},
      {"bad depth", kit::png_file({{"IHDR", kit::png_ihdr(4, 4, 3, kit::kRgb, 0)}, {"IDAT", {}}, {"IEND", {}}})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    expect_decoder_error(vi::bounded(bytes, vi::kThumbnailLimits), vi::ErrorKind::Malformed, "PNG: ");
  }
}

TEST(Bounded, ExpandSamplesGuards) {
  std::vector<std::uint8_t> rows(4, 0);
  auto big = vi::expand_samples(rows, 1, 0x10000, 0x10001, 8, vi::PngColor::Gray, {}, UINT64_MAX);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "PNG sample count exceeds limit");
  auto wide = vi::expand_samples(rows, 2, 1, 2, 16, vi::PngColor::Gray, {}, 1000);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind, vi::ErrorKind::Unsupported);
  EXPECT_EQ(wide.error().message, "16-bit PNG samples are unsupported");
  auto over = vi::expand_samples(rows, 1, 2, 2, 8, vi::PngColor::Gray, {}, 15);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "PNG sample expansion exceeds pixel-buffer limit");
}

TEST(Thumbnail, JpegDecodesWithinLimits) {
  auto rgb = kit::natural_rgb(1024, 1024);
  auto jpeg = kit::jpeg_of(rgb, 1024, 1024, 85);
  auto r = vi::decode_thumbnail(jpeg);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels.size(), 3'145'728U);
  EXPECT_EQ(r->width, 1024U);

  auto wide = kit::jpeg_of(kit::natural_rgb(1025, 10), 1025, 10, 90);
  expect_decoder_error(vi::decode_thumbnail(wide), vi::ErrorKind::Malformed, "JPEG: ");

  std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
  expect_decoder_error(vi::decode_thumbnail(cut), vi::ErrorKind::Malformed, "JPEG: ");
  std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34};
  expect_decoder_error(vi::decode_thumbnail(junk), vi::ErrorKind::Malformed, "JPEG: ");

  std::vector<std::uint8_t> huge(4'194'305, 0);
  huge[0] = 0xFF;
  huge[1] = 0xD8;
  huge[2] = 0xFF;
  expect_error(vi::decode_thumbnail(huge), vi::ErrorKind::ResourceLimit, "JPEG encoded input limit exceeded");

  // Without the JPEG signature the bytes are read as PNG under the thumbnail limits.
  auto png = kit::png_file(rgb_image(3, 3));
  auto p = vi::decode_thumbnail(png);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->width, 3U);
}

TEST(FitWithin, ReducesKeepingAspect) {
  auto make = [](std::uint32_t w, std::uint32_t h) {
    vi::Raster r;
    r.width = w;
    r.height = h;
    r.pixels.assign(static_cast<std::size_t>(w) * h * 3, 100);
    return r;
  };
  struct Case {
    std::uint32_t w, h, W, H, ew, eh;
  };
  for (Case c : {Case{400, 100, 100, 100, 100, 25}, Case{100, 400, 100, 100, 25, 100}, Case{3, 1000, 10, 10, 1, 10},
                 Case{50, 50, 100, 100, 50, 50}, Case{10, 10, 0, 0, 1, 1}}) {
    auto out = vi::fit_within(make(c.w, c.h), c.W, c.H);
    EXPECT_EQ(out.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.eh) << c.w << "x" << c.h;
    EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(c.ew) * c.eh * 3);
  }
  vi::Raster two{{0, 0, 0, 255, 255, 255}, 2, 1};
  EXPECT_EQ(vi::fit_within(two, 1, 1).pixels, (std::vector<std::uint8_t>{128, 128, 128}));
  vi::Raster wrong{{1, 2}, 5, 5};  // pixel length disagrees: returned unchanged
  EXPECT_EQ(vi::fit_within(wrong, 1, 1), wrong);
}
