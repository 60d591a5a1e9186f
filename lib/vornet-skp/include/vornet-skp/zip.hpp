#pragma once
// The ZIP container inside VFF files, read in place over the admitted bytes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vornet-skp/error.hpp"

namespace vornet_skp::header {
struct Header;
}

namespace vornet_skp::zip {

enum class ZipError : std::uint8_t {
  NotAnArchive = 0,
  MissingContainer = 1,
  OutputLimit = 2,
  Cancelled = 3,
  FailedFindingCentralDir = 4,
  InvalidHeaderOrCorrupted = 5,
  UnsupportedMultidisk = 6,
  TooManyFiles = 7,
  UnsupportedCdirSize = 8,
  UnsupportedEncryption = 9,
  UnsupportedMethod = 10,
  FileReadFailed = 11,
  InvalidParameter = 12,
  DecompressionFailed = 13,
  UnexpectedDecompressedSize = 14,
  CrcCheckFailed = 15,
};

std::string_view display(ZipError error);
std::string_view debug_name(ZipError error);

template <typename T>
using ZipResult = std::expected<T, ZipError>;

// Shared by every extraction of one decode: the output budget only shrinks.
struct ExtractContext {
  Cancel cancel;
  std::uint64_t remaining = 0;
};

struct ZipFileStat {
  ByteBuf name;  // up to the first zero byte, at most 511 bytes
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  bool is_directory = false;
};

namespace directory {

struct Directory {
  std::uint64_t central_directory_offset = 0;
  std::uint64_t central_directory_end = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t disk_number = 0;

  static ZipResult<Directory> read(Bytes archive);
};

struct EndRecord {
  std::uint32_t disk_number = 0;
  std::uint32_t central_directory_disk = 0;
  std::uint64_t entries_on_disk = 0;
  std::uint64_t entries_total = 0;
  std::uint64_t central_directory_size = 0;
  std::uint64_t central_directory_offset = 0;

  static ZipResult<EndRecord> read_zip64(Bytes record, std::uint32_t locator_disk_count);
};

}  // namespace directory

class ZipArchive {
 public:
  // Finds the archive behind the "VFF" marker of the header's file.
  static ZipResult<ZipArchive> from_vff(const header::Header& header);
  // Opens an archive that starts at the first byte of `archive` (used by from_vff).
  static ZipResult<ZipArchive> open(Bytes archive);

  [[nodiscard]] std::size_t entry_count() const { return entry_offsets_.size(); }
  // Case-folded (A-Z only) lookup; the name ends at its first zero byte.
  [[nodiscard]] std::optional<std::uint32_t> locate(Bytes name) const;
  [[nodiscard]] std::optional<std::uint32_t> locate(std::string_view name) const;
  [[nodiscard]] ZipResult<ZipFileStat> stat(std::uint32_t index) const;
  [[nodiscard]] ZipResult<ByteBuf> extract(std::uint32_t index, ExtractContext& context) const;

 private:
  [[nodiscard]] Bytes entry_name(std::uint32_t index, bool& inside) const;

  std::vector<std::uint64_t> entry_offsets_;
  std::vector<std::uint32_t> name_order_;
  Bytes archive_;
  Bytes central_directory_;
  std::uint64_t central_directory_offset_ = 0;
};

namespace extraction {
ZipResult<ByteBuf> stored(Bytes data, std::uint64_t uncompressed_size);
ZipResult<ByteBuf> deflated(Bytes data, std::uint64_t expected_size, const Cancel& cancel);
}  // namespace extraction

}  // namespace vornet_skp::zip
