#pragma once
// Bounded multi-producer single-consumer channels that report disconnection:
// a send fails once the receiver is gone, a receive fails once every sender is
// gone and the queue is empty.
//
// Senders wake a waiting receiver after releasing the mutex: the woken thread
// then finds it free instead of running only to block on it again, which on
// a busy or single processor costs a second switch for every hand-over. The
// shared state outlives the notification, as the sender holds it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace vornet {

enum class ChannelError { Disconnected, Full, Empty, Timeout };

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while the queue is full; fails when the receiver is gone.
  std::expected<void, ChannelError> send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] {
      return !state_->receiver_alive || state_->queue.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return std::unexpected(ChannelError::Disconnected);
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  // Never blocks: Full when there is no room, Disconnected when the receiver is gone.
  std::expected<void, ChannelError> try_send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(ChannelError::Disconnected);
      if (state_->queue.size() >= state_->capacity) return std::unexpected(ChannelError::Full);
      state_->queue.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return {};
  }

 private:
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  std::expected<T, ChannelError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  std::expected<T, ChannelError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? ChannelError::Disconnected : ChannelError::Empty);
    }
    return pop_locked();
  }

  std::expected<T, ChannelError> recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->readable.wait_for(lock, timeout, [&] {
          return !state_->queue.empty() || state_->senders == 0;
        })) {
      return std::unexpected(ChannelError::Timeout);
    }
    return pop_locked();
  }

 private:
  std::expected<T, ChannelError> pop_locked() {
    if (state_->queue.empty()) return std::unexpected(ChannelError::Disconnected);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->writable.notify_one();
    return value;
  }
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
    state_->writable.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

// A channel holding at most `capacity` values (at least one).
template <typename T>
Channel<T> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

// The common one-result hand-over from a worker to the thread that polls it.
template <typename T>
Channel<T> one_slot_channel() {
  return bounded_channel<T>(1);
}

}  // namespace vornet
