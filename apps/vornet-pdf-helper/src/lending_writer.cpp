#include "lending_writer.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace kestrin_pdf {

namespace {
// Below this a copy costs less than lending the pages.
constexpr std::size_t kLendFrom = 64 << 10;
}  // namespace

std::expected<std::size_t, vornet_pdf::IoError> LendingWriter::write(std::span<const std::uint8_t> bytes) {
  for (;;) {
    ssize_t n;
    if (lending_ && bytes.size() >= kLendFrom) {
      iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
      n = ::vmsplice(fd_.get(), &part, 1, 0);
      if (n > 0) lent_ = true;
      if (n < 0 && (errno == EINVAL || errno == EBADF || errno == ENOSYS || errno == EPERM)) {
        lending_ = false;  // not a pipe, or not allowed: copy from now on
        continue;
      }
    } else {
      n = ::write(fd_.get(), bytes.data(), bytes.size());
    }
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(vornet_pdf::system_error(errno));
  }
}

bool LendingWriter::lends_unread_bytes() {
  if (!lent_) return false;
  int unread = 0;
  // Unknown counts as unread: the caller then leaves the memory alone.
  if (::ioctl(fd_.get(), FIONREAD, &unread) != 0 || unread > 0) return true;
  lent_ = false;
  return false;
}

}  // namespace kestrin_pdf
