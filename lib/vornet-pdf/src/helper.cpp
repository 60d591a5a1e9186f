#include "vornet-pdf/helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "vornet-base/thread.hpp"

extern char** environ;

namespace vornet_pdf::helper {

namespace {

using protocol::Response;

// How long a helper whose input has closed is given to leave by itself.
constexpr auto kStopGrace = std::chrono::milliseconds(200);
// Replies waiting to be taken. One request has one reply, so a small queue never
// fills in a sound conversation; a helper that floods blocks instead of growing it.
constexpr std::size_t kReplyQueue = 4;
constexpr int kReplyPipeBytes = 1 << 20;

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
  ::fcntl(out->read.get(), F_SETPIPE_SZ, kReplyPipeBytes);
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
  // The child starts with default SIGPIPE handling and no blocked signals,
  // whatever this process has set for itself.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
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

void read_replies(std::unique_ptr<ByteReader> stream, vornet::Sender<ReplyItem> replies) {
  for (;;) {
    ReplyItem item = std::unexpected(unexpected_eof());
    bool last = true;
    try {
      auto next = protocol::read_response(*stream);
      if (!next) {
        item = std::unexpected(next.error());
      } else if (*next) {
        item = std::move(**next);
        last = false;
      } else {
        item = std::unexpected(unexpected_eof());
      }
    } catch (...) {
      item = std::unexpected(IoError{IoErrorKind::Other, "out of memory while reading a reply"});
    }
    if (!replies.send(std::move(item))) return;
    if (last) return;
  }
}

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

std::expected<Helper::Started, Error> Helper::start(const Launch& launch, Document document, Duration open_deadline) {
  ignore_sigpipe();
  UniqueFd request_stream;
  UniqueFd reply_stream;
  std::unique_ptr<Child> child;

  if (const auto* command = std::get_if<HelperCommand>(&launch)) {
    auto spawned = spawn_child(*command);
    if (!spawned) return std::unexpected(Error::io_error(spawned.error()));
    child = std::move(spawned->child);
    if (!spawned->input.valid() || !spawned->output.valid()) {
      child->kill();
      child->wait();
      return std::unexpected(Error::io_error(IoError{IoErrorKind::Other, "helper pipes unavailable"}));
    }
    request_stream = std::move(spawned->input);
    reply_stream = std::move(spawned->output);
  } else {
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
    request_stream = std::move(requests->write);
    reply_stream = std::move(replies->read);
  }

  auto reply_channel = vornet::bounded_channel<ReplyItem>(kReplyQueue);
  std::unique_ptr<Helper> helper(new Helper(std::move(reply_channel.receiver), std::move(child)));

  auto reader = std::make_shared<std::unique_ptr<ByteReader>>(std::make_unique<FdReader>(std::move(reply_stream)));
  auto reply_sender = std::make_shared<vornet::Sender<ReplyItem>>(std::move(reply_channel.sender));
  if (!start_detached("pdf-replies", [reader, reply_sender]() mutable {
        read_replies(std::move(*reader), std::move(*reply_sender));
        reply_sender.reset();
      })) {
    return std::unexpected(Error::io_error(thread_unavailable()));
  }
  reader.reset();
  reply_sender.reset();

  auto open_channel = vornet::one_slot_channel<OpenResult>();
  auto writer = std::make_shared<std::unique_ptr<ByteWriter>>(std::make_unique<FdWriter>(std::move(request_stream)));
  auto open_sender = std::make_shared<vornet::Sender<OpenResult>>(std::move(open_channel.sender));
  if (!start_detached("pdf-open-writer", [writer, open_sender, document]() mutable {
        std::unique_ptr<ByteWriter> stream = std::move(*writer);
        auto written = protocol::write_open(*stream, *document);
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
  writer.reset();
  open_sender.reset();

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

Helper::~Helper() {
  input_.reset();
  if (!child_) return;
  if (child_->wait_for(kStopGrace)) return;
  child_->kill();
  child_->wait();
}

std::expected<protocol::Response, Error> Helper::receive(Duration deadline) {
  // A deadline too far away to represent means waiting without one.
  constexpr auto kForever = std::chrono::hours(24 * 365);
  std::expected<ReplyItem, vornet::ChannelError> item =
      deadline >= kForever ? replies_.recv()
                           : replies_.recv_for(std::chrono::ceil<std::chrono::milliseconds>(deadline));
  if (!item) {
    if (item.error() == vornet::ChannelError::Timeout) return std::unexpected(Error::deadline());
    return std::unexpected(Error::io_error(unexpected_eof()));
  }
  if (!*item) return std::unexpected(Error::io_error(item->error()));
  return std::move(**item);
}

void Helper::kill() {
  if (child_) child_->kill();
}

}  // namespace vornet_pdf::helper
