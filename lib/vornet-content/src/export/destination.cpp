#include "vornet-content/export/destination.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace vornet::content::exporting {

namespace {
constexpr std::size_t kBuffer = 8192;

IoKind kind_of(int err) {
  if (err == ENOSPC || err == EDQUOT) return IoKind::Full;
  if (err == ENOENT || err == ENOTDIR) return IoKind::Gone;
  return IoKind::Other;
}

IoError os_error(int err, std::string_view what) {
  return IoError{kind_of(err), fmt::format("{}: {}", what, std::strerror(err))};
}

int rename_noreplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  const long r = syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // File systems without the flag: a hard link never replaces either.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

std::atomic<std::uint64_t> counter{0};
}  // namespace

std::string already_exists(const std::filesystem::path& path) {
  return fmt::format("{} already exists; Kestrin never overwrites files, choose another name", path.string());
}

std::expected<NewFile, IoError> NewFile::create(const std::filesystem::path& path) {
  if (!path.is_absolute()) {
    return std::unexpected(IoError{IoKind::Other, fmt::format("Use an absolute path; {} is relative", path.string())});
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return std::unexpected(IoError{IoKind::Other, already_exists(path)});
  const auto folder = path.parent_path();
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto temporary =
        folder / fmt::format(".{}.{}-{}.partial", path.filename().string(), getpid(), counter.fetch_add(1));
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return NewFile(path, temporary, fd);
    if (errno != EEXIST) return std::unexpected(os_error(errno, "Cannot create the export file"));
  }
  return std::unexpected(IoError{IoKind::Other, "Cannot create the export file"});
}

NewFile::NewFile(std::filesystem::path path, std::filesystem::path temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {
  buffer_.reserve(kBuffer);
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
  other.temporary_.clear();
}

NewFile::~NewFile() { discard(); }

void NewFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

std::expected<void, IoError> NewFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno, "Cannot write the export file"));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, IoError> NewFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(IoError{IoKind::Other, "The export file is closed"});
  if (buffer_.size() + bytes.size() > kBuffer) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= kBuffer) {
    buffer_.assign(bytes.begin(), bytes.end());
    auto r = flush();
    return r;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, IoError> NewFile::publish() {
  if (fd_ < 0) return std::unexpected(IoError{IoKind::Other, "The export file is closed"});
  if (auto r = flush(); !r) return r;
  if (fsync(fd_) != 0) return std::unexpected(os_error(errno, "Cannot save the export file"));
  close(fd_);
  fd_ = -1;
  if (rename_noreplace(temporary_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) return std::unexpected(IoError{IoKind::Other, already_exists(path_)});
    return std::unexpected(os_error(err, "Cannot save the export file"));
  }
  temporary_.clear();
  const int dir = open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

}  // namespace vornet::content::exporting
