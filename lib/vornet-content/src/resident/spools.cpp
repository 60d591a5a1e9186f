/*
 * Stores the decoded geometry of a legacy model either in reserved memory or in a disk spool of
 * the backing, both behind the GeometrySpool interface. `geometry_spool` makes the choice and
 * falls back from one to the other. The memory spool takes appended chunks up to its admitted
 * size, and sealing it checks that exactly that much arrived. The disk spool forwards its calls
 * and translates errors with `to_zres`. A successful result that holds a null pointer means that
 * no disk spool is on offer, which callers must tell apart from a failure.
 */
#include "resident/spools.hpp"

#include <cstring>
#include <new>

namespace vornet::content::resident {

namespace {

constexpr const char* kOutside = "ZRES source range outside input";

// Subtracts instead of adding, because `offset + size` could wrap and pass. With length 100 and
// offset 90, size 10 fits and size 20 does not; an empty range at the very end is allowed.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
  return offset <= length && size <= length - offset;
}

zres::Status forward(const Status& status) {
  if (status) return {};
  return std::unexpected(to_zres(status.error()));
}

}  // namespace

// The reader has fewer error kinds, so several content kinds share one: a missing password, for
// example, arrives as Unsupported. The detail text is kept.
zres::Error to_zres(const Error& error) {
  zres::ErrorKind kind = zres::ErrorKind::Malformed;
  switch (error.kind) {
    case ErrorKind::Cancelled: kind = zres::ErrorKind::Cancelled; break;
    case ErrorKind::Io: kind = zres::ErrorKind::Io; break;
    case ErrorKind::SourceChanged: kind = zres::ErrorKind::SourceChanged; break;
    case ErrorKind::Missing: kind = zres::ErrorKind::Missing; break;
    case ErrorKind::Ambiguous:
    case ErrorKind::Malformed:
    case ErrorKind::Internal: kind = zres::ErrorKind::Malformed; break;
    case ErrorKind::Unsupported:
    case ErrorKind::PasswordRequired:
    case ErrorKind::EngineUnavailable: kind = zres::ErrorKind::Unsupported; break;
    case ErrorKind::WorkLimit:
    case ErrorKind::ResourceLimit: kind = zres::ErrorKind::ResourceLimit; break;
  }
  return zres::Error{kind, error.detail};
}

// The range is half open and points straight into the buffer. Appending within the reserved
// capacity does not move the data, so the view lasts as long as the spool.
std::optional<zres::source::Bytes> RamExport::borrow_range(std::uint64_t start, std::uint64_t end) {
  if (start > end || end > buffer_.size()) return std::nullopt;
  return zres::source::Bytes(buffer_.data() + start, static_cast<std::size_t>(end - start));
}

zres::Status RamExport::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (!within(offset, buffer.size(), buffer_.size())) return zres::error::malformed(kOutside);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!buffer.empty()) std::memcpy(buffer.data(), buffer_.data() + offset, buffer.size());
  return {};
}

zres::Status RamExport::append(std::span<const std::uint8_t> bytes) {
  // The subtraction cannot wrap, since the buffer starts empty and this check keeps it within
  // `admitted_`. With 100 admitted and 90 held, 10 more bytes fit and 11 are refused whole.
  if (bytes.size() > admitted_ - buffer_.size()) return zres::error::limit("Legacy export exceeds admitted RAM backing");
  // The capacity was taken when the spool was made, so this never reallocates.
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

zres::Status RamExport::seal() {
  // Too many bytes were already refused by `append`, so this catches an export that ended early.
  if (buffer_.size() != admitted_) return zres::error::malformed("Legacy export length differs from header");
  return {};
}

zres::Status HostSpool::validate() { return forward(spool_->validate()); }
zres::Status HostSpool::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  return forward(spool_->read_exact_at(offset, buffer));
}
zres::Status HostSpool::append(std::span<const std::uint8_t> bytes) { return forward(spool_->append(bytes)); }
zres::Status HostSpool::seal() { return forward(spool_->seal()); }

Result<std::unique_ptr<GeometrySpool>> disk_export(LegacyBacking* backing, std::uint64_t bytes) {
  if (backing == nullptr) return std::unique_ptr<GeometrySpool>();
  auto spool = backing->temporary_export(bytes);
  if (!spool) return std::unexpected(spool.error());
  if (!*spool) return std::unique_ptr<GeometrySpool>();
  return std::unique_ptr<GeometrySpool>(std::make_unique<HostSpool>(std::move(*spool)));
}

Result<std::unique_ptr<GeometrySpool>> geometry_spool(PreparationBudget& budget, LegacyBacking* backing,
                                                      std::uint64_t bytes) {
  if (auto ok = budget.check_growth(); !ok) return std::unexpected(ok.error());
  std::optional<Result<std::unique_ptr<GeometrySpool>>> disk;
  if (budget.prefer_disk_backing(bytes)) {
    // A disk failure is remembered, not returned, because memory may still do.
    disk = disk_export(backing, bytes);
    if (*disk && **disk) return std::move(*disk);
  }
  std::string memory_failure;
  if (auto reservation = budget.reserve_parts(ResourceClass::Content, bytes, 0)) {
    try {
      std::vector<std::uint8_t> buffer;
      // Takes the whole capacity now, so that lack of memory shows here, where disk is still an
      // option, and not halfway through the export.
      if (bytes > 0) buffer.reserve(static_cast<std::size_t>(bytes));
      return std::unique_ptr<GeometrySpool>(std::make_unique<RamExport>(std::move(buffer), std::move(*reservation), bytes));
    } catch (const std::bad_alloc& e) {
      memory_failure = e.what();
    } catch (const std::length_error& e) {
      memory_failure = e.what();
    }
  } else {
    memory_failure = reservation.error().detail;
  }
  if (auto ok = budget.check_growth(); !ok) return std::unexpected(ok.error());
  // The backing is not asked twice: an error or a null from the first attempt is reused and
  // decides the outcome below.
  if (!disk) disk = disk_export(backing, bytes);
  if (!*disk) return std::unexpected(disk->error());
  if (**disk) return std::move(*disk);
  return std::unexpected(Error(ErrorKind::ResourceLimit, "Legacy decoded export: " + memory_failure +
                                                             " Temporary disk backing is unavailable."));
}

}  // namespace vornet::content::resident
