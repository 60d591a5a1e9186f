// Tile images as plain RGBA for rasterizers that sample block compression
// slowly: made from reduced pixels, or decoded from blocks. The sheet encoder writes BC7 tiles almost only in two
// modes (5 for uniform blocks, 6 for the rest); those two are decoded here
// from whole 64-bit words, several times faster than the general bit-by-bit
// decoder, which still handles every other mode and format.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "vornet-image/blocks.hpp"
#include "vornet-sheets/images.hpp"

namespace vornet::render::sheets {

namespace {

// The 128 bits of a block, read from the lowest bit up.
class TilePixelsBits {
 public:
  explicit TilePixelsBits(const std::uint8_t* block) {
    std::memcpy(&lo_, block, 8);
    std::memcpy(&hi_, block + 8, 8);
  }
  // 1 to 8 bits.
  unsigned take(int count) {
    const auto value = static_cast<unsigned>(lo_ & ((1u << count) - 1u));
    lo_ = (lo_ >> count) | (hi_ << (64 - count));
    hi_ >>= count;
    return value;
  }

 private:
  std::uint64_t lo_ = 0, hi_ = 0;
};

constexpr std::array<std::uint8_t, 4> kTilePixelsWeights2 = {0, 21, 43, 64};
constexpr std::array<std::uint8_t, 16> kTilePixelsWeights4 = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

int tile_pixels_mix(int e0, int e1, int weight) { return ((64 - weight) * e0 + weight * e1 + 32) >> 6; }

// Mode 6: one subset, 7-bit RGBA endpoints with a p-bit each, 4-bit indices.
void tile_pixels_mode6(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  TilePixelsBits bits(block);
  bits.take(7);
  int ep[2][4];
  for (int c = 0; c < 4; ++c) {
    ep[0][c] = static_cast<int>(bits.take(7));
    ep[1][c] = static_cast<int>(bits.take(7));
  }
  const int p0 = static_cast<int>(bits.take(1)), p1 = static_cast<int>(bits.take(1));
  for (int c = 0; c < 4; ++c) {
    ep[0][c] = (ep[0][c] << 1) | p0;
    ep[1][c] = (ep[1][c] << 1) | p1;
  }
  // Every possible colour of the block, then one lookup a pixel.
  std::uint8_t palette[16][4];
  for (int k = 0; k < 16; ++k)
    for (int c = 0; c < 4; ++c)
      palette[k][c] = static_cast<std::uint8_t>(tile_pixels_mix(ep[0][c], ep[1][c], kTilePixelsWeights4[k]));
  for (int i = 0; i < 16; ++i) {
    const unsigned index = bits.take(i == 0 ? 3 : 4);
    std::memcpy(out + (i / 4) * stride + (i % 4) * 4, palette[index], 4);
  }
}

// Mode 5: one subset, 7-bit colour and 8-bit alpha endpoints, separate 2-bit
// colour and alpha indices, and a rotation that swaps alpha with a channel.
void tile_pixels_mode5(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  TilePixelsBits bits(block);
  bits.take(6);
  const unsigned rotation = bits.take(2);
  int ep[2][4];
  for (int c = 0; c < 3; ++c) {
    for (int e = 0; e < 2; ++e) {
      const int v = static_cast<int>(bits.take(7)) << 1;
      ep[e][c] = v | (v >> 7);
    }
  }
  ep[0][3] = static_cast<int>(bits.take(8));
  ep[1][3] = static_cast<int>(bits.take(8));
  unsigned colour[16], alpha[16];
  for (int i = 0; i < 16; ++i) colour[i] = bits.take(i == 0 ? 1 : 2);
  for (int i = 0; i < 16; ++i) alpha[i] = bits.take(i == 0 ? 1 : 2);
  for (int i = 0; i < 16; ++i) {
    std::uint8_t px[4];
    for (int c = 0; c < 3; ++c)
      px[c] = static_cast<std::uint8_t>(tile_pixels_mix(ep[0][c], ep[1][c], kTilePixelsWeights2[colour[i]]));
    px[3] = static_cast<std::uint8_t>(tile_pixels_mix(ep[0][3], ep[1][3], kTilePixelsWeights2[alpha[i]]));
    if (rotation != 0) std::swap(px[3], px[rotation - 1]);
    std::memcpy(out + (i / 4) * stride + (i % 4) * 4, px, 4);
  }
}

void tile_pixels_other(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  std::uint8_t px[64];
  image::decode_bc7(block, px);
  for (int y = 0; y < 4; ++y) std::memcpy(out + y * stride, px + y * 16, 16);
}

std::vector<std::uint8_t> tile_pixels_bc7(const image::SheetImage& image) {
  const std::uint32_t bw = image.aligned_width / 4, bh = image.aligned_height / 4;
  const std::size_t stride = std::size_t(image.aligned_width) * 4;
  // Every block writes its 4 x 4 pixels.
  std::vector<std::uint8_t> out = pixel_buffers::take(stride * image.aligned_height);
  const std::uint8_t* block = image.data.data();
  for (std::uint32_t by = 0; by < bh; ++by) {
    std::uint8_t* row = out.data() + std::size_t(by) * 4 * stride;
    for (std::uint32_t bx = 0; bx < bw;) {
      std::uint8_t* at = row + std::size_t(bx) * 16;
      if ((block[0] & 0x7f) == 0x40) tile_pixels_mode6(block, at, stride);
      else if ((block[0] & 0x3f) == 0x20) tile_pixels_mode5(block, at, stride);
      else tile_pixels_other(block, at, stride);
      // Paper is mostly one colour: a run of identical blocks along the row
      // repeats the decoded one, four pixel rows at a time.
      std::uint32_t run = 1;
      while (bx + run < bw && std::memcmp(block + 16 * run, block, 16) == 0) ++run;
      for (int y = 0; y < 4; ++y) {
        std::uint8_t* line = at + y * stride;
        for (std::uint32_t k = 1; k < run; ++k) std::memcpy(line + 16 * k, line, 16);
      }
      bx += run;
      block += 16 * run;
    }
  }
  return out;
}

image::BlockFormat tile_pixels_block_format(image::Format format) {
  switch (format) {
    case image::Format::Astc: return image::BlockFormat::Astc4x4;
    case image::Format::Etc2: return image::BlockFormat::Etc2Rgba;
    case image::Format::Bc7: return image::BlockFormat::Bc7;
  }
  return image::BlockFormat::Bc7;
}

struct KeptBuffers {
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> buffers;
};

KeptBuffers& kept_buffers() {
  static KeptBuffers kept;
  return kept;
}

}  // namespace

namespace pixel_buffers {

std::vector<std::uint8_t> take(std::size_t bytes) {
  std::vector<std::uint8_t> out;
  {
    KeptBuffers& k = kept_buffers();
    std::lock_guard lock(k.mutex);
    auto it = std::find_if(k.buffers.begin(), k.buffers.end(),
                           [&](const std::vector<std::uint8_t>& b) { return b.capacity() >= bytes; });
    if (it != k.buffers.end()) {
      out = std::move(*it);
      *it = std::move(k.buffers.back());
      k.buffers.pop_back();
    }
  }
  out.resize(bytes);
  return out;
}

void give(std::vector<std::uint8_t> buffer) {
  if (buffer.capacity() == 0) return;
  KeptBuffers& k = kept_buffers();
  std::lock_guard lock(k.mutex);
  if (k.buffers.size() < kKeptPixelBuffers) k.buffers.push_back(std::move(buffer));
}

void clear() {
  std::vector<std::vector<std::uint8_t>> gone;
  KeptBuffers& k = kept_buffers();
  std::lock_guard lock(k.mutex);
  gone.swap(k.buffers);
}

std::size_t kept() {
  KeptBuffers& k = kept_buffers();
  std::lock_guard lock(k.mutex);
  return k.buffers.size();
}

}  // namespace pixel_buffers

std::optional<TileImage> TileImage::from_reduced(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                 std::uint32_t height, image::Format format) {
  if (width < 1 || width > image::kMaxSheetSide || height < 1 || height > image::kMaxSheetSide ||
      rgb.size() != std::size_t(width) * height * 3)
    return std::nullopt;
  TileImage tile;
  tile.image.width = width;
  tile.image.height = height;
  tile.image.aligned_width = (width + 3) / 4 * 4;
  tile.image.aligned_height = (height + 3) / 4 * 4;
  tile.image.format = format;
  const std::size_t stride = std::size_t(tile.image.aligned_width) * 4;
  // Every pixel is written below, the padding too.
  tile.pixels = pixel_buffers::take(stride * tile.image.aligned_height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* from = rgb.data() + std::size_t(y) * width * 3;
    std::uint8_t* to = tile.pixels.data() + std::size_t(y) * stride;
    for (std::uint32_t x = 0; x < width; ++x, from += 3, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      to[3] = 255;
    }
    for (std::uint32_t x = width; x < tile.image.aligned_width; ++x, to += 4) std::memcpy(to, to - 4, 4);
  }
  for (std::uint32_t y = height; y < tile.image.aligned_height; ++y)
    std::memcpy(tile.pixels.data() + std::size_t(y) * stride, tile.pixels.data() + std::size_t(y - 1) * stride, stride);
  return tile;
}

bool TileImage::valid() const {
  if (!image.data.empty() || !decoded()) return image.valid() && (pixels.empty() || decoded());
  return image.width >= 1 && image.width <= image::kMaxSheetSide && image.height >= 1 &&
         image.height <= image::kMaxSheetSide && image.aligned_width == (image.width + 3) / 4 * 4 &&
         image.aligned_height == (image.height + 3) / 4 * 4;
}

std::optional<std::vector<std::uint8_t>> upload_pixels(const image::SheetImage& image) {
  if (!image.valid()) return std::nullopt;
  if (image.format == image::Format::Bc7) return tile_pixels_bc7(image);
  auto rgba =
      image::decode_blocks(tile_pixels_block_format(image.format), image.data, image.aligned_width, image.aligned_height);
  if (!rgba) return std::nullopt;
  return std::move(*rgba);
}

}  // namespace vornet::render::sheets
