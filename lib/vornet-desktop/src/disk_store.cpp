#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vornet-desktop/disk_store.hpp"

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
    if (saturating_add(state.total_bytes(), bytes->size()) > cache_->capacity() || state.count() > kMaxEntries - 1) {
      return;
    }
    const std::string name = native_name(id_, image.format, key);
    const fs::path root = cache_->root();
    if (!state.remove(root, name)) return;
    const fs::path temporary = root / (".tmp-" + std::to_string(state.next_temporary()));
    const bool published = publish(temporary, root / name, as_chars(*bytes)).has_value();
    ::unlink(temporary.c_str());
    stored = published && state.insert(name, Time::now(), bytes->size()).has_value();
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
