#include "vornet-control/client.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "vornet-base/json.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/quick_json.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control::client {

namespace {

std::string unknown(int err) {
  return "Unknown dispatch outcome: " + io::error_text(err) + "; inspect state, do not replay";
}

// Closes a descriptor when the exchange ends, whichever way it ends.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

// A connected socket or the connect failure's sentence.
std::expected<int, std::string> open_socket(const std::filesystem::path& path, bool nonblocking) {
  auto fd = io::connect_unix(path.native(), nonblocking);
  if (!fd) return std::unexpected("Cannot connect to named viewer: " + io::error_text(fd.error()));
  return *fd;
}

// Waits until `fd` is ready for `events`, at most until `deadline`: true, false
// when the deadline passed first, or the error number.
std::expected<bool, int> ready_by(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n > 0) return true;
  }
}

// Sends every byte. A request line nearly always fits the socket's buffer
// at once; only when it does not is `ready` asked to wait for room: true to
// go on, false when its time ran out (then so does this), or an error.
template <typename Ready>
std::expected<bool, int> send_line(int fd, std::string_view rest, Ready ready) {
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto r = ready(POLLOUT);
      if (!r || !*r) return r;
      continue;
    }
    return std::unexpected(n == 0 ? EIO : errno);
  }
  return true;
}

// The reply: bytes up to and including the first line feed, or up to the end
// of input, at most one byte past the protocol bound. Read in place into a
// buffer on the stack; `ready` is asked when a read would block, as above.
template <typename Ready>
std::expected<std::optional<std::string>, int> read_reply(int fd, Ready ready) {
  std::string reply;
  char buf[8192];
  while (reply.size() <= max_reply_line) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      const auto* lf = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
      reply.append(buf, lf ? static_cast<std::size_t>(lf - buf) + 1 : static_cast<std::size_t>(n));
      if (lf) break;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto r = ready(POLLIN);
      if (!r) return std::unexpected(r.error());
      if (!*r) return std::nullopt;
      continue;
    }
    return std::unexpected(errno);
  }
  if (reply.size() > max_reply_line + 1) reply.resize(max_reply_line + 1);
  return reply;
}

}  // namespace

std::expected<std::string, std::string> encode(const Request& request) {
  std::string out;
  out.reserve(128);
  TextWriter w(out);
  write(w, request);
  // A number beyond single precision read as infinity would reach the viewer
  // as null and be refused there for its type; it is refused here for what
  // it is, and nothing is sent.
  if (w.nonfinite() > 0) return std::unexpected(std::string(endpoint::text_not_finite));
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
  auto line = encode(request);
  if (!line) return std::unexpected(line.error());
  auto fd = open_socket(socket, false);
  if (!fd) return std::unexpected(fd.error());
  const Closer closer{*fd};
  // Reads block for at most 35 s; a write that finds no room waits at most
  // 2 s for it (a check made only when it happens).
  timeval rt{35, 0};
  if (::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt) != 0) return std::unexpected(io::error_text(errno));
  auto ready = [&](short events) -> std::expected<bool, int> {
    if (events == POLLIN) return std::unexpected(EAGAIN);  // the receive timeout passed
    auto r = ready_by(*fd, events, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (r && !*r) return std::unexpected(EAGAIN);
    return r;
  };
  if (auto w = send_line(*fd, *line, ready); !w) return std::unexpected(unknown(w.error()));
  auto reply = read_reply(*fd, ready);
  if (!reply) return std::unexpected(unknown(reply.error()));
  return decode(**reply, max_reply_line);
}

std::optional<Result> send_until(const std::filesystem::path& socket, const Request& request,
                                 std::chrono::steady_clock::time_point deadline) {
  auto line = encode(request);
  if (!line) return Result(std::unexpected(line.error()));
  auto fd = open_socket(socket, true);
  if (!fd) return Result(std::unexpected(fd.error()));
  const Closer closer{*fd};
  auto ready = [&](short events) { return ready_by(*fd, events, deadline); };
  auto sent = send_line(*fd, *line, ready);
  if (!sent) return Result(std::unexpected(unknown(sent.error())));
  if (!*sent) return std::nullopt;
  auto reply = read_reply(*fd, ready);
  if (!reply) return Result(std::unexpected(unknown(reply.error())));
  if (!*reply) return std::nullopt;
  return decode(**reply, max_reply_line);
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
