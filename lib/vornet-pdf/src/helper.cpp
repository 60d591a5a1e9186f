#include "vornet-pdf/helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "vornet-base/channel.hpp"
#include "vornet-base/own_environment.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-pdf/lending_writer.hpp"

#include "base_priority.hpp"

namespace vornet_pdf::helper {

namespace {

using protocol::Response;

// How long a helper whose input has closed is given to leave by itself.
constexpr auto kStopGrace = std::chrono::milliseconds(200);
constexpr int kReplyPipeBytes = 1 << 20;
// A reply tile is 1 MiB and its header 13 bytes: a pipe of 2 MiB takes the
// whole frame in one write, where one of 1 MiB makes the helper wait for the
// viewer to drain it before the last bytes. Systems that cap pipes at 1 MiB for
// ordinary users refuse the larger size and keep the smaller one.
constexpr int kTileReplyPipeBytes = 2 << 20;
// The most one read takes from the reply pipe. The pipe is locked while a read
// copies out of it, and a tile's frame is a few bytes more than the pipe holds,
// so the helper waits with its last bytes until a read lets go: in slices the
// helper adds them while the rest is still being copied, instead of after a
// whole megabyte, and the wait for them costs no extra wake-up.
constexpr std::size_t kReplyReadSlice = 128 << 10;
// The length and tag in front of the document in an Open request.
constexpr std::size_t kOpenHeadBytes = 5;

using OpenResult = std::expected<std::unique_ptr<ByteWriter>, IoError>;

struct Spawned {
  std::unique_ptr<Child> child;
  UniqueFd input;   // the child's standard input, our writing end
  UniqueFd output;  // the child's standard output, our reading end
};

std::expected<Spawned, IoError> spawn_child(const HelperCommand& command) {
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  // A reply tile is up to 4 MiB; a larger pipe moves it in fewer hand-overs
  // between the two processes. Best effort: the system may cap the size.
  if (::fcntl(out->read.get(), F_SETPIPE_SZ, kTileReplyPipeBytes) < 0) {
    ::fcntl(out->read.get(), F_SETPIPE_SZ, kReplyPipeBytes);
  }
  // The document goes the other way once, but it may be many megabytes.
  ::fcntl(in->write.get(), F_SETPIPE_SZ, kReplyPipeBytes);

  std::string program = command.program.string();
  std::vector<std::string> args;
  args.reserve(command.arguments.size() + 1);
  args.push_back(program);
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(system_error(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(system_error(rc));
  }
  // The pipe ends are close-on-exec; only the duplicates on 0 and 1 survive.
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  // Nor does anything else: a descriptor another library made without
  // close-on-exec (a pipe whose reader waits for its end, a window system's
  // connection) would stay open for as long as the helper runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The child starts with default SIGPIPE handling and no blocked signals,
  // whatever this process has set for itself.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The caller's environment, without what the viewer set for itself: the
  // helper's start changes none of it.
  auto environment = vornet::child_environment();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error(rc));
  return Spawned{std::make_unique<Child>(pid), std::move(in->write), std::move(out->read)};
}

// Threads of a helper end by themselves when their streams close; they are
// never joined.
bool start_detached(const char* name, std::function<void()> body) {
  return vornet::detail::start_thread(name, {}, std::move(body));
}

IoError thread_unavailable() { return IoError{IoErrorKind::Other, "cannot start a PDF helper thread"}; }

}  // namespace

bool Child::try_wait() {
  if (reaped_) return true;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return false;
    if (r < 0 && errno == EINTR) continue;
    reaped_ = true;  // exited, or the check failed: either way nothing to wait for
    return true;
  }
}

bool Child::wait_for(std::chrono::milliseconds grace) {
  if (try_wait()) return true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The process descriptor becomes readable when the child exits, so the wait
  // ends as soon as it does; without one, short pauses stand in.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    if (try_wait()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return try_wait();
    if (exited.valid()) {
      pollfd watch{exited.get(), POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) exited.reset();
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void Child::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void Child::wait() {
  if (reaped_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

namespace {

// The reading end of the reply pipe. It is non-blocking: a read that finds
// nothing waits in ppoll until the deadline, so a hanging helper is noticed in
// time without a thread of its own.
class DeadlineReader final : public ByteReader {
 public:
  explicit DeadlineReader(UniqueFd fd) : fd_(std::move(fd)) {
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
  }

  void set_deadline(std::optional<Clock::time_point> deadline) {
    deadline_ = deadline;
    timed_out_ = false;
  }
  [[nodiscard]] bool timed_out() const { return timed_out_; }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), out.data(), std::min(out.size(), kReplyReadSlice));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(system_error(errno));
      if (auto waited = wait(); !waited) return std::unexpected(waited.error());
    }
  }

 private:
  // Waits until the pipe has bytes or its writer is gone, or the deadline passes.
  std::expected<void, IoError> wait() {
    for (;;) {
      timespec limit{};
      timespec* timeout = nullptr;
      if (deadline_) {
        const auto left = *deadline_ - Clock::now();
        if (left <= Duration::zero()) {
          timed_out_ = true;
          return std::unexpected(IoError{IoErrorKind::Other, "PDF helper missed its deadline", ETIMEDOUT});
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timeout = &limit;
      }
      pollfd watch{fd_.get(), POLLIN, 0};
      const int ready = ::ppoll(&watch, 1, timeout, nullptr);
      if (ready > 0) return {};
      if (ready < 0 && errno != EINTR) return std::unexpected(system_error(errno));
    }
  }

  UniqueFd fd_;
  std::optional<Clock::time_point> deadline_;
  bool timed_out_ = false;
};

}  // namespace

// The replies as the caller's thread reads them: buffered, with a deadline per
// frame and a count of the frame's bytes already taken.
class ReplyStream final : public ByteReader {
 public:
  explicit ReplyStream(UniqueFd fd)
      : pipe_(new DeadlineReader(std::move(fd))), buffered_(std::unique_ptr<ByteReader>(pipe_)) {}

  // Starts a frame that must be read whole before `deadline` (none: no limit).
  void begin(std::optional<Clock::time_point> deadline) {
    pipe_->set_deadline(deadline);
    taken_ = 0;
  }
  [[nodiscard]] bool timed_out() const { return pipe_->timed_out(); }
  // No byte of the frame had been taken: the stream is still between frames.
  [[nodiscard]] bool clean() const { return taken_ == 0; }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    auto n = buffered_.read(out);
    if (n) taken_ += *n;
    return n;
  }

 private:
  DeadlineReader* pipe_;  // owned by buffered_
  BufferedReader buffered_;
  std::size_t taken_ = 0;
};

bool serve_on_thread(std::unique_ptr<serve::Engine> engine, UniqueFd requests, UniqueFd replies) {
  auto shared = std::make_shared<std::unique_ptr<serve::Engine>>(std::move(engine));
  auto in = std::make_shared<UniqueFd>(std::move(requests));
  auto out = std::make_shared<UniqueFd>(std::move(replies));
  return start_detached("pdf-serve", [shared, in, out] {
    try {
      (void)serve::serve(**shared, std::make_unique<FdReader>(std::move(*in)),
                         std::make_unique<FdWriter>(std::move(*out)));
    } catch (...) {
      // The conversation ends; the viewer sees the reply stream close.
    }
    shared->reset();
  });
}

Launched::Launched(UniqueFd requests, UniqueFd replies, std::unique_ptr<Child> child)
    : requests_(std::move(requests)), replies_(std::move(replies)), child_(std::move(child)) {}
Launched::Launched(Launched&&) noexcept = default;
Launched& Launched::operator=(Launched&&) noexcept = default;

// Nothing was asked of an unused helper, so it is not given time to finish:
// the child's handle kills and reaps it.
Launched::~Launched() = default;

std::optional<Launched::Raw> Launched::release() {
  if (!child_) return std::nullopt;
  Raw raw{child_->pid(), requests_.release(), replies_.release()};
  child_->forget();
  child_.reset();
  return raw;
}

bool Launched::running() {
  if (!requests_.valid() || !replies_.valid()) return false;
  return !child_ || !child_->try_wait();
}

Launched Launched::adopt(Raw raw) {
  return Launched(UniqueFd(raw.requests), UniqueFd(raw.replies), raw.pid > 0 ? std::make_unique<Child>(raw.pid) : nullptr);
}

namespace {

struct Kept {
  std::mutex mutex;
  std::vector<std::pair<HelperCommand, Launched>> helpers;
};

Kept& kept() {
  static Kept k;
  return k;
}

bool same_command(const HelperCommand& a, const HelperCommand& b) {
  return a.program == b.program && a.arguments == b.arguments;
}

// A kept helper of this command that still runs, or none.
std::optional<Launched> take_kept(const HelperCommand& command) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  for (auto it = k.helpers.begin(); it != k.helpers.end();) {
    if (!same_command(it->first, command)) {
      ++it;
      continue;
    }
    Launched launched = std::move(it->second);
    it = k.helpers.erase(it);
    if (launched.running()) return launched;
  }
  return std::nullopt;
}

}  // namespace

void keep_launched(const HelperCommand& command, Launched launched) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  k.helpers.emplace_back(command, std::move(launched));
}

std::expected<Launched, Error> Helper::launch(const Launch& launch) {
  ignore_sigpipe();
  if (const auto* command = std::get_if<HelperCommand>(&launch)) {
    if (auto early = take_kept(*command)) {
      // A first launch at the process's own value has the thread that later
      // lowered callers start their helpers on made now.
      run_at_base_priority([] {});
      return std::move(*early);
    }
    std::expected<Spawned, IoError> spawned = std::unexpected(IoError{IoErrorKind::Other, "helper not started"});
    run_at_base_priority([&] { spawned = spawn_child(*command); });
    if (!spawned) return std::unexpected(Error::io_error(spawned.error()));
    if (!spawned->input.valid() || !spawned->output.valid()) {
      spawned->child->kill();
      spawned->child->wait();
      return std::unexpected(Error::io_error(IoError{IoErrorKind::Other, "helper pipes unavailable"}));
    }
    return Launched(std::move(spawned->input), std::move(spawned->output), std::move(spawned->child));
  }
  const EngineFactory& factory = std::get<EngineFactory>(launch);
  auto requests = make_pipe();
  if (!requests) return std::unexpected(Error::io_error(requests.error()));
  auto replies = make_pipe();
  if (!replies) return std::unexpected(Error::io_error(replies.error()));
  std::unique_ptr<serve::Engine> engine;
  try {
    engine = (*factory)();
  } catch (...) {
  }
  if (!engine) return std::unexpected(Error::io_error(IoError{IoErrorKind::Other, "PDF engine unavailable"}));
  if (!serve_on_thread(std::move(engine), std::move(requests->read), std::move(replies->write))) {
    return std::unexpected(Error::io_error(thread_unavailable()));
  }
  return Launched(std::move(requests->write), std::move(replies->read), nullptr);
}

std::expected<Helper::Started, Error> Helper::start(const Launch& launch, Document document, Duration open_deadline) {
  auto launched = Helper::launch(launch);
  if (!launched) return std::unexpected(launched.error());
  return start(std::move(*launched), std::move(document), open_deadline);
}

std::expected<Helper::Started, Error> Helper::start(Launched launched, Document document, Duration open_deadline) {
  ignore_sigpipe();
  UniqueFd request_stream = std::move(launched.requests_);
  UniqueFd reply_stream = std::move(launched.replies_);
  std::unique_ptr<Child> child = std::move(launched.child_);

  std::unique_ptr<Helper> helper(
      new Helper(std::make_unique<ReplyStream>(std::move(reply_stream)), std::move(child)));

  // A document that fits the empty request pipe is written at once; a larger
  // one is written by a thread of its own, so that the wait for the reply keeps
  // its deadline even if the helper stops reading.
  auto open_channel = vornet::one_slot_channel<OpenResult>();
  const int capacity = ::fcntl(request_stream.get(), F_GETPIPE_SZ);
  if (capacity > 0 && document.size() + kOpenHeadBytes <= static_cast<std::size_t>(capacity)) {
    std::unique_ptr<ByteWriter> stream = std::make_unique<FdWriter>(std::move(request_stream));
    auto written = protocol::write_open(*stream, document.view());
    (void)open_channel.sender.send(written ? OpenResult(std::move(stream)) : std::unexpected(written.error()));
  } else {
    // A document in pages of its own is lent to the pipe rather than copied
    // into it: a large drawing set then crosses with one copy, the helper's.
    const bool lend = document.lendable();
    auto writer = std::make_shared<std::unique_ptr<ByteWriter>>(
        lend ? std::unique_ptr<ByteWriter>(std::make_unique<LendingWriter>(std::move(request_stream)))
             : std::unique_ptr<ByteWriter>(std::make_unique<FdWriter>(std::move(request_stream))));
    auto open_sender = std::make_shared<vornet::Sender<OpenResult>>(std::move(open_channel.sender));
    if (!start_detached("pdf-open-writer", [writer, open_sender, document, lend]() mutable {
          std::unique_ptr<ByteWriter> stream = std::move(*writer);
          auto written = protocol::write_open(*stream, document.view(), lend);
          document.reset();
          if (written) {
            (void)open_sender->send(std::move(stream));
          } else {
            stream.reset();
            (void)open_sender->send(std::unexpected(written.error()));
          }
          open_sender.reset();
        })) {
      return std::unexpected(Error::io_error(thread_unavailable()));
    }
  }

  auto first = helper->receive(open_deadline);
  if (!first) return std::unexpected(first.error());

  auto handed = open_channel.receiver.recv_for(std::chrono::ceil<std::chrono::milliseconds>(open_deadline));
  if (handed && *handed) helper->input_ = std::move(**handed);

  if (const auto* opened = std::get_if<protocol::response::Opened>(&*first)) {
    if (!helper->input_) return std::unexpected(Error::unexpected_reply("open"));
    return Started{std::move(helper), opened->page_count};
  }
  if (const auto* failure = std::get_if<protocol::response::Failure>(&*first)) {
    return std::unexpected(Error::answered(failure->code));
  }
  return std::unexpected(Error::unexpected_reply(protocol::kind_name(*first)));
}

Helper::Helper(std::unique_ptr<ReplyStream> replies, std::unique_ptr<Child> child)
    : replies_(std::move(replies)), child_(std::move(child)) {}

Helper::~Helper() {
  input_.reset();
  if (child_ && !child_->wait_for(kStopGrace)) {
    child_->kill();
    child_->wait();
  }
  replies_.reset();
}

std::expected<protocol::Response, Error> Helper::receive(Duration deadline) {
  if (!replies_) return std::unexpected(Error::io_error(unexpected_eof()));
  // A deadline too far away to represent means waiting without one.
  constexpr auto kForever = std::chrono::hours(24 * 365);
  replies_->begin(deadline >= kForever ? std::nullopt : std::optional(Clock::now() + deadline));
  std::expected<std::optional<protocol::Response>, IoError> next = std::unexpected(unexpected_eof());
  try {
    next = protocol::read_response(*replies_);
  } catch (...) {
    next = std::unexpected(IoError{IoErrorKind::Other, "out of memory while reading a reply"});
  }
  if (next && *next) return std::move(**next);
  const bool missed = !next && replies_->timed_out();
  // Only a wait that ended between two replies leaves the stream in step.
  if (!missed || !replies_->clean()) replies_.reset();
  if (missed) return std::unexpected(Error::deadline());
  return std::unexpected(Error::io_error(next ? unexpected_eof() : next.error()));
}

void Helper::kill() {
  if (child_) child_->kill();
}

}  // namespace vornet_pdf::helper
