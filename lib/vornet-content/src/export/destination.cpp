#include "vornet-content/export/destination.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/core.h>

namespace vornet::content::exporting {

namespace {
constexpr int kTemporaryAttempts = 16;
std::atomic<std::uint64_t> g_temporary_id{0};

IoKind kind_of(int err) {
  // A file-size limit stops the write as a full disk does.
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return IoKind::Full;
  if (err == ENOENT || err == ENOTDIR) return IoKind::Gone;
  if (err == EINTR) return IoKind::Interrupted;
  return IoKind::Other;
}

IoError os_error(int err, std::string_view what) {
  return IoError{kind_of(err), fmt::format("{}: {}", what, std::strerror(err))};
}

IoError closed() { return IoError{IoKind::Other, "The export file is closed"}; }

// The process's file-creation mask, read without changing it (setting it to
// read it back would race with other threads creating files).
mode_t current_umask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return mode_t(mask & 0777);
  }
  return 022;
}

int rename_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  const long r = syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // File systems without the exclusive rename: a hard link fails on an
  // existing name just the same, then the temporary name goes.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

void sync_folder(const std::filesystem::path& target) {
  const int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}
}  // namespace

std::string already_exists(const std::filesystem::path& path) {
  return fmt::format("{} already exists; Kestrin never overwrites files, choose another name", path.string());
}

std::expected<void, IoError> check_new(const std::filesystem::path& path) {
  if (!path.is_absolute()) {
    return std::unexpected(IoError{IoKind::Other, fmt::format("Use an absolute path; {} is relative", path.string())});
  }
  // The system reads a path up to its first NUL, so the file written would
  // not be the one named.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(
        IoError{IoKind::Other, fmt::format("Cannot write {}: file name contained an unexpected NUL byte", path.string())});
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return std::unexpected(IoError{IoKind::Other, already_exists(path)});
  // Only a name that is free to take will do. Any other answer (a name or a
  // path longer than the file system keeps, a folder on the way that is no
  // folder or cannot be searched) would fail only when the finished file is
  // renamed to it, after every page has been made.
  if (errno != ENOENT) return std::unexpected(os_error(errno, fmt::format("Cannot write {}", path.string())));
  // A free name in a folder that is not there is no place to write either.
  const auto folder = path.parent_path();
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0)
    return std::unexpected(os_error(errno, fmt::format("Cannot write {}: the folder {}", path.string(), folder.string())));
  if (!S_ISDIR(dir.st_mode))
    return std::unexpected(IoError{IoKind::Other, fmt::format("Cannot write {}: {} is not a folder", path.string(),
                                                             folder.string())});
  return {};
}

std::expected<Temporary, IoError> Temporary::create(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::uint64_t id = g_temporary_id.fetch_add(1, std::memory_order_relaxed);
    auto candidate = folder / fmt::format(".kestrin-export-{}-{}.tmp", getpid(), id);
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary(std::move(candidate), fd);
    if (errno != EEXIST)
      return std::unexpected(
          IoError{kind_of(errno), fmt::format("Cannot create a file in {}: {}", folder.string(), std::strerror(errno))});
  }
  return std::unexpected(IoError{IoKind::Other, "No temporary export filename is available"});
}

Temporary::Temporary(Temporary&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

Temporary::~Temporary() { discard(); }

void Temporary::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) {
    unlink(path_.c_str());
    path_.clear();
  }
}

std::expected<void, IoError> Temporary::finish() {
  if (fd_ < 0) return std::unexpected(closed());
  // The temporary is private while it is written; the finished file is
  // readable as any other program's saved file would be (0666 less the umask).
  if (fchmod(fd_, 0666 & ~current_umask()) != 0) return std::unexpected(os_error(errno, "Cannot save the export file"));
  while (fsync(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno, "Cannot save the export file"));
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) return std::unexpected(os_error(errno, "Cannot save the export file"));
  return {};
}

std::expected<void, IoError> Temporary::publish_new(const std::filesystem::path& target) {
  if (path_.empty()) return std::unexpected(closed());
  if (rename_noreplace(path_.c_str(), target.c_str()) != 0) {
    const int err = errno;
    // The other program's file stays.
    if (err == EEXIST) return std::unexpected(IoError{IoKind::Other, already_exists(target)});
    return std::unexpected(os_error(err, "Cannot save the export file"));
  }
  path_.clear();
  sync_folder(target);
  return {};
}

std::expected<void, IoError> Temporary::replace(const std::filesystem::path& target) {
  if (path_.empty()) return std::unexpected(closed());
  if (rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno, "Cannot save the export file"));
  path_.clear();
  sync_folder(target);
  return {};
}

std::expected<void, IoError> FileOutput::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      buffer_.clear();
      return std::unexpected(os_error(err, "Cannot write the export file"));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, IoError> FileOutput::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kCapacity) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= kCapacity) {
    buffer_.assign(bytes.begin(), bytes.end());
    return flush();
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<NewFile, IoError> NewFile::create(const std::filesystem::path& path) {
  if (auto fresh = check_new(path); !fresh) return std::unexpected(fresh.error());
  auto temporary = Temporary::create(path.parent_path());
  if (!temporary) return std::unexpected(temporary.error());
  return NewFile(path, std::move(*temporary));
}

std::expected<void, IoError> NewFile::write(std::span<const std::uint8_t> bytes) {
  if (temporary_.fd() < 0) return std::unexpected(closed());
  return out_.write(bytes);
}

std::expected<void, IoError> NewFile::publish() {
  if (temporary_.fd() < 0) return std::unexpected(closed());
  if (auto r = out_.flush(); !r) return r;
  if (auto r = temporary_.finish(); !r) return r;
  return temporary_.publish_new(path_);
}

}  // namespace vornet::content::exporting
