#include "vornet-image/sheet_image.hpp"

#include <algorithm>
#include <cstring>

#include "astc_codec.hpp"
#include "block_encoders.hpp"
#include "vornet-base/blake3.hpp"
#include "vornet-image/ktx2.hpp"

namespace vornet::image {

namespace {

std::uint32_t round4(std::uint32_t v) { return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) + 3) / 4 * 4); }

float astc_quality(Speed speed) {
  switch (speed) {
    case Speed::UltraFast: return 0.0F;
    case Speed::VeryFast: return 5.0F;
    case Speed::Fast: return 10.0F;
    case Speed::Basic: return 60.0F;
    case Speed::Slow: return 98.0F;
    case Speed::VerySlow: return 100.0F;
  }
  return 10.0F;
}

std::optional<Format> format_of_vk(std::uint32_t vk) {
  for (Format f : {Format::Astc, Format::Etc2, Format::Bc7}) {
    if (vk_format(f) == vk) return f;
  }
  return std::nullopt;
}

ktx2::BlockModel model_of(Format f) {
  switch (f) {
    case Format::Astc: return ktx2::BlockModel::Astc4x4;
    case Format::Etc2: return ktx2::BlockModel::Etc2Rgba;
    case Format::Bc7: return ktx2::BlockModel::Bc7;
  }
  return ktx2::BlockModel::Bc7;
}

}  // namespace

const char* debug_name(Format format) {
  switch (format) {
    case Format::Astc: return "Astc";
    case Format::Etc2: return "Etc2";
    case Format::Bc7: return "Bc7";
  }
  return "Astc";
}

std::uint32_t vk_format(Format format) { return 158U - 6U * static_cast<std::uint32_t>(format); }

std::uint64_t format::bytes(std::uint32_t width, std::uint32_t height) {
  return ((static_cast<std::uint64_t>(width) + 3) / 4) * ((static_cast<std::uint64_t>(height) + 3) / 4) * 16;
}

std::uint64_t format::scratch(Format format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t area = static_cast<std::uint64_t>(round4(width)) * round4(height) * 64;
  return area + (format == Format::Astc ? 33'554'432ULL : 65'536ULL);
}

bool SheetImage::valid() const {
  return width >= 1 && width <= kMaxSheetSide && height >= 1 && height <= kMaxSheetSide &&
         aligned_width == round4(width) && aligned_height == round4(height) &&
         data.size() == format::bytes(width, height);
}

std::optional<std::vector<std::uint8_t>> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height, Format format, AlphaMode alpha,
                                                     Speed speed) {
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height ||
      rgba.size() != static_cast<std::uint64_t>(width) * height * 4) {
    return std::nullopt;
  }
  const bool opaque = alpha == AlphaMode::Opaque;
  if (format == Format::Astc) {
    auto blocks = astc_encode(rgba, width, height, astc_quality(speed), opaque);
    if (!blocks) return std::nullopt;
    return std::move(*blocks);
  }
  const std::uint32_t bw = (width + 3) / 4;
  const std::uint32_t bh = (height + 3) / 4;
  const int effort = static_cast<int>(speed);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bw) * bh * 16);
  std::uint8_t block[64];
  for (std::uint32_t by = 0; by < bh; ++by) {
    for (std::uint32_t bx = 0; bx < bw; ++bx) {
      for (std::uint32_t y = 0; y < 4; ++y) {
        const std::uint32_t sy = std::min(by * 4 + y, height - 1);
        for (std::uint32_t x = 0; x < 4; ++x) {
          const std::uint32_t sx = std::min(bx * 4 + x, width - 1);
          std::memcpy(block + (y * 4 + x) * 4, rgba.data() + (static_cast<std::size_t>(sy) * width + sx) * 4, 4);
        }
      }
      std::uint8_t* dst = out.data() + (static_cast<std::size_t>(by) * bw + bx) * 16;
      if (format == Format::Bc7) {
        encode_bc7_block(block, dst, effort, opaque);
      } else {
        encode_etc2_rgba_block(block, dst, effort, opaque);
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode(const Raster& raster, Format format) {
  const std::uint32_t w = raster.width;
  const std::uint32_t h = raster.height;
  if (w == 0 || h == 0) return std::nullopt;
  const std::uint32_t w4 = round4(w);
  const std::uint32_t h4 = round4(h);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w4) * h4 * 4);
  for (std::uint32_t j = 0; j < h4; ++j) {
    const std::uint64_t sy = std::min(j, h - 1);
    for (std::uint32_t i = 0; i < w4; ++i) {
      const std::uint64_t at = (sy * w + std::min(i, w - 1)) * 3;
      if (at + 3 > raster.pixels.size()) return std::nullopt;
      std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(j) * w4 + i) * 4;
      p[0] = raster.pixels[at];
      p[1] = raster.pixels[at + 1];
      p[2] = raster.pixels[at + 2];
      p[3] = 255;
    }
  }
  return encode_rgba(rgba, w4, h4, format, AlphaMode::Opaque, Speed::Fast);
}

Result<SheetImage> SheetImage::prepare(const Raster& raster, Format format) {
  if (raster.width < 1 || raster.width > kMaxSheetSide || raster.height < 1 || raster.height > kMaxSheetSide ||
      raster.pixels.size() != static_cast<std::size_t>(raster.width) * raster.height * 3) {
    return fail(ErrorKind::Malformed, "Invalid sheet encoding pixels");
  }
  auto blocks = encode(raster, format);
  if (!blocks || blocks->size() != format::bytes(raster.width, raster.height)) {
    return fail(ErrorKind::Unsupported, "Sheet compression failed; reopen the sheet to retry");
  }
  SheetImage image;
  image.data = std::move(*blocks);
  image.width = raster.width;
  image.height = raster.height;
  image.aligned_width = round4(raster.width);
  image.aligned_height = round4(raster.height);
  image.format = format;
  return image;
}

std::optional<std::vector<std::uint8_t>> SheetImage::to_ktx2() const {
  if (!valid()) return std::nullopt;
  const Blake3Digest digest = blake3(data);
  const ktx2::KeyValue sealed[] = {{kBlocksDigestKey, digest}};
  auto bytes = ktx2::write_blocks(vk_format(format), model_of(format), width, height, data, sealed);
  if (bytes.size() > kMaxKtx2Bytes) return std::nullopt;
  return bytes;
}

std::optional<SheetImage> SheetImage::from_ktx2(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxKtx2Bytes) return std::nullopt;
  auto parsed = ktx2::parse(bytes);
  if (!parsed) return std::nullopt;
  const ktx2::Header& h = parsed->header;
  auto format = format_of_vk(h.vk_format);
  if (!format) return std::nullopt;
  if (h.pixel_width < 1 || h.pixel_width > kMaxSheetSide || h.pixel_height < 1 || h.pixel_height > kMaxSheetSide ||
      h.pixel_depth > 1 || h.layer_count > 1 || h.face_count != 1 || h.level_count != 1 ||
      h.supercompression != 0 || parsed->levels.size() != 1) {
    return std::nullopt;
  }
  const ktx2::Level& level = parsed->levels[0];
  if (level.length != format::bytes(h.pixel_width, h.pixel_height)) return std::nullopt;
  const auto* start = bytes.data() + level.offset;
  // The blocks are the ones that were written: a file without their digest
  // (written before it was kept) or with blocks changed since is refused.
  const auto sealed = ktx2::value(bytes, *parsed, kBlocksDigestKey);
  if (!sealed || sealed->size() != sizeof(Blake3Digest)) return std::nullopt;
  const Blake3Digest digest = blake3(std::span(start, static_cast<std::size_t>(level.length)));
  if (!std::equal(digest.begin(), digest.end(), sealed->begin())) return std::nullopt;
  SheetImage image;
  image.data.assign(start, start + level.length);
  image.width = h.pixel_width;
  image.height = h.pixel_height;
  image.aligned_width = round4(h.pixel_width);
  image.aligned_height = round4(h.pixel_height);
  image.format = *format;
  if (!image.valid()) return std::nullopt;
  return image;
}

}  // namespace vornet::image
