/*
 * Finds an embedded JPEG by its index and decodes it into one RGBA buffer holding six cube faces.
 * load checks the index, gets the byte span from bytes_of and passes it to decode, which accepts
 * JPEG bytes from elsewhere too. Failures come back as text, and a finished cube is shared as
 * read-only.
 */
#include "sky/preview.hpp"

#include "vornet-image/jpeg.hpp"

// The previews, placed into the library's read-only data by CMake.
#define KESTRIN_SKY_PREVIEW(n) extern const unsigned char kestrin_sky_preview_##n##_begin[], kestrin_sky_preview_##n##_end[];
extern "C" {
// C linkage keeps these names unmangled, so they match the data symbols at link time. This list,
// the switch in bytes_of and kCount must change together.
KESTRIN_SKY_PREVIEW(0)
KESTRIN_SKY_PREVIEW(1)
KESTRIN_SKY_PREVIEW(2)
KESTRIN_SKY_PREVIEW(3)
KESTRIN_SKY_PREVIEW(4)
KESTRIN_SKY_PREVIEW(5)
KESTRIN_SKY_PREVIEW(6)
KESTRIN_SKY_PREVIEW(7)
KESTRIN_SKY_PREVIEW(8)
KESTRIN_SKY_PREVIEW(9)
}
#undef KESTRIN_SKY_PREVIEW

namespace vornet::render::sky_preview {

namespace preview_detail {
// The length is the distance between the two symbols, and the span refers to the library's data
// without copying it.
#define KESTRIN_SKY_PREVIEW_SPAN(n) \
  std::span<const std::uint8_t>(kestrin_sky_preview_##n##_begin, static_cast<std::size_t>(kestrin_sky_preview_##n##_end - kestrin_sky_preview_##n##_begin))
// The last preview is the default case, so a larger index would also yield preview 9; load refuses
// such an index first.
std::span<const std::uint8_t> bytes_of(std::uint64_t index) {
  switch (index) {
    case 0: return KESTRIN_SKY_PREVIEW_SPAN(0);
    case 1: return KESTRIN_SKY_PREVIEW_SPAN(1);
    case 2: return KESTRIN_SKY_PREVIEW_SPAN(2);
    case 3: return KESTRIN_SKY_PREVIEW_SPAN(3);
    case 4: return KESTRIN_SKY_PREVIEW_SPAN(4);
    case 5: return KESTRIN_SKY_PREVIEW_SPAN(5);
    case 6: return KESTRIN_SKY_PREVIEW_SPAN(6);
    case 7: return KESTRIN_SKY_PREVIEW_SPAN(7);
    case 8: return KESTRIN_SKY_PREVIEW_SPAN(8);
    default: return KESTRIN_SKY_PREVIEW_SPAN(9);
  }
}
#undef KESTRIN_SKY_PREVIEW_SPAN
}  // namespace preview_detail

// A name's position is its preview's index, so the order must follow the embedded images.
const std::array<const char*, kCount>& sky_preview_names() {
  static const std::array<const char*, kCount> names{
      "Kloofendal 48d Partly Cloudy", "Kloppenheim 06", "Belfast Sunset", "Autumn Field", "Overcast Soil",
      "Citrus Orchard Road",          "Sunflowers",     "Industrial Sunset", "Mud Road",   "Evening Road 01"};
  return names;
}

std::expected<std::shared_ptr<const PreviewCube>, std::string> decode(std::span<const std::uint8_t> jpeg) {
  // A little beyond the expected size, so a wrong size is reported as such.
  auto reader = image::JpegReader::open(jpeg, 4096, 8192, 4);
  if (!reader) return std::unexpected(reader.error().text);
  if ((*reader)->width() != kFaceSide || (*reader)->height() != kFaceSide * 6)
    return std::unexpected(std::string("Unexpected sky preview dimensions"));
  auto cube = std::make_shared<PreviewCube>();
  // 512 x 512 texels x 6 faces x 4 bytes makes 6,291,456 bytes, which equals kDeviceBytes.
  cube->rgba.resize(std::size_t{kFaceSide} * kFaceSide * 6 * 4);
  if (auto r = (*reader)->read(cube->rgba); !r) return std::unexpected(r.error().text);
  // The faces, top to bottom, are the cube's layers in order.
  return std::shared_ptr<const PreviewCube>(std::move(cube));
}

std::expected<std::shared_ptr<const PreviewCube>, std::string> load(std::uint64_t index) {
  if (index >= kCount) return std::unexpected(std::string("Unknown sky preview"));
  return decode(preview_detail::bytes_of(index));
}

}  // namespace vornet::render::sky_preview
