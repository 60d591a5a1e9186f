#pragma once
// PNG files built from the format's rules, for tests of PNG readers: any colour
// type and depth, Adam7 interlace, palette, tRNS and acTL chunks, and damaged
// files (bad CRC, truncation) made by editing the chunk list.
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct PngChunk {
  std::string type;  // four letters
  std::vector<std::uint8_t> data;
  bool bad_crc = false;
};

// Colour types as stored in IHDR.
enum PngColorType : std::uint8_t { kGray = 0, kRgb = 2, kIndexed = 3, kGrayAlpha = 4, kRgba = 6 };

struct PngImage {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int depth = 8;
  PngColorType color = kRgb;
  bool interlaced = false;
  // One value per sample, row-major, width x height x channels values.
  std::vector<std::uint16_t> samples;
  std::vector<std::uint8_t> palette;  // RGB triples; written as PLTE when not empty
  std::vector<std::uint8_t> trns;     // written as tRNS when not empty
  bool animated = false;              // writes an acTL chunk before IDAT
};

int png_channels(PngColorType color);

// The chunk list of an image: IHDR, [acTL], [PLTE], [tRNS], IDAT, IEND.
std::vector<PngChunk> png_chunks(const PngImage& image);
// Signature plus chunks with lengths and CRCs.
std::vector<std::uint8_t> png_file(const std::vector<PngChunk>& chunks);
inline std::vector<std::uint8_t> png_file(const PngImage& image) { return png_file(png_chunks(image)); }

// IHDR payload with arbitrary fields (for malformed headers).
std::vector<std::uint8_t> png_ihdr(std::uint32_t width, std::uint32_t height, int depth, int color, int interlace);

// 8-bit RGB or RGBA samples from bytes.
std::vector<std::uint16_t> png_samples(const std::vector<std::uint8_t>& bytes);

}  // namespace kit
