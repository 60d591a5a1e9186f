#pragma once
// Named worker threads. The full name is kept for logs; the operating system's
// thread name is cut to its 15-byte limit. Whatever the work throws is caught at
// the top of the thread and handed to the joiner as a panic message, so no
// exception ever leaves a worker.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <semaphore>
#include <variant>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "vornet-base/mutex.hpp"

namespace vornet {

// Why a worker could not be had: the system refused a new thread (out of
// memory or of its thread limit). Every caller that reports it uses this one
// text.
inline constexpr std::string_view kThreadNotStarted = "thread could not be started";

// What a worker reports when its work threw instead of returning, or when its
// thread never started (`not_started`, with kThreadNotStarted as message).
struct Panic {
  std::string message;
  bool not_started = false;
};

// The name a thread carries for the operating system: at most 15 bytes, cut at a
// UTF-8 character boundary.
std::string os_thread_name(std::string_view full_name);

// Sets the calling thread's names (the full one for logs, the cut one for the OS).
void set_current_thread_name(std::string_view full_name);

// The full name of the calling thread, or "unnamed".
const std::string& current_thread_name();

// Waits up to `limit` for every thread started by `spawn_named` to end (its
// work and what the work captured destroyed); true when none is left. A
// worker its owner left running, cancelled but never waited for, may still
// read the globals that the program's exit destroys: the program waits here
// before it returns. `still_running`, when given, receives the names of those
// left.
bool wait_for_named_threads(std::chrono::milliseconds limit, std::vector<std::string>* still_running = nullptr);

// A stack size big enough for deep recursive decoders; 0 keeps the default.
struct ThreadOptions {
  std::size_t stack_size = 0;
};

namespace detail {
template <typename T>
struct JoinState {
  std::atomic<bool> finished{false};
  std::optional<std::expected<T, Panic>> result;
};

// Starts `body` on a new thread with the given name and stack; detached.
// Returns false when the thread could not be created.
bool start_thread(std::string name, ThreadOptions options, std::function<void()> body);

std::string describe_current_exception();
}  // namespace detail

// The handle of a named worker. Dropping it detaches the worker, which runs to its end.
template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> s, std::shared_ptr<std::binary_semaphore> done)
      : state_(std::move(s)), done_(std::move(done)) {}

  [[nodiscard]] bool valid() const noexcept { return state_ != nullptr; }
  [[nodiscard]] bool is_finished() const noexcept {
    return state_ && state_->finished.load(std::memory_order_acquire);
  }

  // Waits for the worker and takes its result (or its panic).
  std::expected<T, Panic> join() {
    done_->acquire();
    auto state = std::move(state_);
    return std::move(*state->result);
  }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
  std::shared_ptr<std::binary_semaphore> done_;
};

// Starts `work` on a thread named `name`. The result is `std::unexpected(Panic)`
// when the thread could not start or the work threw.
template <typename F, typename T = std::invoke_result_t<F>>
JoinHandle<std::conditional_t<std::is_void_v<T>, std::monostate, T>> spawn_named(
    std::string name, F work, ThreadOptions options = {}) {
  using R = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  auto state = std::make_shared<detail::JoinState<R>>();
  auto done = std::make_shared<std::binary_semaphore>(0);
  auto body = [state, done, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        state->result.emplace(std::monostate{});
      } else {
        state->result.emplace(work());
      }
    } catch (...) {
      state->result.emplace(std::unexpected(Panic{detail::describe_current_exception()}));
    }
    state->finished.store(true, std::memory_order_release);
    done->release();
  };
  if (!detail::start_thread(std::move(name), options, std::move(body))) {
    state->result.emplace(std::unexpected(Panic{std::string(kThreadNotStarted), true}));
    state->finished.store(true, std::memory_order_release);
    done->release();
  }
  return JoinHandle<R>(state, done);
}

}  // namespace vornet
