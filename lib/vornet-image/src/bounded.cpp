#include "vornet-image/bounded.hpp"

#include <algorithm>
#include <new>

#include "vornet-image/jpeg.hpp"

namespace vornet::image {

namespace {

constexpr const char* kSubset =
    "PNG needs noninterlaced 8-bit RGB/opaque RGBA or 1/2/4/8-bit indexed/grayscale; no transparency or animation";

Error png_failure(const DecoderFailure& f) {
  return Error{f.limit ? ErrorKind::ResourceLimit : ErrorKind::Malformed, "PNG: " + f.text};
}

bool accepted_form(const PngHeader& h) {
  if (h.interlaced || h.transparency || h.animated) return false;
  switch (h.color) {
    case PngColor::Gray:
    case PngColor::Indexed:
      return h.bit_depth == 1 || h.bit_depth == 2 || h.bit_depth == 4 || h.bit_depth == 8;
    case PngColor::Rgb:
    case PngColor::Rgba:
      return h.bit_depth == 8;
    case PngColor::GrayAlpha:
      return false;
  }
  return false;
}

int samples_per_pixel(PngColor c) {
  switch (c) {
    case PngColor::Rgb: return 3;
    case PngColor::Rgba: return 4;
    case PngColor::GrayAlpha: return 2;
    default: return 1;
  }
}

}  // namespace

Result<Raster> bounded(std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (bytes.size() > limits.encoded) return fail(ErrorKind::ResourceLimit, "PNG encoded input limit exceeded");
  auto opened = PngReader::open(bytes, limits.decoder, PngOutput::AsStored);
  if (!opened) return std::unexpected(png_failure(opened.error()));
  PngReader& reader = **opened;
  const PngHeader& h = reader.header();

  const std::uint64_t area = static_cast<std::uint64_t>(h.width) * h.height;
  if (h.width > limits.side || h.height > limits.side || area > 0xffffffffULL || area > limits.pixels) {
    return fail(ErrorKind::ResourceLimit, "PNG dimensions/pixel limit exceeded");
  }
  if (!accepted_form(h)) return fail(ErrorKind::Unsupported, kSubset);
  if (h.color == PngColor::Indexed &&
      (h.palette.size() < 3 || h.palette.size() > 768 || h.palette.size() % 3 != 0)) {
    return fail(ErrorKind::Malformed, "invalid PNG palette");
  }

  // The stored row length; the decoder's figure must agree since nothing is transformed.
  const std::uint64_t bits = static_cast<std::uint64_t>(samples_per_pixel(h.color)) * h.bit_depth;
  const std::uint64_t row = (static_cast<std::uint64_t>(h.width) * bits + 7) / 8;
  const std::uint64_t total = row * h.height;  // at most 2^32 x 4 x 8 / 8: cannot overflow
  if (total > limits.decoded) return fail(ErrorKind::ResourceLimit, "PNG decoded buffer limit exceeded");
  if (row != h.row_bytes) return fail(ErrorKind::Malformed, "PNG: unexpected row length");

  std::vector<std::uint8_t> decoded;
  try {
    decoded.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc& e) {
    return fail(ErrorKind::ResourceLimit, std::string("Cannot allocate PNG pixels: ") + e.what());
  }
  if (auto done = reader.read(decoded); !done) return std::unexpected(png_failure(done.error()));

  Raster out;
  out.width = h.width;
  out.height = h.height;
  switch (h.color) {
    case PngColor::Gray:
    case PngColor::Indexed: {
      auto rgb = expand_samples(decoded, static_cast<std::size_t>(row), h.width, h.height, h.bit_depth, h.color,
                                h.palette, limits.decoded);
      if (!rgb) return std::unexpected(rgb.error());
      out.pixels = std::move(*rgb);
      break;
    }
    case PngColor::Rgb:
      out.pixels = std::move(decoded);
      break;
    case PngColor::Rgba: {
      for (std::size_t i = 3; i < decoded.size(); i += 4) {
        if (decoded[i] != 255) {
          return fail(ErrorKind::Unsupported, "PNG transparency is outside the opaque raster profile");
        }
      }
      std::size_t o = 0;
      for (std::size_t i = 0; i < decoded.size(); i += 4) {
        decoded[o++] = decoded[i];
        decoded[o++] = decoded[i + 1];
        decoded[o++] = decoded[i + 2];
      }
      decoded.resize(o);
      out.pixels = std::move(decoded);
      break;
    }
    case PngColor::GrayAlpha:
      return fail(ErrorKind::Unsupported, kSubset);
  }
  return out;
}

Result<std::vector<std::uint8_t>> expand_samples(std::span<const std::uint8_t> rows, std::size_t row_bytes,
                                                 std::uint32_t width, std::uint32_t height, int bit_depth,
                                                 PngColor color, std::span<const std::uint8_t> palette,
                                                 std::uint64_t decoded_limit) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > 0xffffffffULL) return fail(ErrorKind::ResourceLimit, "PNG sample count exceeds limit");
  if (pixels * 4 > decoded_limit) {
    return fail(ErrorKind::ResourceLimit, "PNG sample expansion exceeds pixel-buffer limit");
  }
  if (bit_depth == 16) return fail(ErrorKind::Unsupported, "16-bit PNG samples are unsupported");
  if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8) {
    return fail(ErrorKind::Unsupported, "PNG sample depth is unsupported");
  }
  const unsigned mask = 255U >> (8 - bit_depth);
  std::vector<std::uint8_t> out;
  try {
    out.reserve(static_cast<std::size_t>(pixels) * 3);
  } catch (const std::bad_alloc& e) {
    return fail(ErrorKind::ResourceLimit, std::string("Cannot allocate RGB pixels: ") + e.what());
  }
  const std::uint64_t needed_bits = static_cast<std::uint64_t>(width) * static_cast<unsigned>(bit_depth);
  if (row_bytes * 8 < needed_bits) return fail(ErrorKind::Malformed, "PNG row is shorter than its width");
  std::size_t y = 0;
  for (std::size_t start = 0; y < height && row_bytes > 0 && start + row_bytes <= rows.size(); start += row_bytes, ++y) {
    const std::uint8_t* r = rows.data() + start;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t bit = static_cast<std::uint64_t>(x) * static_cast<unsigned>(bit_depth);
      const unsigned shift = 8 - static_cast<unsigned>(bit_depth) - static_cast<unsigned>(bit % 8);
      const unsigned sample = (r[bit / 8] >> shift) & mask;
      if (color == PngColor::Indexed) {
        const std::size_t at = static_cast<std::size_t>(sample) * 3;
        if (at + 3 > palette.size()) return fail(ErrorKind::Malformed, "PNG palette index out of range");
        out.insert(out.end(), palette.begin() + static_cast<std::ptrdiff_t>(at),
                   palette.begin() + static_cast<std::ptrdiff_t>(at + 3));
      } else {
        const auto v = static_cast<std::uint8_t>(sample * (255U / mask));
        out.insert(out.end(), {v, v, v});
      }
    }
  }
  if (y != height) return fail(ErrorKind::Malformed, "PNG rows are missing");
  return out;
}

Result<Raster> decode_thumbnail(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
    return bounded(bytes, kThumbnailLimits);
  }
  if (bytes.size() > kJpegThumbnailEncoded) return fail(ErrorKind::ResourceLimit, "JPEG encoded input limit exceeded");
  auto opened = JpegReader::open(bytes, kJpegThumbnailSide, kJpegThumbnailSide, 3);
  if (!opened) return fail(ErrorKind::Malformed, "JPEG: " + opened.error().text);
  JpegReader& reader = **opened;
  if (reader.width() == 0 || reader.height() == 0) return fail(ErrorKind::Malformed, "JPEG has no dimensions");
  const std::uint64_t area = static_cast<std::uint64_t>(reader.width()) * reader.height();
  if (area > kJpegThumbnailPixels) return fail(ErrorKind::ResourceLimit, "JPEG dimensions/pixel limit exceeded");
  Raster out;
  try {
    out.pixels.resize(static_cast<std::size_t>(area) * 3);
  } catch (const std::bad_alloc& e) {
    return fail(ErrorKind::ResourceLimit, std::string("Cannot allocate JPEG pixels: ") + e.what());
  }
  if (auto done = reader.read(out.pixels); !done) return fail(ErrorKind::Malformed, "JPEG: " + done.error().text);
  out.width = reader.width();
  out.height = reader.height();
  return out;
}

Raster fit_within(Raster raster, std::uint32_t max_width, std::uint32_t max_height) {
  const std::uint64_t W = std::max<std::uint32_t>(max_width, 1);
  const std::uint64_t H = std::max<std::uint32_t>(max_height, 1);
  const std::uint64_t w = raster.width;
  const std::uint64_t h = raster.height;
  if (w == 0 || h == 0 || raster.pixels.size() != w * h * 3 || (w <= W && h <= H)) return raster;
  std::uint64_t nw = 0;
  std::uint64_t nh = 0;
  if (w * H < W * h) {
    nh = H;
    nw = std::clamp<std::uint64_t>((w * H + h / 2) / h, 1, W);
  } else {
    nw = W;
    nh = std::clamp<std::uint64_t>((W * h + w / 2) / w, 1, H);
  }
  Raster out;
  out.width = static_cast<std::uint32_t>(nw);
  out.height = static_cast<std::uint32_t>(nh);
  out.pixels.resize(static_cast<std::size_t>(nw * nh * 3));
  for (std::uint64_t j = 0; j < nh; ++j) {
    const std::uint64_t y0 = h * j / nh;
    const std::uint64_t y1 = std::max(h * (j + 1) / nh, y0 + 1);
    for (std::uint64_t k = 0; k < nw; ++k) {
      const std::uint64_t x0 = w * k / nw;
      const std::uint64_t x1 = std::max(w * (k + 1) / nw, x0 + 1);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = raster.pixels.data() + (y * w + x0) * 3;
        for (std::uint64_t x = x0; x < x1; ++x, row += 3) {
          sum[0] += row[0];
          sum[1] += row[1];
          sum[2] += row[2];
        }
      }
      const std::uint64_t count = (y1 - y0) * (x1 - x0);
      std::uint8_t* o = out.pixels.data() + (j * nw + k) * 3;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(std::min<std::uint64_t>((sum[c] + count / 2) / count, 255));
    }
  }
  return out;
}

}  // namespace vornet::image
