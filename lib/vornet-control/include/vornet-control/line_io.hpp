#pragma once
// Line-at-a-time reading and whole writes on raw descriptors, shared by the
// viewer's endpoints and the client transport. Interrupted calls are retried;
// failures carry the system's error number.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::control::io {

// A buffered reader that keeps bytes read past a line feed for the next line.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t buffer = 8192) : fd_(fd), buf_(buffer) {}

  // Bytes up to and including the first line feed, or up to the end of
  // input, but never more than `max` bytes. Empty at the end of input.
  std::expected<std::string, int> read_line(std::size_t max);
  // The same, but the whole line must arrive by `deadline`: a peer that
  // trickles its bytes cannot stretch a per-read timeout into hours.
  // ETIMEDOUT when it does not.
  std::expected<std::string, int> read_line(std::size_t max, std::chrono::steady_clock::time_point deadline);

  [[nodiscard]] int fd() const { return fd_; }

 private:
  std::expected<std::string, int> read_line_until(std::size_t max,
                                                  std::optional<std::chrono::steady_clock::time_point> deadline);

  int fd_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Writes every byte; a write that takes nothing fails with EIO.
std::expected<void, int> write_all(int fd, std::string_view bytes);
// The same, but a reader that takes nothing for `stall` fails it with
// ETIMEDOUT: the bytes go out in pieces no larger than a pipe takes at once
// when it says it has room, so no write waits past that.
std::expected<void, int> write_all_within(int fd, std::string_view bytes, std::chrono::milliseconds stall);

// A stream socket connected to the Unix socket at `path` (close-on-exec;
// non-blocking when asked, in which case the connection may be in progress),
// or the error number.
std::expected<int, int> connect_unix(const std::string& path, bool nonblocking = false);

// The system's text for an error number.
std::string error_text(int err);

}  // namespace vornet::control::io
