#pragma once
// A PNG decoder session over bytes in memory, with a hard cap on the memory the
// decoder allocates for itself. Headers are read first so that callers can check
// sizes before they allocate the pixel buffer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vornet::image {

// A decoder failure: its own text and whether it came from the memory cap.
struct DecoderFailure {
  std::string text;
  bool limit = false;
};

enum class PngColor : std::uint8_t { Gray, Rgb, Indexed, GrayAlpha, Rgba };

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;          // as stored
  PngColor color = PngColor::Gray;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  bool animated = false;      // an acTL chunk before the image data
  std::vector<std::uint8_t> palette;  // RGB triples as stored (PLTE)
  // After the chosen transformations:
  int out_channels = 0;
  int out_bit_depth = 0;
  std::size_t row_bytes = 0;
};

enum class PngOutput : std::uint8_t {
  AsStored,   // samples exactly as stored: no expansion, no stripping
  Expanded8,  // 8-bit samples: palette and low depths expanded, tRNS to alpha, 16 to 8 bits
};

class PngReader {
 public:
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Reads the signature and every chunk before the image data.
  static std::expected<std::unique_ptr<PngReader>, DecoderFailure> open(std::span<const std::uint8_t> bytes,
                                                                         std::uint64_t memory_limit,
                                                                         PngOutput output);

  [[nodiscard]] const PngHeader& header() const { return header_; }

  // Decodes the image into `out` (at least row_bytes x height bytes, rows packed)
  // and reads the chunks after it, applying their checks.
  std::expected<void, DecoderFailure> read(std::span<std::uint8_t> out);

  struct State;

 private:
  PngReader() = default;
  std::unique_ptr<State> state_;
  PngHeader header_;
};

// PNG encoding of 8-bit RGB (3 channels) or RGBA (4 channels), rows packed.
struct PngEncodeOptions {
  bool srgb_chunk = false;  // write an sRGB chunk (perceptual intent)
  int compression = 6;      // zlib level
};
std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 int channels, const PngEncodeOptions& options = {});

}  // namespace vornet::image
