#include "vornet-desktop/disk_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>

#include "vornet-app/settings.hpp"
#include "vornet-base/log.hpp"
#include "vornet-desktop/paths.hpp"

namespace vornet::desktop::disk_cache {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};

std::string extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

bool is_entry_name(std::string_view name) {
  const auto ext = extension(name);
  return ext == "ktx2" || ext == "png" || ext == "rgb";
}

bool is_old_layout(std::string_view name) {
  if (!name.starts_with("m-")) return false;
  const auto ext = extension(name);
  return ext == "model" || ext == "index" || ext == "page" || ext == "pack";
}

OsResult<void> unlink_at(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(OsError::last());
}

// Scans the folder's directory entries into the state.
OsResult<void> scan(const fs::path& root,
                    const std::function<OsResult<void>(const std::string&, Time, std::uint64_t)>& add) {
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return std::unexpected(OsError::last());
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::uint64_t seen = 0;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      if (errno != 0) return std::unexpected(OsError::last());
      return {};
    }
    const std::string raw = item->d_name;
    if (raw == "." || raw == "..") continue;
    if (seen++ > kMaxScan - 1) return std::unexpected(OsError::other("cache inventory exceeds limit"));
    const std::string name = lossy_text(raw);
    struct stat st {};
    if (::fstatat(::dirfd(dir), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      return std::unexpected(OsError::last());
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (raw.size() >= 5 && raw.starts_with(".tmp-")) {
      if (auto gone = unlink_at(root / raw); !gone) return gone;
      continue;
    }
    if (is_old_layout(raw)) {
      (void)unlink_at(root / raw);
      continue;
    }
    if (!is_entry_name(name)) continue;
    const Time modified{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    if (auto added = add(name, modified, static_cast<std::uint64_t>(st.st_size)); !added) return added;
  }
}

}  // namespace

Time Time::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Time{ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
}

OsResult<State> State::open(const fs::path& root, std::uint64_t capacity) {
  // The folder and any missing parent are private to the user.
  fs::path partial;
  for (const auto& part : root) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(OsError::last());
  }
  auto lock = cache_namespace::own(root);
  if (!lock) return std::unexpected(OsError::other(lock.error()));
  State state(std::move(*lock));
  auto scanned = scan(root, [&](const std::string& name, Time time, std::uint64_t size) {
    return state.insert(name, time, size);
  });
  if (!scanned) return std::unexpected(scanned.error());
  if (auto trimmed = state.trim(root, capacity, kMaxEntries); !trimmed) return std::unexpected(trimmed.error());
  return state;
}

OsResult<void> State::insert(const std::string& name, Time time, std::uint64_t size) {
  if (auto old = entries_.find(name); old != entries_.end()) {
    recency_.erase({old->second.modified, name});
    total_bytes_ -= old->second.size;
    entries_.erase(old);
  }
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(total_bytes_, size, &sum)) return std::unexpected(OsError::other("cache size overflow"));
  total_bytes_ = sum;
  entries_.emplace(name, Entry{time, size});
  recency_.emplace(time, name);
  return {};
}

OsResult<void> State::trim(const fs::path& root, std::uint64_t byte_bound, std::uint64_t entry_bound) {
  while (total_bytes_ > byte_bound || entries_.size() > entry_bound) {
    if (recency_.empty()) return std::unexpected(OsError::other("cache accounting inconsistent"));
    const std::string name = recency_.begin()->second;
    if (auto removed = remove(root, name); !removed) return removed;
  }
  return {};
}

void State::touch(const std::string& name, Time time) {
  auto found = entries_.find(name);
  if (found == entries_.end()) return;
  recency_.erase({found->second.modified, name});
  found->second.modified = time;
  recency_.emplace(time, name);
}

OsResult<void> State::remove(const fs::path& root, const std::string& name) {
  if (auto gone = unlink_at(root / name); !gone) return gone;
  if (auto found = entries_.find(name); found != entries_.end()) {
    recency_.erase({found->second.modified, name});
    total_bytes_ -= found->second.size;
    entries_.erase(found);
  }
  return {};
}

DiskCache::DiskCache(fs::path root, std::uint64_t capacity) : root_(std::move(root)), capacity_(capacity) {}

std::shared_ptr<DiskCache> DiskCache::default_cache() {
  auto location = paths::default_cache_location();
  if (!location) return nullptr;
  return std::make_shared<DiskCache>(std::move(*location), app::settings::Settings{}.cache_bytes());
}

bool DiskCache::enter(std::unique_lock<std::mutex>& held) {
  if (!enabled_ || clearing_ || read_only_fallback_) return false;
  held.lock();
  if (broken_ || !enabled_ || clearing_) return false;
  if (!state_) {
    auto opened = State::open(root_, capacity());
    if (!opened) {
      // Said once: later accesses skip at once until maintenance reopens the folder.
      log_event(LogLevel::Warn, "Display disk cache unavailable; going on without writing to it",
                {{"folder", display(root_)}, {"cause", opened.error().text}});
      read_only_fallback_ = true;
      return false;
    }
    state_.emplace(std::move(*opened));
    read_only_fallback_ = false;
  }
  return state_->trim(root_, capacity(), kMaxEntries).has_value();
}

bool DiskCache::maintain() {
  return guarded([](State&) {});
}

std::optional<std::string> DiskCache::open_unbounded() {
  if (state_) return std::nullopt;
  auto opened = State::open(root_, kUnbounded);
  if (!opened) return opened.error().text;
  state_.emplace(std::move(*opened));
  return std::nullopt;
}

std::expected<std::uint64_t, std::string> DiskCache::clear() {
  if (clearing_.exchange(true)) return std::unexpected(std::string("Cache clearing is already running"));
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag = false; }
  } reset{clearing_};
  std::lock_guard held(mutex_);
  if (broken_) return std::unexpected(std::string("poisoned lock: another task failed inside"));
  if (auto failed = open_unbounded()) return std::unexpected(*failed);
  struct stat st {};
  if (::lstat(root_.c_str(), &st) != 0) return std::unexpected(OsError::last().text);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("Cache namespace is not a directory"));
  read_only_fallback_ = false;
  if (!state_) return std::unexpected(std::string("Cache unavailable"));
  std::vector<std::string> names;
  for (const auto& [name, entry] : state_->entries()) {
    if (names.size() >= kMaxEntries) break;
    names.push_back(name);
  }
  const std::uint64_t before = state_->total_bytes();
  std::vector<std::string> failures;
  bool failed = false;
  for (const auto& name : names) {
    if (auto removed = state_->remove(root_, name); !removed) {
      failed = true;
      if (failures.size() < 8) failures.push_back(name + ": " + removed.error().text);
    }
  }
  if (failed) {
    std::string joined;
    for (const auto& text : failures) joined += (joined.empty() ? "" : "; ") + text;
    return std::unexpected("Some generated tiles could not be cleared. " + std::to_string(state_->total_bytes()) +
                           " bytes remain. " + joined);
  }
  const std::uint64_t after = state_->total_bytes();
  return before > after ? before - after : 0;
}

std::expected<std::uint64_t, std::string> DiskCache::usage() {
  std::lock_guard held(mutex_);
  if (broken_) return std::unexpected(std::string("poisoned lock: another task failed inside"));
  if (auto failed = open_unbounded()) return std::unexpected(*failed);
  read_only_fallback_ = false;
  return state_->total_bytes();
}

std::string DiskCache::diagnostics() {
  std::string mode;
  if (!enabled_) {
    mode = "disabled";
  } else if (read_only_fallback_) {
    mode = "read-only fallback (cache busy or unavailable)";
  } else {
    std::unique_lock held(mutex_, std::try_to_lock);
    mode = (!held.owns_lock() || broken_ || !state_) ? "not opened or busy" : "read/write";
  }
  return "Disk tile lookups this session: " + std::to_string(hits()) + " hits / " + std::to_string(misses()) +
         " misses; " + mode + ". RAM hits bypass disk.";
}

OsResult<void> publish(const fs::path& temporary, const fs::path& final_path, std::string_view bytes) {
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return std::unexpected(OsError::last());
  if (auto written = native_fs::write_all(file.get(), bytes); !written) return written;
  if (auto closed = file.close(); !closed) return closed;
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) return std::unexpected(OsError::last());
  return {};
}

}  // namespace vornet::desktop::disk_cache

namespace vornet::desktop::cache_namespace {

std::expected<durable::OwnedLock, std::string> own(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string("Cache namespace is not a directory"));
  }
  auto lock = durable::lock(folder);
  if (!lock) return std::unexpected(lock.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return std::move(*lock);
}

}  // namespace vornet::desktop::cache_namespace
