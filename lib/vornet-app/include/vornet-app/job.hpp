#pragma once
// A background job: one named thread with a shared cancellation flag whose
// result the main thread collects without waiting. A job that throws ends
// without a result; nothing it throws reaches the main thread.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vornet::app {

using Wake = std::shared_ptr<const std::function<void()>>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Names the calling thread (cut to the 15 bytes the system keeps).
void name_this_thread(const std::string& name);

template <class T>
class Job {
 public:
  Job() = default;
  Job(Job&&) noexcept = default;
  Job& operator=(Job&& other) noexcept {
    if (this != &other) {
      release();
      thread_ = std::move(other.thread_);
      shared_ = std::move(other.shared_);
      cancel_ = std::move(other.cancel_);
    }
    return *this;
  }
  // A job still running when dropped is cancelled and left to finish alone.
  ~Job() { release(); }

  // Starts `work(cancel flag)` on a thread called `name`; calls `wake` when it ends.
  // Fails with the system error when the thread cannot be started.
  template <class F>
  static std::optional<Job> spawn(std::string name, F work, Wake wake, std::error_code& error) {
    Job job;
    job.shared_ = std::make_shared<Shared>();
    job.cancel_ = std::make_shared<std::atomic<bool>>(false);
    try {
      job.thread_ = std::thread([shared = job.shared_, cancel = job.cancel_, name = std::move(name),
                                 work = std::move(work), wake = std::move(wake)]() mutable {
        name_this_thread(name);
        try {
          shared->result.emplace(work(*cancel));
        } catch (...) {
          shared->result.reset();
        }
        shared->done.store(true, std::memory_order_release);
        if (wake && *wake) {
          try {
            (*wake)();
          } catch (...) {
          }
        }
      });
    } catch (const std::system_error& e) {
      error = e.code();
      return std::nullopt;
    }
    return job;
  }

  [[nodiscard]] bool finished() const { return shared_ && shared_->done.load(std::memory_order_acquire); }
  void cancel() const {
    if (cancel_) cancel_->store(true);
  }
  [[nodiscard]] bool cancelled() const { return cancel_ && cancel_->load(); }
  [[nodiscard]] const CancelFlag& flag() const { return cancel_; }

  // Only after `finished`: the result, or nothing when the work threw.
  std::optional<T> join() {
    cancel();
    if (thread_.joinable()) thread_.join();
    std::optional<T> out = std::move(shared_->result);
    shared_.reset();
    return out;
  }

 private:
  struct Shared {
    std::atomic<bool> done{false};
    std::optional<T> result;
  };
  void release() {
    cancel();
    if (thread_.joinable()) thread_.detach();
  }
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
  CancelFlag cancel_;
};

}  // namespace vornet::app
