// PNG and JPEG texture sources: the declared size is checked before and after the
// decoder runs, and the decoder's own memory is capped by the budget.
#include <new>

#include "vornet-image/jpeg.hpp"
#include "vornet-image/png.hpp"
#include "vornet-texture/decode.hpp"

namespace vornet::texture {

namespace {

// libpng needs its own fixed state (structures, inflate window, row buffers) even
// for a one-pixel image, so its cap is the budget plus this allowance.
constexpr std::uint64_t kDecoderState = 1U << 20;

// Gives the RGBA8 size of the declared image and refuses it before a decoder is opened. Exceeding
// the budget is reported as Malformed here, whereas reserve reports ResourceLimit with the same
// message.
Result<std::uint64_t> declared_bytes(Size declared, std::uint64_t budget) {
  auto bytes = size(declared.width, declared.height);
  if (!bytes) return fail(ErrorKind::Malformed, bytes.error());
  if (*bytes > budget) return fail(ErrorKind::Malformed, "Decoded texture budget exceeded");
  return *bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> encoded::png(std::span<const std::uint8_t> bytes, Size declared,
                                               std::uint64_t budget) {
  auto expected = declared_bytes(declared, budget);
  if (!expected) return std::unexpected(expected.error());
  // Saturates instead of wrapping, so a budget close to the 64-bit maximum does not become a tiny
  // cap. A 16 MiB budget gives a cap of 17 MiB.
  const std::uint64_t cap = budget > UINT64_MAX - kDecoderState ? UINT64_MAX : budget + kDecoderState;
  auto reader = image::PngReader::open(bytes, cap, image::PngOutput::Expanded8);
  if (!reader) return fail(ErrorKind::Malformed, "PNG: " + reader.error().text);
  // A reference into the reader, which must therefore stay alive until the last use of `h` in the
  // final call.
  const image::PngHeader& h = (*reader)->header();
  if (h.width != declared.width || h.height != declared.height) {
    return fail(ErrorKind::Malformed, "PNG dimensions differ from the declared texture size");
  }
  // The buffer holds the decoder's own channel count, not yet RGBA: a 2x2 RGB image with tightly
  // packed rows takes 12 bytes here and 16 after rgba. The product is formed in 64 bits so that it
  // cannot wrap before the comparison.
  const std::uint64_t buffer = static_cast<std::uint64_t>(h.row_bytes) * h.height;
  if (buffer > budget) return fail(ErrorKind::Malformed, "PNG decoded buffer exceeds its budget");
  std::vector<std::uint8_t> samples;
  try {
    samples.resize(static_cast<std::size_t>(buffer));
  } catch (const std::bad_alloc& e) {
    return fail(ErrorKind::Malformed, e.what());
  }
  if (auto done = (*reader)->read(samples); !done) return fail(ErrorKind::Malformed, "PNG: " + done.error().text);
  return rgba(samples, h.out_channels, *expected);
}

// Decodes straight into a buffer of width x height x 4 bytes, so there is no separate widening
// step as for PNG. The reader's size is compared with the declared one before that buffer is
// allocated.
Result<std::vector<std::uint8_t>> encoded::jpeg(std::span<const std::uint8_t> bytes, Size declared,
                                                std::uint64_t budget) {
  auto expected = declared_bytes(declared, budget);
  if (!expected) return std::unexpected(expected.error());
  auto reader = image::JpegReader::open(bytes, declared.width, declared.height, 4);
  if (!reader) return fail(ErrorKind::Malformed, "JPEG: " + reader.error().text);
  if ((*reader)->width() != declared.width || (*reader)->height() != declared.height) {
    return fail(ErrorKind::Malformed, "JPEG dimensions differ from the declared texture size");
  }
  std::vector<std::uint8_t> out;
  try {
    out.resize(static_cast<std::size_t>(*expected));
  } catch (const std::bad_alloc& e) {
    return fail(ErrorKind::Malformed, e.what());
  }
  if (auto done = (*reader)->read(out); !done) return fail(ErrorKind::Malformed, "JPEG: " + done.error().text);
  return out;
}

Result<std::vector<std::uint8_t>> encoded::rgba(std::span<const std::uint8_t> samples, int samples_per_pixel,
                                                std::uint64_t expected) {
  // The range test comes first so that the remainder and the division never see zero. The
  // remainder test matters because division rounds down: for a 2x2 RGB image 12 / 3 * 4 = 16 is
  // right, but 13 samples would also give 16. Passing all three means the loop below reads whole
  // pixels and produces exactly `expected` bytes.
  if (samples_per_pixel < 1 || samples_per_pixel > 4 || samples.size() % static_cast<std::size_t>(samples_per_pixel) != 0 ||
      samples.size() / static_cast<std::size_t>(samples_per_pixel) * 4 != expected) {
    return fail(ErrorKind::Malformed, "PNG sample count differs from its dimensions");
  }
  std::vector<std::uint8_t> out;
  // Capacity for the full result is taken once, so the inserts below do not reallocate. Unlike the
  // buffers in png and jpeg, this allocation has no handler, and a failure leaves as an exception.
  out.reserve(static_cast<std::size_t>(expected));
  const auto spp = static_cast<std::size_t>(samples_per_pixel);
  for (std::size_t i = 0; i < samples.size(); i += spp) {
    const std::uint8_t* s = samples.data() + i;
    // Grey is repeated into red, green and blue, and a missing alpha becomes 255. The grey and
    // alpha pair (90, 40) becomes (90, 90, 90, 40).
    switch (samples_per_pixel) {
      case 1: out.insert(out.end(), {s[0], s[0], s[0], 255}); break;
      case 2: out.insert(out.end(), {s[0], s[0], s[0], s[1]}); break;
      case 3: out.insert(out.end(), {s[0], s[1], s[2], 255}); break;
      default: out.insert(out.end(), {s[0], s[1], s[2], s[3]}); break;
    }
  }
  return out;
}

}  // namespace vornet::texture
