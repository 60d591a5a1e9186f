/*
 * Prepares a small preview of a source within a memory budget, from a cached record or by opening
 * the content. prepare reserves memory, tries to own the record folder, prunes it and reads the
 * record; on a miss it renders, scales the picture and checks that the source is unchanged. finish
 * then cuts the reservation to the preview's size and ties the two together. A freshly made
 * preview may also carry a CacheWrite holding the folder lock, and persist uses it to store the
 * record in a separate step.
 */
#include "vornet-desktop/recent_preview.hpp"

#include <cctype>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "home_cache.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-image/bounded.hpp"
#include "vornet-image/png.hpp"
#include "vornet-desktop/durable.hpp"
#include "vornet-desktop/disk_cache.hpp"
#include "vornet-desktop/file_source.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-content/session.hpp"

namespace vornet::desktop::recent_preview {

namespace fs = std::filesystem;
using app::Failure;
using app::FailureCode;
using content::ResourceClass;

namespace {

Failure stopped() { return Failure(FailureCode::Cancelled); }

// A record name is 64 hex digits followed by ".vrp", 68 bytes in all. The length test comes first
// because the later ones index up to byte 64.
bool is_record(std::string_view name) {
  if (name.size() != 68 || !is_valid_utf8(name)) return false;
  for (const char c : name.substr(0, 64)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return name[64] == '.' && home_cache::extension_is(name, "vrp");
}

// Goes from the last byte to the first, so 2C 01 00 00 becomes 0x012C, which is 300. The caller
// must have checked that four bytes are present.
std::uint32_t le32(std::string_view bytes) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::string record_name(std::string_view source) { return home_cache::record_name(source, ".vrp"); }

fs::path folder(const fs::path& cache_base) { return home_cache::beside(cache_base, kFolder); }

// Returns the same text as revision below, but with the error as a Failure, which is what prepare
// returns. revision gives a plain message that names the source.
std::expected<std::string, Failure> stamp(const fs::path& source) {
  auto revision = native_fs::source_revision(source);
  if (!revision) return std::unexpected(Failure::io(revision.error().text));
  return std::move(*revision);
}

std::expected<std::string, std::string> revision(const fs::path& source) {
  auto revision = native_fs::source_revision(source);
  if (!revision) return std::unexpected(fmt::format("Cannot inspect {}: {}", display(source), revision.error().text));
  return std::move(*revision);
}

// A record is eight bytes of magic, a four-byte little-endian header length, a JSON header and an
// optional picture. With a 300-byte header, the JSON fills bytes 12 to 311 and the picture starts
// at 312.
std::expected<document::ProjectPreview, std::string> read(const fs::path& record, std::string_view revision) {
  auto bytes = file_io::read_bounded(record, kRecordLimit);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view all = *bytes;
  if (all.size() < 8 || all.substr(0, 8) != kMagic) return std::unexpected(std::string("Invalid preview cache version"));
  const std::string_view after = all.substr(8);
  if (after.size() < 4) return std::unexpected(std::string("Truncated preview cache"));
  const std::uint32_t length = le32(after);
  // The length comes from the file, so it is bounded here and compared with the bytes present
  // before it is used to cut the view.
  if (length > kHeaderLimit) return std::unexpected(std::string("Oversized preview cache header"));
  // The sum is made in 64 bits, so adding 4 cannot wrap around.
  if (after.size() < std::uint64_t{length} + 4) return std::unexpected(std::string("Truncated cache metadata"));
  const std::string_view header_text = after.substr(4, length);
  nlohmann::json header;
  try {
    header = nlohmann::json::parse(header_text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // The revision is checked before the picture is decoded, so a stale record costs no decoding.
  // prepare takes the error as a miss.
  const auto* stored = header.is_object() && header.contains("revision") ? &header["revision"] : nullptr;
  if (stored == nullptr || !stored->is_string() || stored->get<std::string>() != revision) {
    return std::unexpected(std::string("Stale preview cache"));
  }
  document::ProjectPreview preview;
  if (header.contains("title") && header["title"].is_string()) preview.title = header["title"].get<std::string>();
  // The origin is required while the title is optional, so a record without an origin is refused
  // as a whole.
  if (!header.contains("origin") || !header["origin"].is_string()) {
    return std::unexpected(std::string("Missing preview origin"));
  }
  preview.origin = header["origin"].get<std::string>();
  const std::string_view picture = after.substr(4 + length);
  // No bytes after the header is a valid record of a preview without a picture; image then stays
  // null.
  if (!picture.empty()) {
    auto decoded = image::decode_thumbnail(
        std::span(reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()));
    if (!decoded) return std::unexpected(decoded.error().text());
    preview.image = std::make_shared<const document::Raster>(
        document::Raster{decoded->width, decoded->height, std::move(decoded->pixels)});
  }
  return preview;
}

// Produces the layout that read expects and applies the same header and record limits, so an
// oversized preview fails here before a file is written.
std::expected<void, std::string> write(const fs::path& record, std::string_view revision,
                                       const document::ProjectPreview& preview) {
  nlohmann::ordered_json header;
  header["origin"] = preview.origin;
  header["revision"] = std::string(revision);
  header["title"] = preview.title ? nlohmann::ordered_json(*preview.title) : nlohmann::ordered_json(nullptr);
  std::string text;
  try {
    // Invalid UTF-8 in the origin or title is replaced rather than making dump throw.
    text = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A header the reader would refuse would make every later preparation start afresh.
  if (text.size() > kHeaderLimit) return std::unexpected(std::string("Oversized preview cache header"));
  std::string bytes(kMagic);
  const auto length = static_cast<std::uint32_t>(text.size());
  // Low byte first, the order le32 undoes: 300 is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  bytes += text;
  if (preview.image) {
    auto png = image::encode_png(preview.image->pixels, preview.image->width, preview.image->height, 3);
    if (!png) return std::unexpected(png.error());
    bytes.append(reinterpret_cast<const char*>(png->data()), png->size());
  }
  if (bytes.size() > kRecordLimit) return std::unexpected(std::string("Preview cache record exceeds limit"));
  if (auto written = state_file::write(record, bytes); !written) return std::unexpected(written.error().text);
  return {};
}

// Takes no lock of its own; prepare calls it once it owns the folder.
void prune(const fs::path& preview_folder, const std::vector<PathBytes>& keep) {
  std::vector<std::string> names;
  names.reserve(keep.size());
  for (const auto& path : keep) names.push_back(record_name(path));
  home_cache::prune(preview_folder, names, is_record);
}

// Takes over the reservation made for the work. On an early return the by-value parameter is
// destroyed along with the preview, so neither outlives a failure.
std::expected<std::shared_ptr<AdmittedPreview>, Failure> finish(document::ProjectPreview preview,
                                                                std::string revision,
                                                                content::Reservation reservation,
                                                                const CancelCheck& cancel) {
  if (cancelled(cancel)) return std::unexpected(stopped());
  // A preview without a picture is charged the fixed overhead alone.
  const std::uint64_t bytes = (preview.image ? preview.image->pixels.size() : 0) + kAdmittedOverhead;
  if (auto resized = reservation.resize_to(bytes, 0); !resized) return std::unexpected(Failure::from(resized.error()));
  if (auto moved = reservation.phase(content::ReservationPhase::Allocated); !moved) {
    return std::unexpected(Failure::from(moved.error()));
  }
  // The reservation lives inside the shared object, so the budget stays charged until the last
  // holder lets the preview go.
  return std::make_shared<AdmittedPreview>(
      AdmittedPreview{std::move(preview), std::move(revision), std::move(reservation)});
}

std::expected<PreparedPreview, Failure> prepare(const PathBytes& source, const std::optional<fs::path>& cache_base,
                                                const std::vector<PathBytes>& keep, const CancelCheck& cancel,
                                                const std::shared_ptr<content::PreparationBudget>& budget) {
  if (cancelled(cancel)) return std::unexpected(stopped());
  // Memory is reserved before the record is read, so a full budget stops the work at the start.
  auto reservation = budget->reserve_parts(ResourceClass::Drawings, kReadReservation, 0);
  if (!reservation) return std::unexpected(Failure::from(reservation.error()));
  const fs::path path(source);
  auto expected = stamp(path);
  if (!expected) return std::unexpected(expected.error());

  std::optional<fs::path> records;
  std::optional<durable::OwnedLock> lock;
  if (cache_base) {
    records = folder(*cache_base);
    // Without the lock the preview is still made, but records are not pruned, read or written.
    if (auto owned = cache_namespace::own(*records)) lock.emplace(std::move(*owned));
  }
  if (lock) {
    prune(*records, keep);
    // Failures of read, such as a stale revision or a damaged picture, end up here as a miss and
    // the preview is made anew.
    if (auto cached = read(*records / record_name(source), *expected)) {
      auto again = stamp(path);
      if (!again) return std::unexpected(again.error());
      // The source changed while its record was being read, so the call fails instead of returning
      // a picture of the earlier state.
      if (*again != *expected) return std::unexpected(Failure(FailureCode::SourceChanged));
      auto admitted = finish(std::move(*cached), *expected, std::move(*reservation), cancel);
      if (!admitted) return std::unexpected(admitted.error());
      // The empty first member means that there is nothing to store, so persist returns at once
      // for a cached preview.
      return PreparedPreview{std::nullopt, std::move(*admitted)};
    }
  }
  if (cancelled(cancel)) return std::unexpected(stopped());
  { auto released = std::move(*reservation); }
  // The reservation for reading was given back just above. Keeping it would make this request
  // compete with memory that the call no longer needs.
  auto working = budget->reserve_parts(ResourceClass::Drawings, kPrepareReservation, 0);
  if (!working) return std::unexpected(Failure::from(working.error()));

  auto session = file_source::open_content(path);
  if (!session) return std::unexpected(session.error());
  content::ContentSession opened = std::move(*session).with_preparation_budget(budget);
  auto preview = opened.project_preview(cancel);
  if (!preview) return std::unexpected(Failure::from(preview.error()));
  if (preview->image) {
    // The preview's picture is shared as const, so the scaled one goes into a new Raster and
    // replaces the pointer.
    image::Raster raster{preview->image->pixels, preview->image->width, preview->image->height};
    auto fitted = image::fit_within(std::move(raster), kFitWidth, kFitHeight);
    preview->image = std::make_shared<const document::Raster>(
        document::Raster{fitted.width, fitted.height, std::move(fitted.pixels)});
  }
  // Checked after rendering and before the CacheWrite is built, so a picture made while the source
  // was changing is neither returned nor stored.
  auto again = stamp(path);
  if (!again) return std::unexpected(again.error());
  if (*again != *expected) return std::unexpected(Failure(FailureCode::SourceChanged));
  { auto closed = std::move(opened); }

  std::optional<CacheWrite> pending;
  if (records && lock) {
    // The lock moves into the pending write, so the folder stays owned between this call and
    // persist. If finish fails below, pending is destroyed and the lock goes with it.
    pending.emplace(CacheWrite{*records / record_name(source), path, *expected, budget, std::move(*lock)});
  }
  // The session was closed just above, before finish lowers the reservation; in the other order
  // its memory would outlast the larger charge.
  auto admitted = finish(std::move(*preview), *expected, std::move(*working), cancel);
  if (!admitted) return std::unexpected(admitted.error());
  return PreparedPreview{std::move(pending), std::move(*admitted)};
}

// Storing is best effort: cancellation, a changed source, a full budget or a failed write leaves
// no report, and the preview itself stays usable.
void PreparedPreview::persist(const CancelCheck& cancel) const {
  if (!cache_write || cancelled(cancel)) return;
  // Time may have passed since prepare, so the source is inspected again and a record that would
  // already be stale is not written.
  const auto now = revision(cache_write->source);
  if (!now || *now != cache_write->revision) return;
  // Encoding the picture and building the record need memory beyond the preview's own charge. This
  // reservation covers it and ends with the call.
  auto working = cache_write->budget->reserve_parts(ResourceClass::Drawings, kWriteReservation, 0);
  if (!working) return;
  (void)write(cache_write->path, cache_write->revision, preview->preview);
}

}  // namespace vornet::desktop::recent_preview
