/*
 * Serves the pixels of a source texture whose stored levels lie in a byte span described by a
 * layout. Each request first cuts the level's range out of the span; that range is then decoded to
 * RGBA8, decoded and encoded again into a GPU block format, or read for the alpha of one
 * rectangle. Transcoding and PNG alpha both go through the full decode, while raw RGBA and 16-byte
 * blocks yield alpha straight from the stored bytes. The texture keeps a view of its bytes, so
 * their owner must outlive it. Cancellation is polled between steps and reported as its own error
 * kind.
 */
#include "vornet-texture/source.hpp"

#include <algorithm>
#include <new>

#include "vornet-image/blocks.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-texture/uastc.hpp"

namespace vornet::texture {

namespace {

constexpr const char* kAlphaCancelled = "Alpha preparation canceled";

// Copies the fourth byte of each pixel in the rectangle into out, which must already hold width *
// height bytes. In a level 8 wide with origin (2, 1), the first row starts at (1 * 8 + 2) * 4 =
// 40, so the first alpha comes from byte 43.
Result<void> rgba_rows(std::span<const std::uint8_t> pixels, std::uint32_t level_width, Size rect, Origin origin,
                       std::vector<std::uint8_t>& out, const CancelCheck& cancel) {
  for (std::uint32_t r = 0; r < rect.height; ++r) {
    if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kAlphaCancelled);
    const std::uint64_t start = (static_cast<std::uint64_t>(origin.y + r) * level_width + origin.x) * 4;
    const std::uint64_t length = static_cast<std::uint64_t>(rect.width) * 4;
    // Comparing the length with what remains after start avoids a sum that could wrap.
    if (start > pixels.size() || length > pixels.size() - start) return fail(ErrorKind::Malformed, "Truncated alpha row");
    for (std::uint32_t i = 0; i < rect.width; ++i) {
      out[static_cast<std::size_t>(r) * rect.width + i] = pixels[static_cast<std::size_t>(start) + i * 4 + 3];
    }
  }
  return {};
}

// Decodes just the blocks the rectangle touches and keeps their alpha. With origin.x 3 and width
// 4, x_end is 7, so block columns 0 and 1 are visited: the start rounds down and the end rounds
// up.
Result<void> block_rows(std::span<const std::uint8_t> blocks, Size level, Size rect, Origin origin, bool uastc,
                        std::vector<std::uint8_t>& out, const CancelCheck& cancel) {
  // Blocks are stored for the whole level, so the stride comes from the level's width and not from
  // the rectangle's.
  const std::uint64_t per_row = (level.width + 3ULL) / 4;
  const std::uint64_t x_end = origin.x + static_cast<std::uint64_t>(rect.width);
  const std::uint64_t y_end = origin.y + static_cast<std::uint64_t>(rect.height);
  std::uint8_t px[64];
  for (std::uint64_t by = origin.y / 4; by < (y_end + 3) / 4; ++by) {
    if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kAlphaCancelled);
    for (std::uint64_t bx = origin.x / 4; bx < (x_end + 3) / 4; ++bx) {
      const std::uint64_t at = (bx + by * per_row) * 16;
      if (at > blocks.size() || blocks.size() - at < 16) return fail(ErrorKind::Malformed, "Truncated alpha block");
      if (uastc) {
        if (!uastc::unpack(blocks.data() + at, px)) return fail(ErrorKind::Malformed, "Malformed UASTC alpha");
      } else {
        image::decode_bc3(blocks.data() + at, px);
      }
      for (std::uint64_t k = 0; k < 16; ++k) {
        const std::uint64_t x = bx * 4 + k % 4;
        const std::uint64_t y = by * 4 + k / 4;
        // Edge blocks reach past the rectangle. Dropping those texels also keeps the unsigned
        // subtractions below from wrapping.
        if (x < origin.x || x >= x_end || y < origin.y || y >= y_end) continue;
        const std::uint64_t o = (y - origin.y) * rect.width + (x - origin.x);
        if (o >= out.size()) return fail(ErrorKind::Malformed, "Alpha row bounds");
        out[static_cast<std::size_t>(o)] = px[k * 4 + 3];
      }
    }
  }
  return {};
}

}  // namespace

Result<SourceTexture> SourceTexture::encoded(const TextureId& id, MipLayout layout, std::span<const std::uint8_t> bytes) {
  if (layout.encoding != MipEncoding::Png && layout.encoding != MipEncoding::Jpeg) {
    return fail(ErrorKind::Unsupported, "Standalone source textures must be PNG or JPEG");
  }
  // The range is checked up front, so that a texture built here has a usable level 0.
  if (layout.mips.empty() || layout.mips[0].start > layout.mips[0].end || layout.mips[0].end > bytes.size()) {
    return fail(ErrorKind::Malformed, "Encoded image range outside its source bytes");
  }
  SourceTexture t;
  t.origins = {Origin{0, 0}};
  // The size has to be read before the layout is moved from on the next line.
  t.size = Size{layout.mips[0].width, layout.mips[0].height};
  t.layout = std::move(layout);
  t.bytes = bytes;
  t.id = id;
  t.second_id = id;
  return t;
}

// Gives a view into bytes, not a copy. A level that is absent and one whose range falls outside
// the bytes both come back as nullopt, so callers cannot tell them apart.
std::optional<std::span<const std::uint8_t>> SourceTexture::mip(std::size_t level) const {
  if (level >= layout.mips.size()) return std::nullopt;
  const Mip& m = layout.mips[level];
  if (m.start > m.end || m.end > bytes.size()) return std::nullopt;
  return bytes.subspan(static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end - m.start));
}

std::pair<std::optional<Size>, std::size_t> SourceTexture::parent_size() const { return layout.dimensions(); }

Result<bool> SourceTexture::opaque_bc1(std::span<const std::uint8_t> blocks, const CancelCheck& cancel) {
  return native_bc1(blocks, cancel);
}

// Decodes a single level to RGBA8. Its size is derived from level 0 by halving, not taken from the
// level's own entry, and the exact output size doubles as the decoding budget.
Result<DecodedMip> SourceTexture::decode_mip(std::size_t level, const CancelCheck& cancel) const {
  auto stored = mip(level);
  if (!stored) return fail(ErrorKind::Malformed, "Missing source mip");
  auto parent = layout.dimensions().first;
  // Clamping to 31 keeps the narrowing cast from changing the level; any 32-bit side shifted by 31
  // is already down to 1 or less.
  const Size s = parent ? level_size(*parent, static_cast<std::uint32_t>(std::min<std::size_t>(level, 31))) : Size{};
  const auto bytes_needed = vornet::texture::size(s.width, s.height);
  if (!bytes_needed) return fail(ErrorKind::Malformed, bytes_needed.error());
  auto decoded = raw_mips(*stored, s, layout.encoding, 1, *bytes_needed, cancel);
  // Checked ahead of the result, so a cancel that arrives during decoding wins over both success
  // and a decoding error.
  if (cancelled(cancel)) return fail(ErrorKind::Cancelled, "Model mip loading canceled");
  if (!decoded) {
    // Cancellation and the missing transcoder keep their kinds; the rest is damaged data.
    const ErrorKind k = decoded.error().kind;
    if (k == ErrorKind::Cancelled || k == ErrorKind::Unsupported) return std::unexpected(decoded.error());
    return fail(ErrorKind::Malformed, decoded.error().message);
  }
  return DecodedMip{std::move(decoded->first), s, 1};
}

Result<std::vector<std::uint8_t>> SourceTexture::transcode(std::size_t level, TranscodeTarget target,
                                                            const CancelCheck& cancel) const {
  constexpr const char* kCancelled = "Basis transcoding canceled";
  if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kCancelled);
  if (layout.encoding != MipEncoding::Uastc) return fail(ErrorKind::Unsupported, "Basis: source is not a UASTC image");
  if (level >= layout.mips.size()) return fail(ErrorKind::Unsupported, "Basis transcode: no such level");
  // UASTC blocks are unpacked and the pixels encoded again by our own block
  // encoders: the result is the target format at the encoders' fast preset.
  auto pixels = decode_mip(level, cancel);
  if (!pixels) {
    // Cancellation gets this method's own message; other decoding failures, damaged data included,
    // are reported as Unsupported.
    if (pixels.error().kind == ErrorKind::Cancelled) return fail(ErrorKind::Cancelled, kCancelled);
    return fail(ErrorKind::Unsupported, "Basis transcode: " + pixels.error().message);
  }
  // Any target other than the two named ones falls through to Etc2.
  const image::Format format = target == TranscodeTarget::Astc4x4Rgba ? image::Format::Astc
                               : target == TranscodeTarget::Bc7Rgba   ? image::Format::Bc7
                                                                      : image::Format::Etc2;
  auto blocks = image::encode_rgba(pixels->pixels, pixels->size.width, pixels->size.height, format,
                                   image::AlphaMode::Straight, image::Speed::Fast);
  if (!blocks) return fail(ErrorKind::Unsupported, "Basis transcode: block encoder failed");
  if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kCancelled);
  return std::move(*blocks);
}

// Returns one alpha byte per pixel of the rectangle, row by row. The rectangle must be non-empty
// and lie wholly inside the level.
Result<std::vector<std::uint8_t>> SourceTexture::alpha_region(std::size_t level, Size rect, Origin origin,
                                                              const CancelCheck& cancel) const {
  auto stored = mip(level);
  if (!stored) return fail(ErrorKind::Malformed, "Missing alpha mip");
  auto parent = layout.dimensions().first;
  const Size s = parent ? level_size(*parent, static_cast<std::uint32_t>(std::min<std::size_t>(level, 31))) : Size{};
  // Widening before the addition keeps a large origin from wrapping round and passing the bounds
  // test below.
  const std::uint64_t x_end = static_cast<std::uint64_t>(origin.x) + rect.width;
  const std::uint64_t y_end = static_cast<std::uint64_t>(origin.y) + rect.height;
  if (rect.width == 0 || rect.height == 0 || x_end > s.width || y_end > s.height) {
    return fail(ErrorKind::Malformed, "Alpha region outside source mip");
  }
  std::vector<std::uint8_t> out;
  try {
    // Starting at 255 lets the encodings treated as opaque return the buffer untouched.
    out.assign(static_cast<std::size_t>(rect.width) * rect.height, 255);
  } catch (const std::bad_alloc&) {
    return fail(ErrorKind::Malformed, "Alpha allocation failed");
  }
  switch (layout.encoding) {
    case MipEncoding::EtcRgb:
    case MipEncoding::Bc1:
    // BC1 counts as opaque here even when its blocks use the transparent index.
    case MipEncoding::Bc1Swapped:
    case MipEncoding::Jpeg:
      return out;
    case MipEncoding::Rgba8:
      // The stored bytes are already RGBA8, so the rows are read in place without a decode.
      if (auto r = rgba_rows(*stored, s.width, rect, origin, out, cancel); !r) return std::unexpected(r.error());
      return out;
    case MipEncoding::Png: {
      // A PNG cannot be entered at a row, so the whole image is decoded even for a small
      // rectangle.
      auto decoded = decode_mip(level, cancel);
      if (!decoded) return std::unexpected(decoded.error());
      if (auto r = rgba_rows(decoded->pixels, decoded->size.width, rect, origin, out, cancel); !r) {
        return std::unexpected(r.error());
      }
      return out;
    }
    case MipEncoding::Bc3:
    // The swapped variant differs in red and blue alone, so its alpha is read in the same way.
    case MipEncoding::Bc3Swapped:
    case MipEncoding::Uastc:
      if (auto r = block_rows(*stored, s, rect, origin, layout.encoding == MipEncoding::Uastc, out, cancel); !r)
        return std::unexpected(r.error());
      return out;
  }
  return out;
}

}  // namespace vornet::texture
