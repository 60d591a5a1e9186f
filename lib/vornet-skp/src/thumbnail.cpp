#include "vornet-skp/thumbnail.hpp"

#include "vornet-skp/contain.hpp"
#include "vornet-skp/header.hpp"
#include "vornet-skp/source.hpp"
#include "vornet-skp/zip.hpp"

namespace vornet_skp::thumbnail {

namespace {
SkpError malformed(std::string_view detail) {
  return SkpError{std::string("SketchUp thumbnail: ").append(detail), SkpErrorKind::Malformed};
}
}  // namespace

SkpResult<std::optional<Thumbnail>> extract(const header::Header& header, std::uint64_t budget, const Cancel& cancel) {
  auto zip = zip::ZipArchive::from_vff(header);
  if (!zip) return std::unexpected(malformed(zip::display(zip.error())));
  auto index = zip->locate(std::string_view("meta/model_thumbnail.png"));
  if (!index) index = zip->locate(std::string_view("meta/preview_thumbnail.png"));
  if (!index) return std::optional<Thumbnail>{};
  zip::ExtractContext context{cancel, budget};
  auto bytes = zip->extract(*index, context);
  if (!bytes) {
    if (bytes.error() == zip::ZipError::OutputLimit) {
      return std::unexpected(SkpError{std::string(zip::display(bytes.error())), SkpErrorKind::ResourceLimit});
    }
    if (bytes.error() == zip::ZipError::Cancelled) {
      return std::unexpected(SkpError{std::string(zip::display(bytes.error())), SkpErrorKind::Cancelled});
    }
    return std::unexpected(malformed(zip::display(bytes.error())));
  }
  static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const auto& b = *bytes;
  if (b.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), b.begin())) {
    return std::optional<Thumbnail>{Thumbnail{std::move(*bytes), false}};
  }
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    return std::optional<Thumbnail>{Thumbnail{std::move(*bytes), true}};
  }
  return std::unexpected(malformed("thumbnail is neither PNG nor JPEG"));
}

SkpResult<std::optional<Thumbnail>> thumbnail(const source::ReadAt& source, const SkpLimits& limits,
                                              const Cancel& cancel) {
  auto bytes = admit(source, limits, cancel);
  if (!bytes) return std::unexpected(bytes.error());
  auto header = header::Header::parse(*bytes);
  if (!header) return std::unexpected(header::not_sketchup(header.error()));
  if (!header->vff_marker()) return std::optional<Thumbnail>{};
  auto result = contain::contain([&]() { return extract(*header, limits.thumbnail_bytes, cancel); });
  if (!result) return result;
  if (cancelled(cancel)) return std::unexpected(SkpError{std::string(kReadingCancelled), SkpErrorKind::Cancelled});
  return result;
}

}  // namespace vornet_skp::thumbnail
