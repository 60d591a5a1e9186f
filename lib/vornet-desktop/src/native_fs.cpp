/*
 * Wraps POSIX file calls so that failures come back as OsError values instead of a bare errno. A
 * Stamp condenses a stat result into times, device, inode and size, and equal stamps are taken to
 * mean the same unchanged file. open_destination hands out such a stamp with the open file, and
 * same_destination can later compare the path with it. write_all, full_sync and sync_directory
 * cover the steps of getting bytes and their directory entry onto disk.
 */
#include "vornet-desktop/native_fs.hpp"

#include "vornet-base/utf8.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "utf8.hpp"

namespace vornet::desktop {

OsError OsError::from_errno(int e) { return OsError{e, std::generic_category().message(e)}; }
OsError OsError::last() { return from_errno(errno); }

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Unlike reset, this reports a close error, which can be the first sign of a failed delayed write.
// fd_ becomes -1 before the result is known, so a failed close is not repeated and a second call
// succeeds. EINTR counts as closed because Linux has released the descriptor by then.
OsResult<void> Fd::close() {
  if (fd_ < 0) return {};
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return std::unexpected(OsError::last());
  return {};
}

std::string lossy_text(std::string_view bytes) { return vornet::lossy_utf8(bytes); }

Stamp Stamp::of(const struct stat& st) {
  Stamp s;
  s.modified_seconds = st.st_mtim.tv_sec;
  s.modified_nanos = st.st_mtim.tv_nsec;
  s.changed_seconds = st.st_ctim.tv_sec;
  s.changed_nanos = st.st_ctim.tv_nsec;
  s.device = static_cast<std::int64_t>(st.st_dev);
  s.inode = st.st_ino;
  s.size = static_cast<std::uint64_t>(st.st_size);
  return s;
}

// fstat looks at the open descriptor, so the stamp describes the file actually held, even if its
// path has been renamed or replaced since.
OsResult<Stamp> Stamp::opened(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(OsError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError::other(std::string(kChooseRegularFile)));
  return Stamp::of(st);
}

}  // namespace vornet::desktop

namespace vornet::desktop::native_fs {

namespace fs = std::filesystem;

// A write may take fewer bytes than offered: if 4 of 10 are accepted, the view drops those 4 and
// the loop offers the other 6.
OsResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError::last());
    }
    // Zero bytes written from a non-empty buffer is no progress, so it becomes an error rather
    // than an endless loop.
    if (n == 0) return std::unexpected(OsError::other("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

OsResult<void> full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(OsError::last());
  }
  return {};
}

// Syncing a file does not by itself make its name durable; a new or renamed entry needs its folder
// synced as well.
OsResult<void> sync_directory(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(OsError::last());
  if (auto synced = full_sync(dir.get()); !synced) return synced;
  return dir.close();
}

OsResult<std::string> source_revision(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(OsError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError::other(std::string(kChooseRegularFile)));
  const Stamp s = Stamp::of(st);
  return fmt::format("{}:{}:{}:{}:{}:{}:{}", static_cast<std::uint64_t>(s.device), s.inode, s.size,
                     s.modified_seconds, s.modified_nanos, s.changed_seconds, s.changed_nanos);
}

// An empty optional is a success and means that nothing exists at the path. lstat does not follow
// links, so a symlink is refused as not being a regular file.
OsResult<std::optional<OpenedDestination>> open_destination(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<OpenedDestination>{};
    return std::unexpected(OsError::last());
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError::other("Choose a regular file as the export destination"));
  // The path may change after lstat: O_NOFOLLOW refuses a symlink put there since, and O_NONBLOCK
  // keeps a FIFO from blocking the open. The stamp comparison below catches a different regular
  // file.
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(OsError::last());
  auto stamp = Stamp::opened(file.get());
  if (!stamp) return std::unexpected(stamp.error());
  if (!(*stamp == Stamp::of(st))) return std::unexpected(OsError::other("Destination changed while it was being checked"));
  return std::optional<OpenedDestination>(OpenedDestination{std::move(file), *stamp});
}

bool same_destination(const fs::path& path, const Stamp& stamp) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return Stamp::of(st) == stamp;
}

}  // namespace vornet::desktop::native_fs
