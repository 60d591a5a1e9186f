#pragma once
// A mutex that owns its value and becomes poisoned when an exception unwinds
// through a held guard, so later users learn that the value may be half-changed.
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace vornet {

struct Poisoned {};

template <typename T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Mutex;
    Guard(Mutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}

  // Locks and hands out the value, or Poisoned when an earlier holder unwound.
  std::expected<Guard, Poisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(Poisoned{});
    return Guard(this, std::move(lock));
  }

  // Locks only when no other thread holds the lock: none when it is busy.
  std::expected<std::optional<Guard>, Poisoned> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::optional<Guard>();
    if (poisoned_) return std::unexpected(Poisoned{});
    return std::optional<Guard>(Guard(this, std::move(lock)));
  }

  // Marks the value as unusable from now on, as an unwinding holder would.
  void poison() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = true;
  }

  [[nodiscard]] bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace vornet
