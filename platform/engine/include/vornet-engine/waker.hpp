#pragma once
// Wakes the app's event loop from any thread. Cheap to copy; every copy wakes
// the same loop. Each wake carries a cause that the loop records.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vornet::engine {

namespace detail {
struct WakeState {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> causes;  // pending since the last wait
  std::function<void()> hook;        // pushes a window event, when a window exists
};
}  // namespace detail

class Waker {
 public:
  Waker() : state_(std::make_shared<detail::WakeState>()) {}
  void wake(std::string cause = "wake") const;

 private:
  friend class App;
  std::shared_ptr<detail::WakeState> state_;
};

}  // namespace vornet::engine
