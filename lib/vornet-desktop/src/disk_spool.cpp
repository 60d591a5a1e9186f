#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vornet-desktop/disk_store.hpp"

namespace vornet::desktop::disk_cache::spool {

namespace fs = std::filesystem;
using content::Error;
using content::ErrorKind;
using content::Status;

namespace {

constexpr std::string_view kQuotaExhausted = "Model preparation temporary-disk quota exhausted";

Error io(const std::string& text) { return Error(ErrorKind::Io, "Legacy model spool: " + text); }

struct Times {
  timespec modified{};
  timespec changed{};
  bool operator==(const Times& other) const {
    return modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

}  // namespace

bool Quota::reserve(std::uint64_t bytes) {
  std::uint64_t current = used.load();
  for (;;) {
    std::uint64_t next = 0;
    if (__builtin_add_overflow(current, bytes, &next) || next > limit) return false;
    if (used.compare_exchange_weak(current, next)) return true;
  }
}

// One temporary file of the cache folder, appended to, sealed, then read back.
class DiskSpool final : public content::Spool {
 public:
  DiskSpool(fs::path path, Fd file, std::shared_ptr<Quota> quota, std::shared_ptr<DiskCache> cache)
      : path_(std::move(path)), quota_(std::move(quota)), cache_(std::move(cache)), file_(std::move(file)) {}
  DiskSpool(const DiskSpool&) = delete;
  DiskSpool& operator=(const DiskSpool&) = delete;
  ~DiskSpool() override {
    ::unlink(path_.c_str());
    quota_->used.fetch_sub(reserved_);
  }

  void hold(std::uint64_t reserved) { reserved_ = reserved; }

  [[nodiscard]] std::uint64_t length() const override { return length_; }

  Status validate() override {
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) return std::unexpected(io(OsError::last().text));
    const bool same_size = static_cast<std::uint64_t>(st.st_size) == length_;
    const bool same_times = !sealed_ || *sealed_ == Times{st.st_mtim, st.st_ctim};
    if (same_size && same_times) return {};
    return std::unexpected(Error(ErrorKind::SourceChanged, "Temporary geometry spool changed"));
  }

  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (auto valid = validate(); !valid) return valid;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, buffer.size(), &end) || end > length_) {
      return std::unexpected(Error(ErrorKind::Malformed, "Spool read outside range"));
    }
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t n = ::pread(file_.get(), buffer.data() + filled, buffer.size() - filled,
                                static_cast<off_t>(offset + filled));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io(OsError::last().text));
      }
      if (n == 0) return std::unexpected(io("unexpected end of file"));
      filled += static_cast<std::size_t>(n);
    }
    return validate();
  }

  Status append(std::span<const std::uint8_t> bytes) override {
    if (sealed_) return std::unexpected(Error(ErrorKind::Io, "Cannot append to sealed legacy spool"));
    std::uint64_t next = 0;
    if (__builtin_add_overflow(length_, bytes.size(), &next)) {
      return std::unexpected(Error(ErrorKind::ResourceLimit, "Spool length overflow"));
    }
    const std::uint64_t extra = next > reserved_ ? next - reserved_ : 0;
    if (extra > 0) {
      if (!quota_->reserve(extra)) return std::unexpected(Error(ErrorKind::ResourceLimit, std::string(kQuotaExhausted)));
      reserved_ += extra;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = native_fs::write_all(file_.get(), text); !written) {
      return std::unexpected(io(written.error().text));
    }
    length_ = next;
    return {};
  }

  Status seal() override {
    if (auto synced = native_fs::full_sync(file_.get()); !synced) return std::unexpected(io(synced.error().text));
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) return std::unexpected(io(OsError::last().text));
    sealed_ = Times{st.st_mtim, st.st_ctim};
    return validate();
  }

 private:
  std::optional<Times> sealed_;
  fs::path path_;
  std::shared_ptr<Quota> quota_;
  std::shared_ptr<DiskCache> cache_;
  std::uint64_t length_ = 0;
  std::uint64_t reserved_ = 0;
  Fd file_;
};

content::Result<std::unique_ptr<content::Spool>> LegacySpools::temporary_export(std::uint64_t initial) {
  if (!cache_->enabled()) return nullptr;
  fs::path path;
  Fd file;
  std::string failure;
  // Numbering and creating the file happen under the cache's lock.
  const bool opened = cache_->guarded([&](State& state) {
    path = cache_->root() / (".tmp-model-spool-" + std::to_string(state.next_temporary()));
    file = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) failure = OsError::last().text;
  });
  if (!opened) {
    return std::unexpected(Error(ErrorKind::Io, "Legacy model spool storage is disabled, busy or unavailable"));
  }
  if (!file.valid()) return std::unexpected(io(failure));
  auto quota = std::make_shared<Quota>(Quota{cache_->spool_usage(), cache_->capacity()});
  auto spool = std::make_unique<DiskSpool>(std::move(path), std::move(file), quota, cache_);
  if (!quota->reserve(initial)) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, std::string(kQuotaExhausted)));
  }
  spool->hold(initial);
  return spool;
}

}  // namespace vornet::desktop::disk_cache::spool
