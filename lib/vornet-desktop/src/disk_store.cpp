#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vornet-desktop/disk_store.hpp"

#include "vornet-base/blake3.hpp"
#include "vornet-base/regular_file.hpp"

namespace vornet::desktop::disk_cache {

namespace fs = std::filesystem;
using content::NativeKey;
using image::SheetImage;

namespace {

constexpr std::uint64_t kMaxNativeRead = image::kMaxKtx2Bytes + 1;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? ~std::uint64_t{0} : sum;
}

// At most `limit` bytes of a regular file; `not_regular` when it is something else.
OsResult<std::vector<std::uint8_t>> read_regular(const fs::path& path, std::uint64_t limit,
                                                 std::string_view not_regular) {
  auto read = regular_file::read(path, limit, regular_file::Links::Refuse);
  if (!read) {
    if (read.error().refusal == regular_file::Refusal::NotRegular)
      return std::unexpected(OsError::other(std::string(not_regular)));
    return std::unexpected(OsError::from_errno(read.error().error));
  }
  return std::vector<std::uint8_t>(read->begin(), read->end());
}

OsResult<SheetImage> read_native(const fs::path& path) {
  auto bytes = read_regular(path, kMaxNativeRead, "Invalid sheet cache file");
  if (!bytes) return std::unexpected(bytes.error());
  auto image = SheetImage::from_ktx2(*bytes);
  if (!image) return std::unexpected(OsError::other("Invalid native sheet KTX2"));
  return std::move(*image);
}

// Sets only the modification time, so the next process's scan sees the same order.
bool refresh_time(const fs::path& path, Time now) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, {now.seconds, static_cast<long>(now.nanos)}};
  return ::futimens(file.get(), times) == 0;
}

// Replaces the entry `name` with `bytes`, evicting first so the bounds hold after.
void store_entry(State& state, const fs::path& root, const std::string& name, std::string_view bytes,
                 std::uint64_t capacity) {
  if (!state.remove(root, name)) return;
  if (!state.trim(root, capacity - bytes.size(), kMaxEntries - 1)) return;
  const fs::path temporary = root / (".tmp-" + std::to_string(state.next_temporary()));
  const bool published = publish(temporary, root / name, bytes).has_value();
  ::unlink(temporary.c_str());
  if (published) (void)state.insert(name, Time::now(), bytes.size());
}

std::string_view as_chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Publishes `bytes` as `name` only when they fit without evicting anything.
bool store_spare(State& state, const fs::path& root, const std::string& name, std::string_view bytes,
                 std::uint64_t capacity) {
  if (saturating_add(state.total_bytes(), bytes.size()) > capacity || state.count() > kMaxEntries - 1) return false;
  if (!state.remove(root, name)) return false;
  const fs::path temporary = root / (".tmp-" + std::to_string(state.next_temporary()));
  const bool published = publish(temporary, root / name, bytes).has_value();
  ::unlink(temporary.c_str());
  return published && state.insert(name, Time::now(), bytes.size()).has_value();
}

// A tile's plain pixels on disk: "VNPT", width and height (u32, little end
// first), the BLAKE3 digest of the sizes and pixels, then the RGB pixels row
// by row. A file is read back only whole, of a tile's size, with sizes and
// pixels that match the digest.
constexpr char kPlainMagic[4] = {'V', 'N', 'P', 'T'};
constexpr std::size_t kPlainHeader = 4 + 4 + 4 + 32;
constexpr std::uint64_t kMaxPlainBytes =
    kPlainHeader + std::uint64_t{image::kMaxSheetSide} * image::kMaxSheetSide * 3;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{in[i]} << (8 * i);
  return v;
}

Blake3Digest plain_digest(std::span<const std::uint8_t> sizes, std::span<const std::uint8_t> pixels) {
  Blake3 hasher;
  hasher.update(sizes);
  hasher.update(pixels);
  return hasher.finalize();
}

bool plain_shape(const document::Raster& pixels) {
  return pixels.width > 0 && pixels.height > 0 && pixels.width <= image::kMaxSheetSide &&
         pixels.height <= image::kMaxSheetSide &&
         pixels.pixels.size() == std::size_t{pixels.width} * pixels.height * 3;
}

std::optional<std::vector<std::uint8_t>> plain_form(const document::Raster& pixels) {
  if (!plain_shape(pixels)) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(kPlainHeader + pixels.pixels.size());
  out.insert(out.end(), std::begin(kPlainMagic), std::end(kPlainMagic));
  put_u32(out, pixels.width);
  put_u32(out, pixels.height);
  const Blake3Digest digest = plain_digest(std::span(out).subspan(4, 8), pixels.pixels);
  out.insert(out.end(), digest.begin(), digest.end());
  out.insert(out.end(), pixels.pixels.begin(), pixels.pixels.end());
  return out;
}

std::optional<document::Raster> from_plain_form(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPlainHeader || std::memcmp(bytes.data(), kPlainMagic, 4) != 0) return std::nullopt;
  document::Raster pixels;
  pixels.width = get_u32(bytes.data() + 4);
  pixels.height = get_u32(bytes.data() + 8);
  if (pixels.width == 0 || pixels.height == 0 || pixels.width > image::kMaxSheetSide ||
      pixels.height > image::kMaxSheetSide ||
      bytes.size() - kPlainHeader != std::size_t{pixels.width} * pixels.height * 3)
    return std::nullopt;
  pixels.pixels.assign(bytes.begin() + kPlainHeader, bytes.end());
  const Blake3Digest digest = plain_digest(bytes.subspan(4, 8), pixels.pixels);
  if (std::memcmp(digest.data(), bytes.data() + 12, digest.size()) != 0) return std::nullopt;
  return pixels;
}

}  // namespace

std::uint32_t format_code(image::Format format) {
  switch (format) {
    case image::Format::Bc7:
      return 1;
    case image::Format::Astc:
      return 2;
    case image::Format::Etc2:
      return 3;
  }
  return 0;
}

std::string native_name(const std::string& id, image::Format format, const NativeKey& key) {
  return id + "-v" + std::to_string(kStoreVersion) + "-p3-f" + std::to_string(format_code(format)) + "-" +
         std::to_string(key.entry) + "-" + std::to_string(key.tile.level) + "-" + std::to_string(key.tile.column) +
         "-" + std::to_string(key.tile.row) + ".ktx2";
}

std::string plain_name(const std::string& id, const NativeKey& key) {
  return id + "-v" + std::to_string(kStoreVersion) + "-p3-plain-" + std::to_string(key.entry) + "-" +
         std::to_string(key.tile.level) + "-" + std::to_string(key.tile.column) + "-" + std::to_string(key.tile.row) +
         ".rgb";
}

std::string thumbnail_name(const std::string& id, std::uint64_t entry) {
  return id + "-v" + std::to_string(kStoreVersion) + "-thumb-" + std::to_string(entry) + ".png";
}

std::optional<SheetImage> Store::load_native(const NativeKey& key, image::Format format) {
  const std::string name = native_name(id_, format, key);
  const fs::path path = cache_->root() / name;
  std::optional<SheetImage> found;
  cache_->guarded([&](State& state) {
    auto image = read_native(path);
    if (!image) {
      (void)state.remove(cache_->root(), name);
      return;
    }
    const Time now = Time::now();
    state.touch(name, now);
    if (refresh_time(path, now)) found = std::move(*image);
  });
  if (!found && cache_->enabled() && !cache_->clearing()) {
    // Another process may own the folder: its images can still be read.
    if (auto image = read_native(path)) found = std::move(*image);
  }
  if (found) {
    cache_->count_hit();
  } else {
    cache_->count_miss();
  }
  return found;
}

void Store::save_native(const NativeKey& key, image::Format format, const SheetImage& image) {
  if (!image.valid() || image.format != format) return;
  cache_->guarded([&](State& state) {
    auto bytes = image.to_ktx2();
    if (!bytes || bytes->size() > cache_->capacity()) return;
    store_entry(state, cache_->root(), native_name(id_, format, key), as_chars(*bytes), cache_->capacity());
  });
}

bool Store::native_spare(std::uint64_t bytes) {
  bool spare = false;
  cache_->guarded([&](State& state) {
    spare = saturating_add(state.total_bytes(), bytes) <= cache_->capacity() && state.count() < kMaxEntries;
  });
  return spare;
}

bool Store::save_native_spare(const NativeKey& key, const SheetImage& image) {
  if (!image.valid()) return false;
  bool stored = false;
  cache_->guarded([&](State& state) {
    auto bytes = image.to_ktx2();
    if (!bytes) return;
    stored = store_spare(state, cache_->root(), native_name(id_, image.format, key), as_chars(*bytes),
                         cache_->capacity());
  });
  return stored;
}

std::optional<document::Raster> Store::load_plain(const NativeKey& key) {
  const std::string name = plain_name(id_, key);
  const fs::path path = cache_->root() / name;
  auto read = [&]() -> std::optional<document::Raster> {
    auto bytes = read_regular(path, kMaxPlainBytes + 1, "Invalid sheet cache file");
    if (!bytes) return std::nullopt;
    return from_plain_form(*bytes);
  };
  std::optional<document::Raster> found;
  cache_->guarded([&](State& state) {
    auto pixels = read();
    if (!pixels) {
      (void)state.remove(cache_->root(), name);
      return;
    }
    const Time now = Time::now();
    state.touch(name, now);
    if (refresh_time(path, now)) found = std::move(*pixels);
  });
  // Another process may own the folder: its tiles can still be read.
  if (!found && cache_->enabled() && !cache_->clearing()) found = read();
  if (found) {
    cache_->count_hit();
  } else {
    cache_->count_miss();
  }
  return found;
}

void Store::save_plain(const NativeKey& key, const document::Raster& pixels) {
  cache_->guarded([&](State& state) {
    auto bytes = plain_form(pixels);
    if (!bytes || bytes->size() > cache_->capacity()) return;
    store_entry(state, cache_->root(), plain_name(id_, key), as_chars(*bytes), cache_->capacity());
  });
}

bool Store::save_plain_spare(const NativeKey& key, const document::Raster& pixels) {
  bool stored = false;
  cache_->guarded([&](State& state) {
    auto bytes = plain_form(pixels);
    if (!bytes) return;
    stored = store_spare(state, cache_->root(), plain_name(id_, key), as_chars(*bytes), cache_->capacity());
  });
  return stored;
}

std::optional<std::vector<std::uint8_t>> Store::load_thumbnail(std::uint64_t entry) {
  const std::string name = thumbnail_name(id_, entry);
  std::optional<std::vector<std::uint8_t>> found;
  cache_->guarded([&](State& state) {
    const fs::path path = cache_->root() / name;
    auto bytes = read_regular(path, kMaxThumbnailBytes + 1, "Invalid thumbnail cache file");
    if (!bytes || bytes->size() > kMaxThumbnailBytes) {
      (void)state.remove(cache_->root(), name);
      return;
    }
    const Time now = Time::now();
    state.touch(name, now);
    if (refresh_time(path, now)) found = std::move(*bytes);
  });
  return found;
}

void Store::save_thumbnail(std::uint64_t entry, std::span<const std::uint8_t> png) {
  cache_->guarded([&](State& state) {
    if (png.size() > std::min(cache_->capacity(), kMaxThumbnailBytes)) return;
    store_entry(state, cache_->root(), thumbnail_name(id_, entry),
                {reinterpret_cast<const char*>(png.data()), png.size()}, cache_->capacity());
  });
}

}  // namespace vornet::desktop::disk_cache
