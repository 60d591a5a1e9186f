#pragma once
// The viewer's handle on one running PDF helper: it starts the helper, sends it
// the whole document, waits for replies with a deadline and stops it. Replies are
// read on the caller's own thread from a non-blocking pipe, each wait bounded by
// the deadline, so a helper that hangs costs no more than the deadline and a
// reply costs no hand-over between threads.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vornet-pdf/bytes.hpp"
#include "vornet-pdf/error.hpp"
#include "vornet-pdf/io.hpp"
#include "vornet-pdf/protocol.hpp"
#include "vornet-pdf/serve.hpp"

namespace vornet_pdf::helper {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
using reader::Error;

// The document's bytes, shared by every start of a helper and never copied on
// the way into an Open request. They are kept as Bytes (read straight into
// storage that no one cleared first) or as a vector a caller already has.
// Bytes in a mapping of their own can be lent to the request pipe instead of
// copied into it: the pipe keeps the pages it was lent, so the helper reads
// them whole even if the document is let go before it has.
class Document {
 public:
  Document() = default;
  Document(std::shared_ptr<const Bytes> bytes)  // NOLINT: stands wherever the pointer does
      : view_(bytes ? bytes->view() : std::span<const std::uint8_t>()),
        lendable_(bytes && bytes->is_mapped()),
        owner_(std::move(bytes)) {}
  Document(std::shared_ptr<const std::vector<std::uint8_t>> bytes)  // NOLINT: as above
      : view_(bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>()),
        owner_(std::move(bytes)) {}

  explicit operator bool() const noexcept { return owner_ != nullptr; }
  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return view_; }
  [[nodiscard]] std::size_t size() const noexcept { return view_.size(); }
  [[nodiscard]] bool lendable() const noexcept { return lendable_; }
  void reset() noexcept {
    view_ = {};
    lendable_ = false;
    owner_.reset();
  }

 private:
  std::span<const std::uint8_t> view_;
  bool lendable_ = false;
  std::shared_ptr<const void> owner_;
};

// The helper program and its arguments (the viewer passes the engine library).
struct HelperCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// Creates a fresh engine each time it is called; shared by every start.
using EngineFactory = std::shared_ptr<const std::function<std::unique_ptr<serve::Engine>()>>;

// How a helper is started: a child process, or an engine on a thread of this
// process behind a pair of pipes, with exactly the same conversation.
using Launch = std::variant<HelperCommand, EngineFactory>;

// A child process that is always reaped: by a successful check, or by the
// handle's owner after killing it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill();
    wait();
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // True once the child has exited (and is reaped); false while it runs. A
  // failed check counts as exited so no one waits on it forever.
  bool try_wait();
  // Waits up to `grace` for the child to exit by itself; true once it has.
  bool wait_for(std::chrono::milliseconds grace);
  void kill();
  void wait();
  // Gives the child up: it is neither killed nor waited for by this handle.
  void forget() { reaped_ = true; }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// The reading end of a helper's replies; see helper.cpp.
class ReplyStream;

// A helper that runs but has not been sent its document yet: the child process
// (or the serve thread) and both ends of the conversation. The helper's own
// start (loading the engine library) takes about as long as reading a large
// document, so a caller that launches it first has both at once. Dropped
// unused, it is stopped at once: its input closes and a child is killed.
class Launched {
 public:
  Launched(Launched&&) noexcept;
  Launched& operator=(Launched&&) noexcept;
  ~Launched();

  // A child process and its two ends, as plain numbers: handed from the part
  // of the program that started it to the part that uses it (the window
  // module has its own copy of this library). `release` gives them up
  // without stopping the child; `adopt` takes them on; a launch serving in
  // this process has no numbers to give and gives none.
  struct Raw {
    pid_t pid = -1;
    int requests = -1;
    int replies = -1;
  };
  std::optional<Raw> release();
  static Launched adopt(Raw raw);
  // Whether its child still runs (a launch serving in this process: whether
  // it still has its ends).
  [[nodiscard]] bool running();

 private:
  friend class Helper;
  Launched(UniqueFd requests, UniqueFd replies, std::unique_ptr<Child> child);

  UniqueFd requests_;
  UniqueFd replies_;
  std::unique_ptr<Child> child_;
};

class Helper {
 public:
  struct Started;

  // Starts the helper's process (or serve thread) without a document.
  static std::expected<Launched, Error> launch(const Launch& launch);
  // Starts the helper, sends the document in an Open request and waits up to
  // `open_deadline` for the Opened reply.
  static std::expected<Started, Error> start(const Launch& launch, Document document, Duration open_deadline);
  // The same for a helper launched earlier.
  static std::expected<Started, Error> start(Launched launched, Document document, Duration open_deadline);

  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  // Stops the helper: closes its input, gives it about 200 ms to exit, then kills it.
  ~Helper();

  // The next reply, or Deadline, or Io with the stream's error. A stream that
  // failed, or missed the deadline in the middle of a reply, gives an
  // unexpected end of stream from then on.
  std::expected<protocol::Response, Error> receive(Duration deadline);

  // The request stream; null when the Open writer never handed it back.
  [[nodiscard]] ByteWriter* input() const { return input_.get(); }

  // Kills the child process at once (nothing for the in-process variant).
  void kill();

  [[nodiscard]] std::optional<pid_t> pid() const {
    return child_ ? std::optional<pid_t>(child_->pid()) : std::nullopt;
  }

 private:
  Helper(std::unique_ptr<ReplyStream> replies, std::unique_ptr<Child> child);

  std::unique_ptr<ReplyStream> replies_;
  std::unique_ptr<Child> child_;
  std::unique_ptr<ByteWriter> input_;
};

struct Helper::Started {
  std::unique_ptr<Helper> helper;
  std::uint32_t page_count = 0;
};

// Helper processes started before anyone asked for one (the viewer starts
// its first helpers while its window comes up) are kept until a launch of
// the same command takes one, instead of starting another; a kept helper
// that has ended is dropped. Those never taken are stopped when the program
// ends.
void keep_launched(const HelperCommand& command, Launched launched);

// Runs the serve loop for `engine` on a thread of its own over the two pipe ends.
// False when the thread could not be started.
bool serve_on_thread(std::unique_ptr<serve::Engine> engine, UniqueFd requests, UniqueFd replies);

}  // namespace vornet_pdf::helper
