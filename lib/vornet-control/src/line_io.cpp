/*
 * Reads lines from and writes bytes to Unix descriptors, and connects to Unix sockets, reporting
 * failures as errno values. LineReader keeps the bytes it has received but not handed out between
 * start_ and end_, so successive reads of a descriptor must go through the same reader or those
 * bytes are lost. The two write loops differ in waiting: write_all blocks as long as the
 * descriptor does, while write_all_within gives up when no progress is possible for a given time.
 */
#include "vornet-control/line_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vornet::control::io {

std::expected<std::string, int> LineReader::read_line(std::size_t max) { return read_line_until(max, std::nullopt); }

std::expected<std::string, int> LineReader::read_line(std::size_t max, std::chrono::steady_clock::time_point deadline) {
  return read_line_until(max, deadline);
}

// Returns a line with its '\n', or fewer bytes when the input ends, or `max` bytes when no line
// end came in time. For a `max` above zero an empty string means end of input. An error drops what
// this call had gathered.
std::expected<std::string, int> LineReader::read_line_until(
    std::size_t max, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::string out;
  while (out.size() < max) {
    if (start_ == end_) {
      ssize_t n = -1;
      if (deadline) {
        // Bytes already there are taken without a wait: a client has usually
        // sent its line by the time it is read. A descriptor that is not a
        // socket, or a socket with nothing yet, is polled first.
        if (std::chrono::steady_clock::now() >= *deadline) return std::unexpected(ETIMEDOUT);
        n = ::recv(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK) return std::unexpected(errno);
      }
      if (n < 0 && deadline) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(errno);
        if (ready == 0) return std::unexpected(ETIMEDOUT);
      }
      // Reached without a deadline, or after poll reported the descriptor ready. A recv that got
      // bytes, or 0 at the end of input, skips it.
      if (n < 0) n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (n == 0) break;
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* begin = buf_.data() + start_;
    std::size_t avail = end_ - start_;
    std::size_t room = max - out.size();
    // Bytes beyond `max` stay buffered: with max 5 and "abcdefg\n" waiting, this call returns
    // "abcde" and the next one starts at "fg\n".
    std::size_t take = avail < room ? avail : room;
    const void* lf = std::memchr(begin, '\n', take);
    if (lf) take = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
    out.append(begin, take);
    start_ += take;
    if (lf) break;
  }
  return out;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Without this, a write that takes nothing would loop forever.
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// `stall` bounds each wait for room, not the whole write, so a slow reader that keeps taking bytes
// may stretch it well past that time.
std::expected<void, int> write_all_within(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(stall.count(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno);
    if (ready == 0) return std::unexpected(ETIMEDOUT);
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return std::unexpected(EPIPE);
    // A larger write to a blocking pipe could hang after poll reported room, beyond reach of the
    // timeout. With a PIPE_BUF of 4096, 10000 bytes go as 4096, 4096 and 1808 if each piece is
    // taken whole.
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The caller owns the returned descriptor and must close it. With `nonblocking` set the connection
// may still be in progress on return.
std::expected<int, int> connect_unix(const std::string& path, bool nonblocking) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is kept for the closing NUL: Linux has 108 in sun_path, so a path may have 107.
  if (path.size() >= sizeof addr.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return std::unexpected(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && !(nonblocking && errno == EINPROGRESS)) {
    int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

std::string error_text(int err) {
  char buf[256];
  // The GNU form returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace vornet::control::io
