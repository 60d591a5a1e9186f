// BC1 and BC3 blocks, and the whole-image block walker shared by every format.
#include <algorithm>
#include <cstring>

#include "astc_codec.hpp"
#include "vornet-image/blocks.hpp"

namespace vornet::image {

namespace {

std::uint16_t u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void rgb565(std::uint16_t c, int out[3]) {
  const int r = (c >> 11) & 31;
  const int g = (c >> 5) & 63;
  const int b = c & 31;
  out[0] = (r << 3) | (r >> 2);
  out[1] = (g << 2) | (g >> 4);
  out[2] = (b << 3) | (b >> 2);
}

// The colour half of BC1/BC3; `four_colour` forces the four-colour palette.
void decode_colour(const std::uint8_t* block, std::uint8_t* rgba, bool four_colour) {
  const std::uint16_t c0 = u16le(block);
  const std::uint16_t c1 = u16le(block + 2);
  int p[4][4];
  rgb565(c0, p[0]);
  rgb565(c1, p[1]);
  p[0][3] = p[1][3] = p[2][3] = p[3][3] = 255;
  if (four_colour || c0 > c1) {
    for (int c = 0; c < 3; ++c) {
      p[2][c] = (2 * p[0][c] + p[1][c] + 1) / 3;
      p[3][c] = (p[0][c] + 2 * p[1][c] + 1) / 3;
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      p[2][c] = (p[0][c] + p[1][c] + 1) / 2;
      p[3][c] = 0;
    }
    p[3][3] = 0;
  }
  std::uint32_t indices = static_cast<std::uint32_t>(block[4]) | (static_cast<std::uint32_t>(block[5]) << 8) |
                          (static_cast<std::uint32_t>(block[6]) << 16) | (static_cast<std::uint32_t>(block[7]) << 24);
  for (int i = 0; i < 16; ++i, indices >>= 2) {
    const int* c = p[indices & 3];
    for (int k = 0; k < 4; ++k) rgba[i * 4 + k] = static_cast<std::uint8_t>(c[k]);
  }
}

}  // namespace

std::size_t block_bytes(BlockFormat format) {
  switch (format) {
    case BlockFormat::Bc1:
    case BlockFormat::Etc1:
    case BlockFormat::Etc2Rgb:
      return 8;
    default:
      return 16;
  }
}

void decode_bc1(const std::uint8_t* block, std::uint8_t* rgba) { decode_colour(block, rgba, false); }

void decode_bc3(const std::uint8_t* block, std::uint8_t* rgba) {
  decode_colour(block + 8, rgba, true);
  const int a0 = block[0];
  const int a1 = block[1];
  int a[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i, bits >>= 3) rgba[i * 4 + 3] = static_cast<std::uint8_t>(a[bits & 7]);
}

Result<std::vector<std::uint8_t>> decode_blocks(BlockFormat format, std::span<const std::uint8_t> data,
                                                std::uint32_t width, std::uint32_t height, bool srgb) {
  if (width == 0 || height == 0) return fail(ErrorKind::Malformed, "Block image has no pixels");
  const std::uint64_t bw = (static_cast<std::uint64_t>(width) + 3) / 4;
  const std::uint64_t bh = (static_cast<std::uint64_t>(height) + 3) / 4;
  const std::size_t unit = block_bytes(format);
  if (data.size() / unit < bw * bh || bw * bh * unit != data.size()) {
    return fail(ErrorKind::Malformed, "Block data length differs from the image size");
  }
  if (format == BlockFormat::Astc4x4) return astc_decode(data, width, height, srgb);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t pixels[64];
  for (std::uint64_t by = 0; by < bh; ++by) {
    for (std::uint64_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* block = data.data() + (by * bw + bx) * unit;
      switch (format) {
        case BlockFormat::Bc1: decode_bc1(block, pixels); break;
        case BlockFormat::Bc3: decode_bc3(block, pixels); break;
        case BlockFormat::Bc7: decode_bc7(block, pixels); break;
        case BlockFormat::Etc1: decode_etc1(block, pixels); break;
        case BlockFormat::Etc2Rgb: decode_etc2_rgb(block, pixels); break;
        case BlockFormat::Etc2Rgba: decode_etc2_rgba(block, pixels); break;
        case BlockFormat::Astc4x4: break;
      }
      const std::uint64_t x0 = bx * 4;
      const std::uint64_t y0 = by * 4;
      const std::size_t cols = static_cast<std::size_t>(std::min<std::uint64_t>(4, width - x0));
      for (std::uint64_t y = y0; y < std::min<std::uint64_t>(y0 + 4, height); ++y) {
        std::memcpy(out.data() + (y * width + x0) * 4, pixels + (y - y0) * 16, cols * 4);
      }
    }
  }
  return out;
}

}  // namespace vornet::image
