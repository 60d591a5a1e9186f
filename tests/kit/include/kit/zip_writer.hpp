#pragma once
// Builds ZIP archives byte by byte for reader tests: stored and deflated entries,
// entry and archive comments, zip64 records, and fields that can be made wrong on
// purpose (CRC, sizes, counts, flags) to show how a reader refuses them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

using ByteVec = std::vector<unsigned char>;

ByteVec bytes_of(std::string_view text);
// Raw DEFLATE (no zlib header) of `data`.
ByteVec deflate_raw(const ByteVec& data);

struct ZipEntry {
  std::string name;
  ByteVec data;                    // the uncompressed content
  std::uint16_t method = 0;        // 0 stored, 8 deflated; other values are written as given over stored data
  std::uint16_t flags = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t disk_start = 0;
  std::optional<std::uint32_t> crc;               // a wrong CRC-32 on purpose
  std::optional<std::uint64_t> declared_size;     // the uncompressed size the headers claim
  std::optional<ByteVec> compressed_override;     // bytes written as the entry's data
  bool zip64_extra = false;  // sizes and offset as FFFFFFFF with a zip64 extra field
  std::string comment;
};

class ZipWriter {
 public:
  ZipEntry& add(std::string name, ByteVec data, std::uint16_t method = 0);
  ZipEntry& add_deflated(std::string name, ByteVec data) { return add(std::move(name), std::move(data), 8); }

  ZipWriter& archive_comment(ByteVec comment);
  ZipWriter& zip64_end(bool on = true);
  ZipWriter& entries_on_disk(std::uint16_t count);      // differs from the total on purpose
  ZipWriter& directory_size(std::uint32_t size);        // a wrong central directory size
  ZipWriter& trailing(ByteVec bytes);                   // bytes after the end record (no comment length)

  [[nodiscard]] ByteVec finish() const;

 private:
  std::vector<ZipEntry> entries_;
  ByteVec comment_;
  ByteVec trailing_;
  bool zip64_ = false;
  std::optional<std::uint16_t> entries_on_disk_;
  std::optional<std::uint32_t> directory_size_;
};

// The two serialised header strings of a SketchUp file.
ByteVec skp_header(std::string_view version);
// A UTF-16 string with the FF FE FF marker and a count byte.
ByteVec mfc_string(std::u16string_view text);
// A VFF file: header, "VFF", `gap` filler bytes, then the archive.
ByteVec vff_file(std::string_view version, const ByteVec& archive, std::size_t gap = 8);

}  // namespace kit
