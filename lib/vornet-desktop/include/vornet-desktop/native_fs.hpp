#pragma once
// Small file-system helpers behind the state store and the exports: an error
// value carrying the system's description, descriptors that close themselves,
// a rename that never replaces, folder syncs and file identities.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vornet::desktop {

// An operating-system error (errno and its description) or an error of our own
// (errnum 0) with a fixed text.
struct OsError {
  int errnum = 0;
  std::string text;

  static OsError from_errno(int e);
  static OsError last();  // from the current errno
  static OsError other(std::string text) { return OsError{0, std::move(text)}; }
  [[nodiscard]] bool is(int e) const noexcept { return errnum == e; }
};

template <typename T>
using OsResult = std::expected<T, OsError>;

// An owned descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept;
  // Closes now and reports the close error.
  OsResult<void> close();

 private:
  int fd_ = -1;
};

// Lossy text of raw path bytes: invalid UTF-8 becomes U+FFFD.
std::string lossy_text(std::string_view bytes);
inline std::string display(const std::filesystem::path& path) { return lossy_text(path.native()); }

// The identity and version of a file: modification and status-change times,
// device, inode and size.
struct Stamp {
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanos = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanos = 0;
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;

  static Stamp of(const struct stat& st);
  // The status of an open file; anything but a regular file is refused with
  // "Choose a regular local file".
  static OsResult<Stamp> opened(int fd);
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

inline constexpr std::string_view kChooseRegularFile = "Choose a regular local file";

}  // namespace vornet::desktop

namespace vornet::desktop::native_fs {

// Writes all of `bytes`, repeating short writes and retrying interrupted ones.
OsResult<void> write_all(int fd, std::string_view bytes);
// Flushes a file to stable storage (retried when interrupted).
OsResult<void> full_sync(int fd);
// Opens a folder read-only, flushes it, closes it.
OsResult<void> sync_directory(const std::filesystem::path& folder);
// The revision text of a file by path (symbolic links followed): the seven stamp
// numbers in decimal joined with ":".
OsResult<std::string> source_revision(const std::filesystem::path& path);

struct OpenedDestination {
  Fd file;
  Stamp stamp;
};
// Nothing when no file is there; the open regular file and its stamp otherwise.
OsResult<std::optional<OpenedDestination>> open_destination(const std::filesystem::path& path);
// True only when the path (not followed) is a regular file with exactly `stamp`.
bool same_destination(const std::filesystem::path& path, const Stamp& stamp);

}  // namespace vornet::desktop::native_fs
