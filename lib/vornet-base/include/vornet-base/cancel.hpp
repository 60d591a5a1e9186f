#pragma once
// Cooperative cancellation shared between the thread that asks for work and the
// thread that does it. Long operations poll `is_cancelled` and stop with their
// layer's Cancelled error.
#include <atomic>
#include <functional>
#include <memory>

namespace vornet {

class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const noexcept { flag_->store(true, std::memory_order_release); }
  [[nodiscard]] bool is_cancelled() const noexcept {
    return flag_->load(std::memory_order_acquire);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A cancellation check as long operations take it: returns true once the work
// should stop. An empty check never cancels.
using CancelCheck = std::function<bool()>;

inline bool cancelled(const CancelCheck& check) { return check && check(); }

inline CancelCheck check_of(const CancelToken& token) {
  return [token] { return token.is_cancelled(); };
}

}  // namespace vornet
