#include "mcp_stdio.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrin_cli::mcp {

Intake::Intake(int in, int out) : in_(in), out_(out), buffer_(65536) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Intake::~Intake() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void Intake::leave() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
}

std::expected<std::string, Stop> Intake::read(std::size_t max) {
  std::string out;
  while (out.size() < max) {
    if (start_ == end_) {
      if (ended_) break;
      // Waiting for input also watches the output: a pipe whose reader has
      // gone reports an error on the writing end, a socket a hang-up.
      pollfd watched[3] = {{in_, POLLIN, 0}, {out_, 0, 0}, {wake_[0], POLLIN, 0}};
      const int ready = ::poll(watched, wake_[0] >= 0 ? 3 : 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Stop::End);
      }
      if ((watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) || watched[2].revents) return std::unexpected(Stop::Gone);
      if (!watched[0].revents) continue;
      const ssize_t n = ::read(in_, buffer_.data(), buffer_.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended_ = true;
        break;
      }
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* begin = buffer_.data() + start_;
    std::size_t take = std::min(end_ - start_, max - out.size());
    if (const void* lf = std::memchr(begin, '\n', take)) take = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
    out.append(begin, take);
    start_ += take;
    if (out.back() == '\n') break;
  }
  if (out.empty()) return std::unexpected(Stop::End);
  return out;
}

}  // namespace kestrin_cli::mcp
