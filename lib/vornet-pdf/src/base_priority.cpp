#include "base_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "vornet-base/below_the_user.hpp"
#include "vornet-base/thread.hpp"

namespace vornet_pdf::helper {

namespace {

// The calling thread's nice value and the process's first thread's, or none.
std::optional<std::pair<int, int>> own_and_base() {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return std::nullopt;
  return std::pair{own, base};
}

// Whether the calling thread runs at a higher nice value than the process's
// first thread (whose value the process started with), short of the value of
// work that shares nothing with the user's: what such a thread starts is its
// own work's and stays below with it.
bool caller_lowered() {
  const auto values = own_and_base();
  return values && values->first > values->second && values->first < vornet::kNiceAlone;
}

// One thread that runs handed work in turn; it waits for the next for as
// long as the process runs (it is never stopped, so it is never destroyed).
class Launcher {
 public:
  bool start() {
    try {
      std::thread([this] {
        vornet::set_current_thread_name("vornet-pdf-launch");
        for (;;) {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [this] { return !work_.empty(); });
          auto next = work_.front();
          work_.pop_front();
          lock.unlock();
          (*next.work)();
          lock.lock();
          *next.done = true;
          finished_.notify_all();
        }
      }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void run(const std::function<void()>& work) {
    bool done = false;
    std::unique_lock lock(mutex_);
    work_.push_back({&work, &done});
    ready_.notify_one();
    finished_.wait(lock, [&done] { return done; });
  }

 private:
  struct Handed {
    const std::function<void()>* work;
    bool* done;
  };
  std::mutex mutex_;
  std::condition_variable ready_, finished_;
  std::deque<Handed> work_;
};

}  // namespace

bool caller_below_base() {
  const auto values = own_and_base();
  return values && values->first > values->second;
}

void run_at_base_priority(const std::function<void()>& work) {
  static std::mutex made_mutex;
  static Launcher* launcher = nullptr;  // made once, by a thread at the base value
  const bool lowered = caller_lowered();
  Launcher* use = nullptr;
  {
    std::lock_guard lock(made_mutex);
    if (launcher == nullptr && !lowered) {
      auto* made = new Launcher;  // NOLINT: lives as long as the process
      if (made->start()) launcher = made;
      else delete made;
    }
    use = lowered ? launcher : nullptr;
  }
  if (use != nullptr) use->run(work);
  else work();
}

}  // namespace vornet_pdf::helper
