#include "vornet-content/display_store.hpp"

#include "vornet-image/png.hpp"

namespace vornet::content::thumbnails {

std::optional<std::vector<std::uint8_t>> encode(const document::Raster& picture) {
  const std::uint64_t expected = std::uint64_t{picture.width} * picture.height * 3;
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != expected) return std::nullopt;
  image::PngEncodeOptions options;
  options.srgb_chunk = false;
  options.compression = 6;
  auto png = image::encode_png(picture.pixels, picture.width, picture.height, 3, options);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace vornet::content::thumbnails
