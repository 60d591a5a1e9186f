#pragma once
// The viewer's control endpoints. Each hands decoded requests to the viewer's
// main thread through a bounded queue of `Pending` items and writes back the
// reply the main thread puts into the item's one-slot channel. Neither runs a
// command itself, and neither ever blocks the main thread.
//
// socket: a Unix-domain stream socket, one request line and one reply line
// per connection, served by the listener thread "vornet-control".
// stdio: the windowless session's standard streams, one reply line per
// request line in order, served by the reader thread "vornet-control-pipes".
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "vornet-base/channel.hpp"
#include "vornet-control/request.hpp"

namespace vornet::control::endpoint {

using Clock = std::chrono::steady_clock;
// Called after each hand-over; safe to call from any thread.
using Wake = std::shared_ptr<const std::function<void()>>;

// A reply as the endpoint writes it: one compact JSON text without its line
// feed. The main thread writes it, so that the endpoint thread only copies
// bytes and a reply it built as text never becomes a value tree.
using ReplyText = std::string;

struct Pending {
  Request request;
  Sender<ReplyText> reply;  // capacity one
  Clock::time_point deadline;    // the main thread refuses an item past it ("expired")
};

inline constexpr std::size_t queue_capacity = 16;
inline constexpr std::size_t max_request_line = 65536;  // line feed included
// Connections the socket endpoint serves at once, each on its own deadlines;
// further clients wait in the system's listen queue.
inline constexpr int connections_at_once = 8;

// Waits of an endpoint. The defaults are the protocol's; tests shorten them.
struct Timing {
  std::chrono::milliseconds reply_wait{30000};  // also the item's deadline
  std::chrono::milliseconds read_timeout{2000};
  std::chrono::milliseconds write_timeout{2000};
};

inline constexpr std::string_view text_too_long = "Request exceeds 64 KiB";
// A request holding a number too large for its single-precision field.
inline constexpr std::string_view text_not_finite =
    "A number in the request is beyond single precision (largest magnitude 3.4028235e38); nothing was sent";
inline constexpr std::string_view text_invalid = "Invalid control request: ";
// A request line that did not end in time, `wait` being the read timeout.
std::string text_incomplete(std::chrono::milliseconds wait);
inline constexpr std::string_view text_queue_full = "Control queue is full or closed";
inline constexpr std::string_view text_no_reply =
    "Unknown outcome: response deadline elapsed; inspect state, do not replay";

// Replies that stand between two frames of the viewer: after a frame the
// main thread leaves the reply to a plain `state` request here, and takes it
// back when the next frame begins. Until then nothing can change that state,
// so an endpoint gives it to a request at once, without a hand-over to the
// main thread or a frame; every other request goes the usual way.
class Standing {
 public:
  struct Answers {
    std::string instance;
    std::uint64_t revision = 0;
    ReplyText state;             // the whole reply to `state`, without its line feed
    std::optional<Agent> agent;  // the agent the viewer knows; another one is introduced by a frame
  };
  void publish(std::shared_ptr<const Answers> answers);
  void withdraw();
  // The standing reply to `request`: a `state` with API 1, the viewer's
  // identity or none, the current revision or none, and no agent or the
  // known one. Nothing for any other request.
  std::optional<ReplyText> answer(const Request& request);
  // When the known agent was last answered here, once (the viewer counts it
  // as seen then).
  std::optional<Clock::time_point> take_agent_seen();

 private:
  std::mutex mutex_;
  std::shared_ptr<const Answers> answers_;
  std::optional<Clock::time_point> agent_seen_;
};

// The transport error reply: the instance, no revision, code "transport".
nlohmann::json failure(std::string_view instance, std::string_view detail);

// Queues one request and waits for its reply; the failure text is one of
// `text_queue_full` or `text_no_reply`.
std::expected<ReplyText, std::string> dispatch(Request request, Sender<Pending>& queue, const Wake& wake,
                                                    const Timing& timing = {});

namespace socket {

class Endpoint {
 public:
  // Binds `path` (absolute, in an owner-only folder, never over an existing
  // file) with mode 0600 and starts the listener. The error is a sentence.
  // `standing`, when given, answers what it can on the listener's thread.
  static std::expected<Endpoint, std::string> bind(const std::filesystem::path& path, Wake wake,
                                                   std::string instance, Timing timing = {},
                                                   std::shared_ptr<Standing> standing = nullptr);

  Endpoint(Endpoint&&) noexcept = default;
  Endpoint& operator=(Endpoint&&) noexcept;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  // Stops the listener (not joined) and removes the socket file when it is
  // still the one bound here.
  ~Endpoint();

  Receiver<Pending>& receiver() { return receiver_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  Endpoint(Receiver<Pending> r, std::filesystem::path p, std::shared_ptr<std::atomic<bool>> stop, ino_t inode)
      : receiver_(std::move(r)), path_(std::move(p)), stop_(std::move(stop)), inode_(inode) {}
  void release();

  Receiver<Pending> receiver_;
  std::filesystem::path path_;
  std::shared_ptr<std::atomic<bool>> stop_;
  ino_t inode_ = 0;
};

}  // namespace socket

namespace stdio {

// Serves request lines from `in` and writes reply lines to `out` until the
// input ends, an over-long line arrives or output fails; then wakes once.
void serve(int in, int out, Sender<Pending> queue, const Wake& wake, const std::string& instance,
           const Timing& timing = {}, const std::shared_ptr<Standing>& standing = nullptr);

class Pipes {
 public:
  // Starts the reader thread over the two descriptors (not closed by it).
  static std::expected<Pipes, std::string> serve(int in, int out, Wake wake, std::string instance,
                                                 Timing timing = {}, std::shared_ptr<Standing> standing = nullptr);
  Receiver<Pending>& receiver() { return receiver_; }

 private:
  explicit Pipes(Receiver<Pending> r) : receiver_(std::move(r)) {}
  Receiver<Pending> receiver_;
};

}  // namespace stdio

}  // namespace vornet::control::endpoint
