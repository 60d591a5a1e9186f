#pragma once
// Builds BXCN paged archives from the format rules: a page allocator, page
// chains, streams with their page maps, item directories, the compressed item
// metadata pool, and the publication index and item directory of the header.
// Pages stay writable until build() so tests can corrupt any field.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kit::bxcn {

using Identity = std::array<std::uint8_t, 16>;

struct StreamRef {
  std::uint32_t map_page = 0;
  std::uint64_t length = 0;
  [[nodiscard]] std::array<std::uint8_t, 12> bytes() const;
};

struct DirectoryRecord {
  std::string tag;          // three ASCII letters or digits
  std::uint8_t version = 1;
  StreamRef stream;
};

class Writer {
 public:
  explicit Writer(std::uint32_t page_size = 4096);

  [[nodiscard]] std::uint32_t page_size() const { return page_size_; }
  // `count` new consecutive pages; returns the first.
  std::uint32_t allocate(std::uint32_t count = 1);
  [[nodiscard]] std::uint32_t page_count() const { return static_cast<std::uint32_t>(pages_.size()); }
  std::vector<std::uint8_t>& page(std::uint32_t p) { return pages_.at(p); }
  void put32(std::uint32_t page, std::size_t offset, std::uint32_t value);
  void put64(std::uint32_t page, std::size_t offset, std::uint64_t value);

  // A page chain carrying `payload`; returns its first page and the pages used.
  std::pair<std::uint32_t, std::vector<std::uint32_t>> chain(std::span<const std::uint8_t> payload);
  // A stream: its data on consecutive pages and a page map chain listing them.
  StreamRef stream(std::span<const std::uint8_t> data);
  // The page map of a stream whose data pages are given explicitly (for corrupt maps).
  StreamRef stream_with_map(std::uint64_t length, const std::vector<std::uint32_t>& data_pages);

  // An item: its entry directory stream; returns the 68-byte publication record.
  std::vector<std::uint8_t> item(const Identity& id, const std::vector<DirectoryRecord>& records);
  // Writes the publication index stream and the item directory chain for the
  // items in the given publication order and points the header at them.
  void publish(const std::vector<std::vector<std::uint8_t>>& publication_records);

  // Header fields.
  std::uint8_t version = 1;
  std::optional<std::uint32_t> header_page_size;  // default: the real page size
  StreamRef index;
  std::uint32_t directory_page = 0;

  [[nodiscard]] std::vector<std::uint8_t> build() const;

 private:
  std::uint32_t page_size_;
  std::vector<std::vector<std::uint8_t>> pages_;
};

// Item metadata: the decoded pool, the record area and the whole stream.
struct Metadata {
  std::vector<std::string> strings;
  std::optional<std::vector<double>> resolutions;
  std::uint32_t ref16 = 0;  // record 8 string reference at offset 16
  std::uint32_t ref20 = 0;  // and at offset 20
  std::optional<std::pair<double, double>> canvas;  // last record of 20 bytes
  std::vector<std::vector<std::uint8_t>> records;   // empty: the accepted profile
  bool wide_block = false;    // 9-byte QuickLZ header
  bool stored_block = false;  // stored QuickLZ block
  std::uint32_t wrapper = 1;
};

std::vector<std::uint8_t> metadata_pool(const Metadata& m);
std::vector<std::vector<std::uint8_t>> profile_records(const Metadata& m);
std::vector<std::uint8_t> record_area(const std::vector<std::vector<std::uint8_t>>& records);
std::vector<std::uint8_t> metadata_stream(const Metadata& m);

// A tile stream of a raster sheet: tile count, the 24-byte tile table, then
// the tile data. Fields left unset take the values that place each tile's
// bytes after the table in order.
struct Tile {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  std::uint32_t page = 0;
  std::vector<std::uint8_t> png;
  std::optional<std::uint64_t> offset;  // from the stream start
  std::optional<std::uint32_t> length;
};
std::vector<std::uint8_t> tile_stream(const std::vector<Tile>& tiles,
                                      std::optional<std::uint32_t> count = std::nullopt);

Identity identity(std::uint8_t seed);

}  // namespace kit::bxcn
