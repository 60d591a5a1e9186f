#include "vornet-content/sketchup.hpp"

#include "sketchup_source.hpp"

#include <cctype>

#include "vornet-image/bounded.hpp"
#include "vornet-skp/admission.hpp"
#include "vornet-skp/decode.hpp"
#include "vornet-skp/header.hpp"
#include "vornet-skp/source.hpp"
#include "vornet-skp/thumbnail.hpp"

namespace vornet::content::sketchup {

namespace {

using vornet_skp::SkpError;
using vornet_skp::SkpErrorKind;

// Recognition reads only the header: a read that fails is the only error.
ErrorKind recognition_kind(SkpErrorKind kind) {
  switch (kind) {
    case SkpErrorKind::Cancelled: return ErrorKind::Cancelled;
    case SkpErrorKind::Io: return ErrorKind::Io;
    case SkpErrorKind::SourceChanged: return ErrorKind::SourceChanged;
    case SkpErrorKind::ResourceLimit: return ErrorKind::ResourceLimit;
    case SkpErrorKind::Unsupported: return ErrorKind::Unsupported;
    default: return ErrorKind::Malformed;
  }
}

}  // namespace

Error from_skp(const SkpError& error) {
  ErrorKind kind = ErrorKind::Malformed;
  switch (error.kind) {
    case SkpErrorKind::NotSketchUp:
    case SkpErrorKind::Unsupported: kind = ErrorKind::Unsupported; break;
    case SkpErrorKind::Malformed:
    case SkpErrorKind::Internal: kind = ErrorKind::Malformed; break;
    case SkpErrorKind::ResourceLimit: kind = ErrorKind::ResourceLimit; break;
    case SkpErrorKind::Io: kind = ErrorKind::Io; break;
    case SkpErrorKind::SourceChanged: kind = ErrorKind::SourceChanged; break;
    case SkpErrorKind::Cancelled: kind = ErrorKind::Cancelled; break;
  }
  return Error(kind, error.message);
}

Recognition Document::recognize(std::unique_ptr<source::Reader> source) {
  detail::Source view(*source);
  auto signature = vornet_skp::signature::detect(view);
  if (!signature) {
    if (signature.error().kind == SkpErrorKind::NotSketchUp) {
      auto prefix = vornet_skp::source::read_prefix(view, 256);
      if (!prefix) return Error(recognition_kind(prefix.error().kind), prefix.error().message);
      std::optional<Error> damage;
      if (vornet_skp::signature::resembles(*prefix)) damage = from_skp(vornet_skp::signature::damaged(signature.error()));
      return NotSketchUp{std::move(source), std::move(damage)};
    }
    return Error(recognition_kind(signature.error().kind), signature.error().message);
  }
  // A file the model read is bound to refuse is refused here with the same
  // text, so that listing and opening agree with reading.
  if (auto readable = vornet_skp::decode::check_newer_legacy(view, vornet_skp::SkpLimits::resident(), [] { return false; });
      !readable) {
    return from_skp(readable.error());
  }
  return std::make_unique<Document>(std::move(source));
}

document::Catalog Document::catalog() const {
  document::Entry entry;
  entry.kind = document::entry::Model{"SketchUp"};
  entry.available = true;
  return {entry};
}

std::string Document::file_title(const std::string& file_name) {
  constexpr std::string_view suffix = ".skp";
  if (file_name.size() <= suffix.size()) return file_name;
  std::string_view tail(file_name.data() + file_name.size() - suffix.size(), suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return file_name;
  }
  return file_name.substr(0, file_name.size() - suffix.size());
}

Result<Document::PreviewBytes> Document::preview_bytes(std::uint64_t entry) const {
  if (entry != 0) return std::unexpected(Error(ErrorKind::Missing, std::string(kOneModel)));
  detail::Source view(*source_);
  auto thumb = vornet_skp::thumbnail::thumbnail(view, vornet_skp::SkpLimits::preview(), [] { return false; });
  if (!thumb) return std::unexpected(from_skp(thumb.error()));
  if (!*thumb) return std::unexpected(Error(ErrorKind::Missing, std::string(kNoThumbnail)));
  return PreviewBytes{std::move((*thumb)->bytes), (*thumb)->jpeg};
}

Result<document::ProjectPreview> Document::project_preview(const CancelCheck& cancel) const {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  document::ProjectPreview preview{"No embedded preview available", std::nullopt, nullptr};
  auto bytes = preview_bytes(0);
  if (!bytes) {
    if (bytes.error().kind == ErrorKind::Missing || bytes.error().kind == ErrorKind::Malformed) return preview;
    return std::unexpected(bytes.error());
  }
  auto decoded = image::decode_thumbnail(bytes->bytes);
  if (!decoded) return preview;
  auto raster = document::Raster::make(decoded->width, decoded->height, std::move(decoded->pixels));
  if (!raster) return preview;
  preview.origin = "SketchUp thumbnail";
  preview.image = std::make_shared<const document::Raster>(std::move(*raster));
  return preview;
}

}  // namespace vornet::content::sketchup
