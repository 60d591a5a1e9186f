// Seeded mutations and truncations of valid files: every decoder must answer
// with a value or its error, never read outside its input (the sanitizer build
// runs this), and never hang. Deterministic and quick.
#include <gtest/gtest.h>

#include <random>

#include "kit/jpeg_writer.hpp"
#include "kit/natural_image.hpp"
#include "kit/png_writer.hpp"
#include "vornet-image/bounded.hpp"
#include "vornet-image/radiance.hpp"
#include "vornet-image/sheet_image.hpp"

namespace vi = vornet::image;

namespace {

template <class Decode>
void mutate_and_decode(const std::vector<std::uint8_t>& good, Decode decode, int rounds, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t cut = 0; cut < good.size(); cut += std::max<std::size_t>(1, good.size() / 64)) {
    decode(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
  for (int r = 0; r < rounds; ++r) {
    auto bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(1U << (rng() % 8)); break;
        default: bytes[at] = (rng() % 2) != 0 ? 0xFF : 0x00; break;
      }
    }
    decode(bytes);
  }
}

}  // namespace

TEST(Mutation, PngAndJpegDecoders) {
  kit::PngImage img;
  img.width = 13;
  img.height = 7;
  img.depth = 4;
  img.color = kit::kIndexed;
  for (int i = 0; i < 13 * 7; ++i) img.samples.push_back(static_cast<std::uint16_t>(i % 16));
  for (int e = 0; e < 16; ++e) img.palette.insert(img.palette.end(), {static_cast<std::uint8_t>(e * 16), 3, 4});
  int decoded = 0;
  auto png = [&decoded](const std::vector<std::uint8_t>& b) {
    auto r = vi::bounded(b, vi::kThumbnailLimits);
    if (r) {
      ++decoded;
      ASSERT_EQ(r->pixels.size(), static_cast<std::size_t>(r->width) * r->height * 3);
    }
  };
  ASSERT_TRUE(vi::bounded(kit::png_file(img), vi::kThumbnailLimits));
  mutate_and_decode(kit::png_file(img), png, 300, 1);
  mutate_and_decode(vi::encode_png(kit::natural_rgb(9, 9), 9, 9, 3).value(), png, 300, 2);
  // Payload edits with valid CRCs reach the header checks, the inflater and the
  // sample expansion instead of stopping at the checksum.
  std::mt19937 rng(7);
  const auto chunks = kit::png_chunks(img);
  for (int r = 0; r < 400; ++r) {
    auto edited = chunks;
    auto& chunk = edited[rng() % edited.size()];
    if (chunk.data.empty()) continue;
    chunk.data[rng() % chunk.data.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0) chunk.data.resize(rng() % chunk.data.size());
    png(kit::png_file(edited));
  }
  EXPECT_GT(decoded, 0);

  auto jpeg = [](const std::vector<std::uint8_t>& b) {
    auto r = vi::decode_thumbnail(b);
    if (r) {
      ASSERT_EQ(r->pixels.size(), static_cast<std::size_t>(r->width) * r->height * 3);
    }
  };
  mutate_and_decode(kit::jpeg_of(kit::natural_rgb(24, 16), 24, 16, 90), jpeg, 300, 3);
}

TEST(Mutation, Ktx2AndRadiance) {
  auto image = vi::SheetImage::prepare(vi::Raster{kit::natural_rgb(9, 6), 9, 6}, vi::Format::Etc2);
  ASSERT_TRUE(image);
  mutate_and_decode(*image->to_ktx2(), [](const std::vector<std::uint8_t>& b) {
    auto r = vi::SheetImage::from_ktx2(b);
    if (r) {
      ASSERT_TRUE(r->valid());
    }
  }, 500, 4);

  std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 9\n";
  std::vector<std::uint8_t> hdr(head.begin(), head.end());
  for (int y = 0; y < 3; ++y) {
    hdr.insert(hdr.end(), {2, 2, 0, 9});
    for (int c = 0; c < 4; ++c) hdr.insert(hdr.end(), {3, 10, 20, 30, 128 + 6, static_cast<std::uint8_t>(c + y)});
  }
  ASSERT_TRUE(vi::radiance::decode(hdr));
  mutate_and_decode(hdr, [](const std::vector<std::uint8_t>& b) {
    auto r = vi::radiance::decode(b);
    if (r) {
      ASSERT_EQ(r->texels.size(), static_cast<std::size_t>(r->width) * r->height * 4);
    }
  }, 500, 5);
}
