// Radiance HDR decoding: header and resolution rules with their messages, flat
// and run-length scanlines, and the halving of wide images.
#include <gtest/gtest.h>

#include <string>

#include "vornet-image/radiance.hpp"

namespace rad = vornet::image::radiance;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> hdr(const std::string& head, const std::vector<std::uint8_t>& data) {
  auto out = bytes_of(head);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::string standard(std::uint32_t w, std::uint32_t h) {
  return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
}

// One run-length scanline where every channel repeats one value.
void rle_row(std::vector<std::uint8_t>& out, std::uint32_t width, const std::uint8_t texel[4]) {
  out.insert(out.end(), {2, 2, static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 255)});
  for (int c = 0; c < 4; ++c) {
    std::uint32_t left = width;
    while (left > 0) {
      const std::uint32_t run = std::min<std::uint32_t>(left, 127);
      out.push_back(static_cast<std::uint8_t>(128 + run));
      out.push_back(texel[c]);
      left -= run;
    }
  }
}

std::string message(const std::vector<std::uint8_t>& b) {
  auto r = rad::decode(b);
  return r ? std::string("decoded") : r.error();
}

}  // namespace

TEST(Radiance, HeaderRules) {
  const std::vector<std::uint8_t> px(8, 0);
  EXPECT_EQ(message(hdr("#?RADIANCE and more\n\n-Y 1 +X 2\n", px)), "decoded");
  EXPECT_EQ(message(hdr("#?RGBE\r\nEXPOSURE=1.0\r\n\r\n-Y 1 +X 2\r\n", px)), "decoded");
  EXPECT_EQ(message(hdr("#?RADIANCE\n# no format line\n\n-Y 1 +X 2\n", px)), "decoded");
  EXPECT_EQ(message(hdr("#?RADIANC\n\n-Y 1 +X 2\n", px)), "not a Radiance HDR image");
  EXPECT_EQ(message(bytes_of("#?RADIANCE")), "HDR header is missing");
  EXPECT_EQ(message(bytes_of("#?RADIANCE\n")), "HDR header is not terminated");
  EXPECT_EQ(message(bytes_of("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n")), "HDR header is not terminated");
  EXPECT_EQ(message(hdr("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 2\n", px)), "HDR pixel format is not RGBE");
  EXPECT_EQ(message(bytes_of("#?RADIANCE\n\n-Y 1 +X 2")), "HDR resolution is missing");
  EXPECT_EQ(message(hdr("#?RADIANCE\n\n-Y 1 +X \xff\n", px)), "HDR resolution is not text");
}

TEST(Radiance, ResolutionLine) {
  auto ok = rad::decode(hdr("#?RADIANCE\n\n-Y +2  +X\t+3\n", std::vector<std::uint8_t>(24, 7)));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->width, 3U);
  EXPECT_EQ(ok->height, 2U);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+Y 512 +X 1024", "unsupported HDR orientation \"+Y 512 +X 1024\""},
      {"-Y 512 -X 1024", "unsupported HDR orientation \"-Y 512 -X 1024\""},
      {"-Y 512 +X", "unsupported HDR orientation \"-Y 512 +X\""},
      {"-Y 512 +X 1024 5", "unsupported HDR orientation \"-Y 512 +X 1024 5\""},
      {"-Y 0 +X 4", "unsupported HDR size \"-Y 0 +X 4\""},
      {"-Y 20000 +X 4", "unsupported HDR size \"-Y 20000 +X 4\""},
      {"-Y 4 +X 16385", "unsupported HDR size \"-Y 4 +X 16385\""},
      {"-Y 4 +X 2a", "unsupported HDR size \"-Y 4 +X 2a\""},
      {"-Y 4 +X +", "unsupported HDR size \"-Y 4 +X +\""},
      {"-Y 4 +X 99999999999", "unsupported HDR size \"-Y 4 +X 99999999999\""},
      {"-Y 8193 +X 8192", "HDR image 8192x8193 exceeds the texel budget"},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(message(bytes_of("#?RADIANCE\n\n" + line + "\n")), expected) << line;
  }
}

TEST(Radiance, FlatAndRunLengthRows) {
  // 1024 x 512 from run-length rows: row y holds the texel (y % 256, 1, 2, 130).
  std::vector<std::uint8_t> data;
  for (std::uint32_t y = 0; y < 512; ++y) {
    const std::uint8_t t[4] = {static_cast<std::uint8_t>(y % 256), 1, 2, 130};
    rle_row(data, 1024, t);
  }
  auto image = rad::decode(hdr(standard(1024, 512), data));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1024U);
  EXPECT_EQ(image->height, 512U);
  ASSERT_EQ(image->texels.size(), 1024U * 512 * 4);
  EXPECT_EQ(image->texels[(300 * 1024 + 1000) * 4], 300 % 256);
  EXPECT_EQ(image->texels[(300 * 1024 + 1000) * 4 + 3], 130);

  // Literal runs, and a run count of exactly 128 is a literal run.
  std::vector<std::uint8_t> row = {2, 2, 0, 128};
  for (int c = 0; c < 4; ++c) {
    row.push_back(128);
    for (int i = 0; i < 128; ++i) row.push_back(static_cast<std::uint8_t>(i + c));
  }
  auto literal = rad::decode(hdr(standard(128, 1), row));
  ASSERT_TRUE(literal) << literal.error();
  EXPECT_EQ(literal->texels[5 * 4 + 2], 7);

  // Seven texels wide: always flat, even when the bytes look like a run-length row.
  std::vector<std::uint8_t> flat = {2, 2, 0, 7};
  flat.resize(28, 9);
  auto narrow = rad::decode(hdr(standard(7, 1), flat));
  ASSERT_TRUE(narrow) << narrow.error();
  EXPECT_EQ(std::vector<std::uint8_t>(narrow->texels.begin(), narrow->texels.begin() + 4),
            (std::vector<std::uint8_t>{2, 2, 0, 7}));

  // Bytes after the last row are ignored; a 2 x 1 image comes back unchanged.
  std::vector<std::uint8_t> two = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99};
  auto small = rad::decode(hdr(standard(2, 1), two));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->texels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Radiance, DamagedRows) {
  const std::uint8_t t[4] = {1, 2, 3, 4};
  std::vector<std::uint8_t> over = {2, 2, 0, 8, 128 + 9, 5};  // a run of 9 in a row of 8
  EXPECT_EQ(message(hdr(standard(8, 1), over)), "HDR run exceeds its scanline");
  std::vector<std::uint8_t> literal_over = {2, 2, 0, 8, 9};
  EXPECT_EQ(message(hdr(standard(8, 1), literal_over)), "HDR run exceeds its scanline");
  std::vector<std::uint8_t> zero = {2, 2, 0, 8, 0};
  EXPECT_EQ(message(hdr(standard(8, 1), zero)), "HDR run exceeds its scanline");
  std::vector<std::uint8_t> cut;
  rle_row(cut, 8, t);
  cut.pop_back();
  EXPECT_EQ(message(hdr(standard(8, 1), cut)), "HDR scanline is truncated");
  std::vector<std::uint8_t> literal_cut = {2, 2, 0, 8, 8, 1, 2};
  EXPECT_EQ(message(hdr(standard(8, 1), literal_cut)), "HDR scanline is truncated");
  EXPECT_EQ(message(hdr(standard(3, 2), std::vector<std::uint8_t>(23, 1))), "HDR scanline is truncated");
}

TEST(Radiance, WideImagesAreHalved) {
  // 4096 x 3: the left half texel (128, 0, 0, 129) = 1.0039 red, the right (0, 128, 0, 129).
  std::vector<std::uint8_t> data;
  for (int y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4096; ++x) {
      if (x < 2048) {
        data.insert(data.end(), {128, 0, 0, 129});
      } else {
        data.insert(data.end(), {0, 128, 0, 129});
      }
    }
  }
  // Flat rows: widths from 8 up read flat when the row does not start with the marker.
  auto image = rad::decode(hdr(standard(4096, 3), data));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2048U);
  EXPECT_EQ(image->height, 1U);
  ASSERT_EQ(image->texels.size(), 2048U * 4);
  // Averages of equal texels keep their value; the odd last row was dropped.
  EXPECT_EQ(std::vector<std::uint8_t>(image->texels.begin(), image->texels.begin() + 4),
            (std::vector<std::uint8_t>{128, 0, 0, 129}));
  EXPECT_EQ(std::vector<std::uint8_t>(image->texels.end() - 4, image->texels.end()),
            (std::vector<std::uint8_t>{0, 128, 0, 129}));

  // 2049 wide is halved once, to 1024.
  std::vector<std::uint8_t> odd(2049U * 2 * 4, 0);
  auto halved = rad::decode(hdr(standard(2049, 2), odd));
  ASSERT_TRUE(halved) << halved.error();
  EXPECT_EQ(halved->width, 1024U);
  EXPECT_EQ(halved->height, 1U);
}

TEST(Radiance, TexelConversion) {
  const std::uint8_t t[4] = {128, 64, 32, 129};
  float rgb[3];
  rad::texel_to_linear(t, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 128.5F / 128.0F);
  std::uint8_t back[4];
  rad::linear_to_texel(rgb, back);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), std::vector<std::uint8_t>(t, t + 4));
  const std::uint8_t black[4] = {200, 200, 200, 0};
  rad::texel_to_linear(black, rgb);
  EXPECT_EQ(rgb[1], 0.0F);
  const float tiny[3] = {1e-33F, 0, 0};
  rad::linear_to_texel(tiny, back);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}
