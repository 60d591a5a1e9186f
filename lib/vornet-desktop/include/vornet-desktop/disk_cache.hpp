#pragma once
// The display disk cache: one folder of derived, disposable files (compressed
// sheet images, thumbnails, model spools) owned by one viewer process through a
// non-blocking folder lock, bounded by a byte capacity and an entry count, and
// trimmed least recently used first. Recency lives in the files' modification
// times, so there is no index file to corrupt.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "vornet-desktop/owned_lock.hpp"
#include "vornet-desktop/native_fs.hpp"

namespace vornet::desktop::disk_cache {

inline constexpr std::uint64_t kMaxEntries = 524'288;
inline constexpr std::uint64_t kMaxScan = 524'290;
inline constexpr std::uint64_t kDefaultCapacity = 8ull << 30;

// A modification time: seconds, then nanoseconds.
struct Time {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  static Time now();
  friend auto operator<=>(const Time&, const Time&) = default;
};

struct Entry {
  Time modified;
  std::uint64_t size = 0;
};

// The in-memory inventory of an owned cache folder.
class State {
 public:
  static OsResult<State> open(const std::filesystem::path& root, std::uint64_t capacity);
  OsResult<void> trim(const std::filesystem::path& root, std::uint64_t byte_bound, std::uint64_t entry_bound);
  void touch(const std::string& name, Time time);
  OsResult<void> remove(const std::filesystem::path& root, const std::string& name);
  // Accounts for a file just published.
  OsResult<void> insert(const std::string& name, Time time, std::uint64_t size);

  [[nodiscard]] std::uint64_t total_bytes() const { return total_bytes_; }
  [[nodiscard]] std::uint64_t count() const { return entries_.size(); }
  [[nodiscard]] bool contains(const std::string& name) const { return entries_.contains(name); }
  [[nodiscard]] const std::map<std::string, Entry>& entries() const { return entries_; }
  std::uint64_t next_temporary() { return ++temporary_counter_; }

 private:
  explicit State(durable::OwnedLock lock) : lock_(std::move(lock)) {}
  std::map<std::string, Entry> entries_;
  std::set<std::pair<Time, std::string>> recency_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t temporary_counter_ = 0;
  durable::OwnedLock lock_;
};

class DiskCache {
 public:
  DiskCache(std::filesystem::path root, std::uint64_t capacity);
  // The cache at the standard location with the default capacity; nothing
  // without a usable cache root.
  static std::shared_ptr<DiskCache> default_cache();

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  std::atomic<std::uint64_t>& spool_usage() { return spool_usage_; }
  [[nodiscard]] std::uint64_t capacity() const { return capacity_.load(std::memory_order_relaxed); }
  void set_capacity(std::uint64_t bytes) { capacity_.store(bytes, std::memory_order_relaxed); }
  [[nodiscard]] bool enabled() const { return enabled_.load(); }
  void set_enabled(bool on) { enabled_.store(on); }
  [[nodiscard]] bool clearing() const { return clearing_.load(); }
  [[nodiscard]] bool read_only_fallback() const { return read_only_fallback_.load(); }
  [[nodiscard]] std::uint64_t hits() const { return hits_.load(); }
  [[nodiscard]] std::uint64_t misses() const { return misses_.load(); }
  void count_hit() { hits_.fetch_add(1); }
  void count_miss() { misses_.fetch_add(1); }

  // One line for the log.
  std::string diagnostics();
  // Deletes every entry; the bytes freed or why not.
  std::expected<std::uint64_t, std::string> clear();
  // The bytes held by the entries.
  std::expected<std::uint64_t, std::string> usage();
  // Opens the state when needed and trims it to the current limits; false when
  // the cache is disabled, busy, read-only or failing.
  bool maintain();

  // Runs `operation(state)` under the cache's lock once the state is open and
  // trimmed; false when it did not run.
  template <typename Operation>
  bool guarded(Operation&& operation) {
    std::unique_lock held(mutex_, std::defer_lock);
    if (!enter(held)) return false;
    try {
      operation(*state_);
    } catch (...) {
      broken_ = true;
      return false;
    }
    return true;
  }

 private:
  bool enter(std::unique_lock<std::mutex>& held);
  // Opens the state without a byte bound when none is held.
  std::optional<std::string> open_unbounded();

  std::filesystem::path root_;
  std::atomic<std::uint64_t> spool_usage_{0};
  std::atomic<std::uint64_t> capacity_;
  std::mutex mutex_;
  bool broken_ = false;  // set when an operation failed midway; guarded by mutex_
  std::optional<State> state_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
  std::atomic<bool> enabled_{true};
  std::atomic<bool> clearing_{false};
  std::atomic<bool> read_only_fallback_{false};
};

// Writes `bytes` to a new exclusive temporary (mode 0600) and renames it over
// `final_path`, without syncing: cache files are disposable.
OsResult<void> publish(const std::filesystem::path& temporary, const std::filesystem::path& final_path,
                       std::string_view bytes);

}  // namespace vornet::desktop::disk_cache

namespace vornet::desktop::cache_namespace {

// Takes a cache folder's lock without waiting and creates the folder.
std::expected<durable::OwnedLock, std::string> own(const std::filesystem::path& folder);

}  // namespace vornet::desktop::cache_namespace
