#include "vornet-content/display_store.hpp"

#include "vornet-image/bounded.hpp"
#include "vornet-image/png.hpp"

namespace vornet::content::thumbnails {

std::optional<std::vector<std::uint8_t>> encode(const document::Raster& picture) {
  const std::uint64_t expected = std::uint64_t{picture.width} * picture.height * 3;
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != expected) return std::nullopt;
  image::PngEncodeOptions options;
  options.srgb_chunk = false;
  options.compression = 1;
  auto png = image::encode_png(picture.pixels, picture.width, picture.height, 3, options);
  if (!png) return std::nullopt;
  return std::move(*png);
}

std::optional<document::Raster> expand(const Packed& packed) {
  auto decoded = image::decode_thumbnail(packed.bytes);
  if (!decoded || decoded->width != packed.width || decoded->height != packed.height) return std::nullopt;
  return document::Raster::make(decoded->width, decoded->height, std::move(decoded->pixels));
}

}  // namespace vornet::content::thumbnails
