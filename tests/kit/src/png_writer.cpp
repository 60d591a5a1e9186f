#include "kit/png_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace kit {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Rows of one (sub)image with a filter byte of 0 in front of each.
void append_rows(std::vector<std::uint8_t>& raw, const PngImage& img, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t dx, std::uint32_t dy) {
  const int ch = png_channels(img.color);
  for (std::uint32_t y = y0; y < img.height; y += dy) {
    if (x0 >= img.width) return;
    raw.push_back(0);
    unsigned acc = 0;
    int bits = 0;
    for (std::uint32_t x = x0; x < img.width; x += dx) {
      for (int c = 0; c < ch; ++c) {
        const std::uint16_t v = img.samples.at((static_cast<std::size_t>(y) * img.width + x) * ch + c);
        if (img.depth == 16) {
          raw.push_back(static_cast<std::uint8_t>(v >> 8));
          raw.push_back(static_cast<std::uint8_t>(v));
        } else if (img.depth == 8) {
          raw.push_back(static_cast<std::uint8_t>(v));
        } else {
          acc = (acc << img.depth) | (v & ((1U << img.depth) - 1));
          bits += img.depth;
          if (bits == 8) {
            raw.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            bits = 0;
          }
        }
      }
    }
    if (bits > 0) raw.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  }
}

}  // namespace

int png_channels(PngColorType color) {
  switch (color) {
    case kRgb: return 3;
    case kGrayAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
  }
}

std::vector<std::uint8_t> png_ihdr(std::uint32_t width, std::uint32_t height, int depth, int color, int interlace) {
  std::vector<std::uint8_t> d;
  put32(d, width);
  put32(d, height);
  d.push_back(static_cast<std::uint8_t>(depth));
  d.push_back(static_cast<std::uint8_t>(color));
  d.push_back(0);
  d.push_back(0);
  d.push_back(static_cast<std::uint8_t>(interlace));
  return d;
}

std::vector<PngChunk> png_chunks(const PngImage& img) {
  std::vector<std::uint8_t> raw;
  if (img.interlaced) {
    static constexpr std::uint32_t pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : pass) append_rows(raw, img, p[0], p[1], p[2], p[3]);
  } else {
    append_rows(raw, img, 0, 0, 1, 1);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  packed.resize(size);

  std::vector<PngChunk> chunks;
  chunks.push_back({"IHDR", png_ihdr(img.width, img.height, img.depth, img.color, img.interlaced ? 1 : 0)});
  if (img.animated) {
    std::vector<std::uint8_t> actl;
    put32(actl, 1);  // frames
    put32(actl, 0);  // plays
    chunks.push_back({"acTL", actl});
  }
  if (!img.palette.empty()) chunks.push_back({"PLTE", img.palette});
  if (!img.trns.empty()) chunks.push_back({"tRNS", img.trns});
  chunks.push_back({"IDAT", packed});
  chunks.push_back({"IEND", {}});
  return chunks;
}

std::vector<std::uint8_t> png_file(const std::vector<PngChunk>& chunks) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const PngChunk& c : chunks) {
    put32(out, static_cast<std::uint32_t>(c.data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    put32(out, static_cast<std::uint32_t>(crc) ^ (c.bad_crc ? 1U : 0U));
  }
  return out;
}

std::vector<std::uint16_t> png_samples(const std::vector<std::uint8_t>& bytes) {
  return std::vector<std::uint16_t>(bytes.begin(), bytes.end());
}

}  // namespace kit
