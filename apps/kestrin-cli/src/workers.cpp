#include "workers.hpp"

#include <vector>

namespace kestrin_cli {

void Workers::reap(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> ended;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      ended.push_back(std::move(it->thread));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  for (auto& t : ended) t.join();
  lock.lock();
}

void Workers::start(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return running_ < limit_; });
  reap(lock);
  ++running_;
  auto& worker = workers_.emplace_back();
  worker.thread = std::thread([this, &worker, task = std::move(task)] {
    task();
    std::lock_guard done(mutex_);
    worker.done = true;
    --running_;
    finished_.notify_all();
  });
}

void Workers::join_all() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return running_ == 0; });
  reap(lock);
}

}  // namespace kestrin_cli
