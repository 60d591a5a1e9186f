#pragma once
// Threads for requests that arrive faster than they finish, at most `limit`
// at a time: `start` waits for a free place, so a peer that sends hundreds of
// calls at once holds that many threads only once it is their turn. Finished
// threads are joined as new ones start, and all of them by `join_all`.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kestrin_cli {

class Workers {
 public:
  explicit Workers(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  ~Workers() { join_all(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void start(std::function<void()> task);
  void join_all();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void reap(std::unique_lock<std::mutex>& lock);

  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::list<Worker> workers_;
  std::size_t running_ = 0;
};

}  // namespace kestrin_cli
