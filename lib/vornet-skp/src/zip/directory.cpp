// The end-of-central-directory record, classic and zip64, found by a bounded
// backward search in overlapping windows.
#include <algorithm>

#include "le.hpp"
#include "vornet-skp/zip.hpp"

namespace vornet_skp::zip::directory {

namespace {
constexpr std::uint64_t kWindow = 4096;
constexpr std::uint64_t kWindowStep = 4093;  // windows overlap by 3 bytes
constexpr std::uint64_t kLongestTail = 65'556;

// Searches from the end, so the last signature in the archive wins. The caller must pass at least
// 22 bytes, or n - 18 would wrap. Capping the end there makes n - 22 the highest position tried,
// which leaves room for the whole fixed record.
std::optional<std::uint64_t> find_end_record(Bytes a, ZipError& error) {
  const std::uint64_t n = a.size();
  std::uint64_t start = n > kWindow ? n - kWindow : 0;
  std::uint64_t end = std::min(start + kWindow, n - 18);
  for (;;) {
    if (end >= start + 4) {
      for (std::uint64_t p = end - 4 + 1; p-- > start;) {
        if (le::sig(a, p, 0x05, 0x06)) return p;
      }
    }
    // Tested after a window has been scanned, so the window that crosses the limit is still
    // searched in full.
    if (start == 0 || n - start > kLongestTail) {
      error = ZipError::FailedFindingCentralDir;
      return std::nullopt;
    }
    start = start > kWindowStep ? start - kWindowStep : 0;
    end = std::min(start + kWindow, n - 18);
  }
}
}  // namespace

ZipResult<EndRecord> EndRecord::read_zip64(Bytes record, std::uint32_t locator_disk_count) {
  if (record.size() < 56) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  // This length leaves out the first 12 bytes of the record, so the smallest record of 56 bytes
  // states 44.
  if (le::u64(record, 4) <= 43) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  if (locator_disk_count != 1) return std::unexpected(ZipError::UnsupportedMultidisk);
  EndRecord out;
  out.disk_number = le::u32(record, 16);
  out.central_directory_disk = le::u32(record, 20);
  out.entries_on_disk = le::u64(record, 24);
  out.entries_total = le::u64(record, 32);
  out.central_directory_size = le::u64(record, 40);
  out.central_directory_offset = le::u64(record, 48);
  constexpr std::uint64_t k4G = 4'294'967'296ULL;
  // Keeping the counts below 2^32 lets read narrow the total to 32 bits and multiply it by 46
  // without overflow.
  if (out.entries_on_disk >= k4G || out.entries_total >= k4G) return std::unexpected(ZipError::TooManyFiles);
  if (out.central_directory_size >= k4G) return std::unexpected(ZipError::UnsupportedCdirSize);
  return out;
}

ZipResult<Directory> Directory::read(Bytes a) {
  const std::uint64_t n = a.size();
  if (n < 22) return std::unexpected(ZipError::NotAnArchive);
  ZipError search_error = ZipError::FailedFindingCentralDir;
  auto found = find_end_record(a, search_error);
  if (!found) return std::unexpected(search_error);
  const std::uint64_t p = *found;

  EndRecord values;
  std::uint64_t directory_limit = p;
  bool zip64 = false;
  // The 20-byte zip64 locator sits directly before the end record, and 76 leaves room for it and a
  // 56-byte zip64 record. The locator holds the record's offset at p - 12 and the disk count at p
  // - 4. If no record signature is found at that offset, the classic values are used.
  if (p >= 76 && le::sig(a, p - 20, 0x06, 0x07)) {
    const std::uint64_t locator_offset = le::u64(a, p - 12);
    if (locator_offset > n || n - locator_offset < 56) return std::unexpected(ZipError::NotAnArchive);
    if (le::sig(a, locator_offset, 0x06, 0x06)) {
      auto record = EndRecord::read_zip64(a.subspan(locator_offset, 56), le::u32(a, p - 4));
      if (!record) return std::unexpected(record.error());
      values = *record;
      directory_limit = p - 76;
      zip64 = true;
    }
  }
  if (!zip64) {
    values.disk_number = le::u16(a, p + 4);
    values.central_directory_disk = le::u16(a, p + 6);
    values.entries_on_disk = le::u16(a, p + 8);
    values.entries_total = le::u16(a, p + 10);
    values.central_directory_size = le::u32(a, p + 12);
    values.central_directory_offset = le::u32(a, p + 16);
  }
  // All entries must be on one disk, numbered 0 or 1.
  if (values.entries_on_disk != values.entries_total || values.disk_number != values.central_directory_disk ||
      values.disk_number > 1) {
    return std::unexpected(ZipError::UnsupportedMultidisk);
  }
  const std::uint64_t offset = values.central_directory_offset;
  const std::uint64_t size = values.central_directory_size;
  // The first test keeps offset + size from wrapping in the last one. The directory must end
  // before the end record, or before the space of the zip64 record and locator when those are
  // used.
  if (offset > UINT64_MAX - size || size < 46 * values.entries_total || offset + size > directory_limit) {
    return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  }
  return Directory{offset, offset + size, static_cast<std::uint32_t>(values.entries_total), values.disk_number};
}

}  // namespace vornet_skp::zip::directory
