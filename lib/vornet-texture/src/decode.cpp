/*
 * Turns the stored levels of a texture into one packed RGBA8 buffer, level 0 first. raw_mips hands
 * PNG and JPEG input to the encoded functions; for the rest it checks the total stored size,
 * reserves the output, then walks input and output forward together, one level at a time. Each
 * level goes through decode_level, which expands 4x4 blocks into a scratch block and lets
 * copy_block clip them at the image edges. The budget limits the output size, and cancellation is
 * polled before each level and, for most block formats, during it.
 */
#include "vornet-texture/decode.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "vornet-image/blocks.hpp"
#include "vornet-texture/uastc.hpp"

namespace vornet::texture {

namespace {

constexpr const char* kLoadCancelled = "Model loading canceled";
constexpr const char* kMipCancelled = "Model mip loading canceled";

Error malformed(std::string m) { return Error{ErrorKind::Malformed, std::move(m)}; }


// Expects `stored` and `out` to be cut to exactly one level, as raw_mips does. After an error
// `out` may be partly written; raw_mips then drops the whole buffer.
Result<void> decode_level(std::span<const std::uint8_t> stored, Size s, MipEncoding encoding,
                          std::span<std::uint8_t> out, const CancelCheck& cancel) {
  if (encoding == MipEncoding::Rgba8) {
    std::memcpy(out.data(), stored.data(), out.size());
    return {};
  }
  // Rounding up counts the partial blocks at the right and bottom edges: a 10x6 level has 3x2
  // blocks.
  const std::uint32_t across = (s.width + 3) / 4;
  const std::uint32_t down = (s.height + 3) / 4;
  const bool uastc = encoding == MipEncoding::Uastc;
  const std::size_t unit =
      (encoding == MipEncoding::Bc3 || encoding == MipEncoding::Bc3Swapped || uastc) ? 16 : 8;
  std::uint8_t block[64];
  std::uint64_t n = 0;
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx, ++n) {
      // Polls once per 4096 blocks, the area of a 256x256 image. Block 0 is skipped because
      // raw_mips polled just before the call. An ETC level is not interrupted once it has started.
      if (encoding != MipEncoding::EtcRgb && n % 4096 == 0 && n > 0 && cancelled(cancel)) {
        return fail(ErrorKind::Cancelled, uastc ? kMipCancelled : kLoadCancelled);
      }
      // Blocks are stored row by row without gaps. In a level 3 blocks across, block (1, 1) has n
      // = 4 and, at 16 bytes each, starts at byte 64.
      const std::uint8_t* src = stored.data() + n * unit;
      switch (encoding) {
        case MipEncoding::Uastc:
          if (!uastc::unpack(src, block)) return fail(ErrorKind::Malformed, "Malformed UASTC source block");
          break;
        case MipEncoding::EtcRgb: image::decode_etc2_rgb(src, block); break;
        case MipEncoding::Bc1:
        case MipEncoding::Bc1Swapped: image::decode_bc1(src, block); break;
        // Only the two BC3 encodings get here: Rgba8 returned above, and raw_mips diverts PNG and
        // JPEG.
        default: image::decode_bc3(src, block); break;
      }
      if (auto ok = copy_block(out, s, bx * 4, by * 4, block); !ok) return ok;
    }
  }
  const bool opaque = encoding == MipEncoding::Bc1 || encoding == MipEncoding::Bc1Swapped;
  const bool swapped = encoding == MipEncoding::Bc1Swapped || encoding == MipEncoding::Bc3Swapped;
  // Done on finished pixels, after all blocks are in place. Both BC1 encodings get alpha 255
  // whatever the block decoder wrote, and the swapped ones turn (10, 20, 30) into (30, 20, 10).
  if (opaque || swapped) {
    for (std::size_t i = 0; i < out.size(); i += 4) {
      if (opaque) out[i + 3] = 255;
      if (swapped) std::swap(out[i], out[i + 2]);
    }
  }
  return {};
}

}  // namespace

Checked<std::uint64_t> encoded_mip(MipEncoding encoding, Size level) { return encoding_size(encoding, level); }

Result<void> reserve(std::vector<std::uint8_t>& output, std::uint64_t additional, std::uint64_t budget) {
  // Testing `additional` first keeps the subtraction from wrapping. With a budget of 100 and 60
  // bytes already held, 50 more fail because 60 > 50.
  if (additional > budget || output.size() > budget - additional) {
    return fail(ErrorKind::ResourceLimit, "Decoded texture budget exceeded");
  }
  try {
    // Changes capacity only; the caller still has to resize. Allocation failures become
    // ResourceLimit results instead of escaping as exceptions.
    output.reserve(static_cast<std::size_t>(output.size() + additional));
  } catch (const std::bad_alloc& e) {
    return fail(ErrorKind::ResourceLimit, e.what());
  } catch (const std::length_error& e) {
    return fail(ErrorKind::ResourceLimit, e.what());
  }
  return {};
}

Result<void> copy_block(std::span<std::uint8_t> image, Size size, std::uint32_t x, std::uint32_t y,
                        const std::uint8_t* block) {
  if (x >= size.width || y >= size.height) return fail(ErrorKind::Malformed, "Invalid BC output row");
  // Clips the block at the image edge. In a 10x6 image the block at (8, 4) keeps 2 columns and 2
  // rows; its last row starts at byte (5 * 10 + 8) * 4 = 232 and ends at 240, exactly the image
  // size.
  const std::uint32_t cols = std::min<std::uint32_t>(4, size.width - x);
  const std::uint32_t rows = std::min<std::uint32_t>(4, size.height - y);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint64_t at = (static_cast<std::uint64_t>(y + r) * size.width + x) * 4;
    if (at + cols * 4ULL > image.size()) return fail(ErrorKind::Malformed, "Invalid BC output row");
    std::memcpy(image.data() + at, block + r * 16, cols * 4);
  }
  return {};
}

Result<std::pair<std::vector<std::uint8_t>, std::uint32_t>> raw_mips(std::span<const std::uint8_t> bytes, Size level0,
                                                                     MipEncoding encoding, std::uint32_t levels,
                                                                     std::uint64_t budget, const CancelCheck& cancel) {
  if (encoding == MipEncoding::Png || encoding == MipEncoding::Jpeg) {
    if (levels != 1) return fail(ErrorKind::Malformed, "Encoded images have exactly one level");
    if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kLoadCancelled);
    auto px = encoding == MipEncoding::Png ? encoded::png(bytes, level0, budget) : encoded::jpeg(bytes, level0, budget);
    if (!px) return std::unexpected(px.error());
    return std::pair{std::move(*px), 1U};
  }
  auto total = mip_bytes(level0, levels);
  if (!total) return std::unexpected(malformed(total.error()));
  std::uint64_t stored_total = 0;
  for (std::uint32_t i = 0; i < levels; ++i) {
    auto s = encoded_mip(encoding, level_size(level0, i));
    if (!s) return std::unexpected(malformed(s.error()));
    if (*s > UINT64_MAX - stored_total) return fail(ErrorKind::Malformed, "Texture input size overflow");
    stored_total += *s;
  }
  // Checked before any output memory is reserved, so short input fails early. Bytes beyond the
  // last level are accepted and ignored.
  if (bytes.size() < stored_total) return fail(ErrorKind::Malformed, "Truncated stored mip");
  std::vector<std::uint8_t> out;
  // Reserving the whole chain at once spares the buffer from being moved as levels are appended.
  if (auto r = reserve(out, *total, budget); !r) return std::unexpected(r.error());
  std::uint64_t at = 0;
  for (std::uint32_t i = 0; i < levels; ++i) {
    if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kLoadCancelled);
    const Size s = level_size(level0, i);
    auto pixels = size(s.width, s.height);
    if (!pixels) return std::unexpected(malformed(pixels.error()));
    if (auto r = reserve(out, *pixels, budget); !r) return std::unexpected(r.error());
    // Dereferenced without a test because the first loop already got a value for the same encoding
    // and size.
    const std::uint64_t stored = *encoded_mip(encoding, s);
    if (stored > bytes.size() - at) return fail(ErrorKind::Malformed, "Truncated stored mip");
    const std::size_t offset = out.size();
    // The resize must come before the span over `out` is taken, since growing a vector may move
    // its storage.
    out.resize(offset + static_cast<std::size_t>(*pixels));
    auto level = decode_level(bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(stored)), s,
                              encoding, std::span(out).subspan(offset), cancel);
    if (!level) return std::unexpected(level.error());
    at += stored;
  }
  return std::pair{std::move(out), levels};
}

Result<std::uint64_t> decode::image_bytes(std::uint32_t width, std::uint32_t height) {
  auto s = size(width, height);
  if (!s) return fail(ErrorKind::Malformed, s.error());
  return *s;
}

}  // namespace vornet::texture
