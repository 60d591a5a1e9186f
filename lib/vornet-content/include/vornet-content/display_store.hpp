#pragma once
// The disk store of prepared display images and browser thumbnails that a
// session may hold. It never reports errors: a store that cannot serve answers
// none or no, and a save that fails is dropped.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vornet-document/raster.hpp"
#include "vornet-image/sheet_image.hpp"

namespace vornet::content {

// The address of one display tile of a sheet.
struct DisplayTile {
  std::uint32_t level = 0;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  friend bool operator==(const DisplayTile&, const DisplayTile&) = default;
};

// A native image's key: the catalog entry and the tile.
struct NativeKey {
  std::uint64_t entry = 0;
  DisplayTile tile;
  friend bool operator==(const NativeKey&, const NativeKey&) = default;
};

namespace store {

class DisplayStore {
 public:
  virtual ~DisplayStore() = default;
  virtual std::optional<image::SheetImage> load_native(const NativeKey& key, image::Format format) = 0;
  virtual void save_native(const NativeKey& key, image::Format format, const image::SheetImage& image) = 0;
  // Whether `bytes` more fit without evicting anything.
  virtual bool native_spare(std::uint64_t bytes) = 0;
  // Stores only when the image fits without evicting; answers whether it did.
  virtual bool save_native_spare(const NativeKey& key, const image::SheetImage& image) = 0;
  // A padded tile's plain RGB pixels, the form a device that decodes block
  // compression in software shows its tiles in: kept in that form they cost
  // no encoding to keep and no decoding to show. A store that keeps none
  // answers none and no.
  virtual std::optional<document::Raster> load_plain(const NativeKey&) { return std::nullopt; }
  virtual void save_plain(const NativeKey&, const document::Raster&) {}
  // Stores only when the pixels fit without evicting; answers whether it did.
  virtual bool save_plain_spare(const NativeKey&, const document::Raster&) { return false; }
  virtual std::optional<std::vector<std::uint8_t>> load_thumbnail(std::uint64_t entry) = 0;
  virtual void save_thumbnail(std::uint64_t entry, std::span<const std::uint8_t> png) = 0;
};

}  // namespace store

namespace thumbnails {

// An 8-bit RGB PNG of the picture (no chunks beyond IHDR, IDAT and IEND, zlib
// level 1: a page's preview is mostly paper, which the fastest level already
// packs tightly); nothing for an empty picture or one whose pixels do not
// match its size.
std::optional<std::vector<std::uint8_t>> encode(const document::Raster& picture);

// A preview kept compact: its encoded picture (PNG, or JPEG as a document
// stores it) and the size it decodes to.
struct Packed {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  [[nodiscard]] std::uint64_t decoded_bytes() const { return std::uint64_t{width} * height * 3; }
};

// The RGB picture of packed bytes; nothing when they do not decode to an RGB
// picture of the size they claim.
std::optional<document::Raster> expand(const Packed& packed);

}  // namespace thumbnails

}  // namespace vornet::content
