#include "vornet-pdf/lending_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace vornet_pdf {

namespace {
// Below this a copy costs less than lending the pages.
constexpr std::size_t kLendFrom = 64 << 10;
}  // namespace

// A tile's frame is a few bytes longer than the largest pipe the system grants
// (a document's many times longer), so once the pipe is full its last bytes
// wait until the reader has taken some. A write or vmsplice that blocked would
// keep grabbing the pipe's lock, which the reader holds while it copies,
// burning a processor next to the one doing the copy; poll does not take that
// lock and sleeps until there is room.
std::expected<void, vornet_pdf::IoError> LendingWriter::wait_for_room() {
  pollfd watch{fd_, POLLOUT, 0};
  while (::poll(&watch, 1, -1) < 0) {
    if (errno != EINTR) return std::unexpected(vornet_pdf::system_error(errno));
  }
  return {};
}

std::expected<void, vornet_pdf::IoError> LendingWriter::write_all_lent(std::span<const std::uint8_t> bytes) {
  while (lending_ && bytes.size() >= kLendFrom) {
    iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    const ssize_t n = ::vmsplice(fd_, &part, 1, SPLICE_F_NONBLOCK);
    if (n > 0) {
      lent_ = true;
      const bool filled = static_cast<std::size_t>(n) < bytes.size();
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      if (filled) {
        if (auto room = wait_for_room(); !room) return room;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (auto room = wait_for_room(); !room) return room;
      continue;
    } else if (n < 0 && (errno == EINVAL || errno == EBADF || errno == ENOSYS || errno == EPERM)) {
      lending_ = false;  // not a pipe, or not allowed: copy from now on
    } else {
      return std::unexpected(n < 0 ? vornet_pdf::system_error(errno)
                                   : vornet_pdf::IoError{vornet_pdf::IoErrorKind::WriteZero,
                                                         "failed to write whole buffer"});
    }
  }
  return vornet_pdf::write_all(copying_, bytes);
}

bool LendingWriter::lends_unread_bytes() {
  if (!lent_) return false;
  int unread = 0;
  // Unknown counts as unread: the caller then leaves the memory alone.
  if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread > 0) return true;
  lent_ = false;
  return false;
}

}  // namespace vornet_pdf
