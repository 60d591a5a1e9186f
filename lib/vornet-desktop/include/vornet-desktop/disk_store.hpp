#pragma once
// The session-side services backed by the display disk cache: the store of
// compressed sheet images and thumbnails, keyed by the project file's identity so
// a changed file never sees its earlier images, and the temporary disk spools of
// legacy model geometry under a byte quota shared by the whole process.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vornet-content/display_store.hpp"
#include "vornet-content/resident/legacy_backing.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::desktop::disk_cache {

inline constexpr std::uint32_t kStoreVersion = 4;
inline constexpr std::uint64_t kMaxThumbnailBytes = 2'097'152;

// 1 BC7, 2 ASTC 4x4, 3 ETC2 RGBA.
std::uint32_t format_code(image::Format format);
std::string native_name(const std::string& id, image::Format format, const content::NativeKey& key);
std::string thumbnail_name(const std::string& id, std::uint64_t entry);
std::string plain_name(const std::string& id, const content::NativeKey& key);

class Store final : public content::store::DisplayStore {
 public:
  Store(std::string id, std::shared_ptr<DiskCache> cache) : id_(std::move(id)), cache_(std::move(cache)) {}

  std::optional<image::SheetImage> load_native(const content::NativeKey& key, image::Format format) override;
  void save_native(const content::NativeKey& key, image::Format format, const image::SheetImage& image) override;
  bool native_spare(std::uint64_t bytes) override;
  bool save_native_spare(const content::NativeKey& key, const image::SheetImage& image) override;
  std::optional<document::Raster> load_plain(const content::NativeKey& key) override;
  void save_plain(const content::NativeKey& key, const document::Raster& pixels) override;
  bool save_plain_spare(const content::NativeKey& key, const document::Raster& pixels) override;
  std::optional<std::vector<std::uint8_t>> load_thumbnail(std::uint64_t entry) override;
  void save_thumbnail(std::uint64_t entry, std::span<const std::uint8_t> png) override;

 private:
  std::string id_;
  std::shared_ptr<DiskCache> cache_;
};

namespace spool {

// A byte budget shared by every spool of the process.
struct Quota {
  std::atomic<std::uint64_t>& used;
  std::uint64_t limit;
  // Adds `bytes` only when the sum neither overflows nor passes `limit`.
  bool reserve(std::uint64_t bytes);
};

class DiskSpool;

class LegacySpools final : public content::LegacyBacking {
 public:
  explicit LegacySpools(std::shared_ptr<DiskCache> cache) : cache_(std::move(cache)) {}
  content::Result<std::unique_ptr<content::Spool>> temporary_export(std::uint64_t initial) override;

 private:
  std::shared_ptr<DiskCache> cache_;
};

}  // namespace spool

}  // namespace vornet::desktop::disk_cache
