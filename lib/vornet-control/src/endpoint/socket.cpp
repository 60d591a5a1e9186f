// The Unix-socket endpoint: a listener thread that hands each connection to
// a thread of its own, at most `connections_at_once` of them at a time, so
// that a client that says nothing holds only its own connection, for its own
// read deadline, and never another client's request. The accept waits at
// most 10 ms (a receive timeout on the listener), so that the listener
// notices the stop flag when idle, and takes a waiting client at once with a
// single call. The path of one request makes as few system calls as it can:
// on this machine's virtual processors each costs about a microsecond.
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "vornet-base/thread.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/line_io.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control::endpoint::socket {

namespace {

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Writes the reply. It nearly always fits the socket's buffer at once; only
// when it does not is the write bounded by the timeout and waited for.
void send_reply(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (flags & MSG_DONTWAIT)) {
      const timeval wt = to_timeval(timeout);
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wt, sizeof wt);
      flags = MSG_NOSIGNAL;
      continue;
    }
    if (n <= 0) return;  // the client gave up: nothing more to do
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One connection: read, decode, hand over, wait, answer. The read deadline
// bounds the whole request line, not each read of it: one listener serves
// every client, so a trickling one must not hold it.
void serve_one(int conn, Sender<Pending>& queue, const Wake& wake, const std::string& instance, const Timing& timing) {
  ReplyText reply;
  io::LineReader reader(conn);
  auto line = reader.read_line(max_request_line + 1, std::chrono::steady_clock::now() + timing.read_timeout);
  if (!line) {
    const bool slow = line.error() == ETIMEDOUT || line.error() == EAGAIN;
    reply = compact(failure(instance, slow ? text_incomplete(timing.read_timeout) : io::error_text(line.error())));
  } else if (line->size() > max_request_line) {
    reply = compact(failure(instance, text_too_long));
  } else if (auto request = read_request(*line); !request) {
    reply = compact(failure(instance, std::string(text_invalid) + request.error().text()));
  } else if (auto answer = dispatch(std::move(*request), queue, wake, timing); !answer) {
    reply = compact(failure(instance, answer.error()));
  } else {
    reply = std::move(*answer);
  }
  reply.push_back('\n');
  send_reply(conn, reply, timing.write_timeout);
}

// A request whose whole line is there within a moment of the connection and
// that the standing replies answer is served on the listener's thread: no
// thread of its own, no hand-over. True when it was; otherwise the line is
// still unread for the connection's own thread.
bool serve_standing(int conn, Standing& standing, std::vector<char>& scratch) {
  pollfd p{conn, POLLIN, 0};
  if (::poll(&p, 1, 1) != 1 || !(p.revents & POLLIN)) return false;
  const ssize_t n = ::recv(conn, scratch.data(), scratch.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  const void* lf = std::memchr(scratch.data(), '\n', static_cast<std::size_t>(n));
  if (lf == nullptr) return false;
  const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - scratch.data()) + 1;
  auto request = read_request(std::string_view(scratch.data(), length));
  if (!request) return false;
  auto reply = standing.answer(*request);
  if (!reply) return false;
  if (::recv(conn, scratch.data(), length, MSG_DONTWAIT) != static_cast<ssize_t>(length)) return false;
  reply->push_back('\n');
  // A fresh connection's buffer takes the reply at once; should it not,
  // the rest goes on a thread of its own, on the write deadline.
  const ssize_t sent = ::send(conn, reply->data(), reply->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent == static_cast<ssize_t>(reply->size())) return true;
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;  // the client is gone
  reply->erase(0, sent > 0 ? static_cast<std::size_t>(sent) : 0);
  const int owned = ::dup(conn);
  if (owned < 0) return true;
  (void)spawn_named("vornet-control-c", [owned, rest = std::move(*reply)] {
    send_reply(owned, rest, std::chrono::milliseconds(2000));
    ::close(owned);
  });
  return true;
}

// One accepted connection's place among those served at once: closed and
// given back however its thread ends, or when the thread never starts.
struct Slot {
  int conn;
  std::shared_ptr<std::atomic<int>> active;
  Slot(int c, std::shared_ptr<std::atomic<int>> a) : conn(c), active(std::move(a)) { active->fetch_add(1); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    ::close(conn);
    active->fetch_sub(1);
  }
};

void listen_loop(int fd, Sender<Pending> queue, std::shared_ptr<std::atomic<bool>> stop, Wake wake,
                 std::string instance, Timing timing, std::shared_ptr<Standing> standing) {
  auto active = std::make_shared<std::atomic<int>>(0);
  std::vector<char> scratch(max_request_line);
  while (!stop->load()) {
    if (active->load() >= connections_at_once) {
      // Every place is taken: the next client waits in the listen queue.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // Returns a client at once, or EAGAIN after the listener's 10 ms receive timeout.
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      break;  // ends the thread; the queue closes once the last connection is done
    }
    if (standing && serve_standing(conn, *standing, scratch)) {
      ::close(conn);
      continue;
    }
    // The accepted socket blocks, and each wait on it is bounded above.
    auto slot = std::make_shared<Slot>(conn, active);
    (void)spawn_named("vornet-control-c", [slot, queue, wake, instance, timing]() mutable {
      serve_one(slot->conn, queue, wake, instance, timing);
    });
  }
  ::close(fd);
}

}  // namespace

std::expected<Endpoint, std::string> Endpoint::bind(const std::filesystem::path& path, Wake wake, std::string instance,
                                                    Timing timing, std::shared_ptr<Standing> standing) {
  if (!path.is_absolute()) return std::unexpected(std::string("Control socket must use an absolute path"));
  if (path.relative_path().empty()) return std::unexpected(std::string("Socket needs an owner-only parent directory"));
  const auto parent = path.parent_path();
  struct stat st{};
  if (::stat(parent.c_str(), &st) != 0) return std::unexpected(io::error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(std::string("Socket parent must be an owned directory with mode 0700"));

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path)
    return std::unexpected("Cannot bind control socket (never replaced): " + io::error_text(ENAMETOOLONG));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("Cannot bind control socket (never replaced): " + io::error_text(errno));
  // bind() never replaces an existing file: EADDRINUSE when anything is there.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected("Cannot bind control socket (never replaced): " + io::error_text(err));
  }
  struct stat own{};
  const timeval accept_wait = to_timeval(std::chrono::milliseconds(10));
  if (::chmod(p.c_str(), 0600) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &accept_wait, sizeof accept_wait) != 0 ||
      ::lstat(p.c_str(), &own) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(io::error_text(err));
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto queue = bounded_channel<Pending>(queue_capacity);
  auto handle = spawn_named("vornet-control",
                            [fd, sender = std::move(queue.sender), stop, wake = std::move(wake),
                             instance = std::move(instance), timing, standing = std::move(standing)]() mutable {
                              listen_loop(fd, std::move(sender), stop, std::move(wake), std::move(instance), timing,
                                          std::move(standing));
                            });
  if (handle.is_finished()) {
    // Only a thread that could not start is finished this early with an error.
    auto r = handle.join();
    if (!r) {
      ::close(fd);
      return std::unexpected(r.error().message);
    }
  }
  return Endpoint(std::move(queue.receiver), path, std::move(stop), own.st_ino);
}

Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  if (this != &other) {
    release();
    receiver_ = std::move(other.receiver_);
    path_ = std::move(other.path_);
    stop_ = std::move(other.stop_);
    inode_ = other.inode_;
  }
  return *this;
}

Endpoint::~Endpoint() { release(); }

void Endpoint::release() {
  if (!stop_) return;  // moved from
  stop_->store(true);
  struct stat st{};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) (void)::unlink(path_.c_str());
  stop_.reset();
}

}  // namespace vornet::control::endpoint::socket
