#include "vornet-desktop/file_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "vornet-base/regular_file.hpp"

namespace vornet::desktop {

namespace fs = std::filesystem;
using app::Failure;
using content::Error;
using content::ErrorKind;

namespace {

// Opens for reading without blocking, refuses anything but a regular file, then
// returns the descriptor to blocking mode for ordinary reads.
OsResult<Fd> open_regular(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(OsError::last());
  if (auto stamp = Stamp::opened(fd.get()); !stamp) return std::unexpected(stamp.error());
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(OsError::last());
  return fd;
}

}  // namespace

content::Status FileSource::validate() {
  auto now = Stamp::opened(pinned_->file.get());
  if (!now) {
    return std::unexpected(Error(ErrorKind::Io, fmt::format("Cannot inspect open project: {}", now.error().text)));
  }
  if (pinned_->changed.load(std::memory_order_relaxed) || !(*now == pinned_->stamp)) {
    pinned_->changed.store(true, std::memory_order_relaxed);
    return std::unexpected(Error(ErrorKind::SourceChanged, "Project file changed while open; reopen the project"));
  }
  return {};
}

content::Status FileSource::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (auto valid = validate(); !valid) return valid;
  return read_then_validate(offset, buffer);
}

content::Status FileSource::read_checked_after(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  return read_then_validate(offset, buffer);
}

content::Status FileSource::read_then_validate(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  const std::uint64_t size = buffer.size();
  if (offset > pinned_->length || size > pinned_->length - offset) {
    return std::unexpected(Error(ErrorKind::Malformed, "Project read outside source range"));
  }
  std::optional<OsError> failure;
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::pread(pinned_->file.get(), buffer.data() + filled, buffer.size() - filled,
                              static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = OsError::last();
      break;
    }
    if (n == 0) {
      failure = OsError::other("failed to fill whole buffer");
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  // A change takes precedence over the read's own error.
  if (auto valid = validate(); !valid) return valid;
  if (failure) return std::unexpected(Error(ErrorKind::Io, fmt::format("Cannot read project range: {}", failure->text)));
  return {};
}

}  // namespace vornet::desktop

namespace vornet::desktop::file_source {

std::expected<std::shared_ptr<PinnedFile>, Failure> from_file(Fd file) {
  auto stamp = Stamp::opened(file.get());
  if (!stamp) return std::unexpected(Failure::io(stamp.error().text));
  auto pinned = std::make_shared<PinnedFile>();
  pinned->stamp = *stamp;
  pinned->length = stamp->size;
  pinned->file = std::move(file);
  return pinned;
}

std::expected<std::shared_ptr<PinnedFile>, Failure> pin_path(const fs::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(Failure::io(fd.error().text).with_subject(display_name(path)));
  auto pinned = from_file(std::move(*fd));
  if (!pinned) return std::unexpected(std::move(pinned.error()).with_subject(display_name(path)));
  return pinned;
}

std::string source_identity(const Stamp& s) {
  return fmt::format("{:x}-{:x}-{:x}-{:x}-{:x}-{:x}-{:x}", static_cast<std::uint64_t>(s.device), s.inode, s.size,
                     static_cast<std::uint64_t>(s.modified_seconds), static_cast<std::uint64_t>(s.modified_nanos),
                     static_cast<std::uint64_t>(s.changed_seconds), static_cast<std::uint64_t>(s.changed_nanos));
}

std::string display_name(const fs::path& path) {
  std::string_view bytes = path.native();
  while (bytes.size() > 1 && bytes.back() == '/') bytes.remove_suffix(1);
  const auto slash = bytes.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? bytes : bytes.substr(slash + 1);
  if (last.empty() || last == ".." || last == ".") return lossy_text(path.native());
  return lossy_text(last);
}

}  // namespace vornet::desktop::file_source

namespace vornet::desktop::file_io {

std::expected<std::string, std::string> read_bounded(const fs::path& path, std::uint64_t limit) {
  auto read = regular_file::read(path, limit + 1);
  if (!read) {
    const regular_file::ReadError& error = read.error();
    switch (error.refusal) {
      case regular_file::Refusal::NotRegular: return std::unexpected(std::string(kChooseRegularFile));
      case regular_file::Refusal::Unreadable:
        return std::unexpected(fmt::format("Cannot read {}: {}", display(path), error.text));
      case regular_file::Refusal::Missing:
      case regular_file::Refusal::Unopenable: break;
    }
    return std::unexpected(fmt::format("Cannot open {}: {}", display(path), error.text));
  }
  if (read->size() > limit) return std::unexpected(fmt::format("File exceeds {} byte input limit", limit));
  return std::move(*read);
}

}  // namespace vornet::desktop::file_io
