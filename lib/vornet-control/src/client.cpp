#include "vornet-control/client.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "vornet-base/json.hpp"
#include "vornet-control/quick_json.hpp"

namespace vornet::control::client {

namespace {

std::string unknown(int err) {
  return "Unknown dispatch outcome: " + io::error_text(err) + "; inspect state, do not replay";
}

// A connected socket or the connect failure's sentence.
// Closes a descriptor when the exchange ends, whichever way it ends.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

std::expected<int, std::string> open_socket(const std::filesystem::path& path, bool nonblocking) {
  auto fd = io::connect_unix(path.native(), nonblocking);
  if (!fd) return std::unexpected("Cannot connect to named viewer: " + io::error_text(fd.error()));
  return *fd;
}

std::expected<void, int> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> encode(const Request& request) {
  std::string out;
  out.reserve(128);
  write_compact(out, request);
  if (out.size() > max_request_line - 1) return std::unexpected(std::string("Request exceeds 64 KiB"));
  out.push_back('\n');
  return out;
}

Result decode(std::string_view bytes, std::size_t bound) {
  if (bytes.size() > bound) return std::unexpected(std::string("Reply exceeded the protocol bound"));
  if (auto quick = quick_parse_sorted(bytes)) return std::move(*quick);
  auto v = json::parse_sorted(bytes);
  if (!v) return std::unexpected("Unknown dispatch outcome: invalid reply: " + v.error().text());
  return std::move(*v);
}

Result send(const std::filesystem::path& socket, const Request& request) {
  auto fd = open_socket(socket, false);
  if (!fd) return std::unexpected(fd.error());
  const Closer closer{*fd};
  timeval rt{35, 0};
  timeval wt{2, 0};
  if (::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt) != 0 ||
      ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof wt) != 0)
    return std::unexpected(io::error_text(errno));
  auto line = encode(request);
  if (!line) return std::unexpected(line.error());
  if (auto w = send_all(*fd, *line); !w) return std::unexpected(unknown(w.error()));
  io::LineReader reader(*fd);
  auto reply = reader.read_line(max_reply_line + 1);
  if (!reply) return std::unexpected(unknown(reply.error()));
  return decode(*reply, max_reply_line);
}

std::optional<Result> send_until(const std::filesystem::path& socket, const Request& request,
                                 std::chrono::steady_clock::time_point deadline) {
  auto fd = open_socket(socket, true);
  if (!fd) return Result(std::unexpected(fd.error()));
  const Closer closer{*fd};
  // Waits until the socket is ready for `events`; false when the deadline passed.
  auto ready = [&](short events) -> std::expected<bool, int> {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{*fd, events, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno);
      if (n > 0) return true;
    }
  };
  auto line = encode(request);
  if (!line) return Result(std::unexpected(line.error()));
  std::string_view rest = *line;
  while (!rest.empty()) {
    ssize_t n = ::send(*fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      auto r = ready(POLLOUT);
      if (!r) return Result(std::unexpected(unknown(r.error())));
      if (!*r) return std::nullopt;
      continue;
    }
    return Result(std::unexpected(unknown(n == 0 ? EIO : errno)));
  }
  std::string reply;
  char buf[8192];
  while (reply.size() <= max_reply_line) {
    ssize_t n = ::recv(*fd, buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
      if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) break;
      continue;
    }
    if (n == 0) break;
    if (errno == EAGAIN || errno == EINTR) {
      auto r = ready(POLLIN);
      if (!r) return Result(std::unexpected(unknown(r.error())));
      if (!*r) return std::nullopt;
      continue;
    }
    return Result(std::unexpected(unknown(errno)));
  }
  if (auto lf = reply.find('\n'); lf != std::string::npos) reply.resize(lf + 1);
  if (reply.size() > max_reply_line + 1) reply.resize(max_reply_line + 1);
  return decode(reply, max_reply_line);
}

Result exchange(int child_stdin, io::LineReader& child_stdout, const Request& request) {
  auto line = encode(request);
  if (!line) return std::unexpected(line.error());
  if (auto w = io::write_all(child_stdin, *line); !w) return std::unexpected(unknown(w.error()));
  auto reply = child_stdout.read_line(max_reply_line + 1);
  if (!reply) return std::unexpected(unknown(reply.error()));
  if (reply->empty()) return std::unexpected(std::string("Headless Kestrin exited; outcome unknown, start a new session"));
  return decode(*reply, max_reply_line);
}

}  // namespace vornet::control::client
