// The request threads of the MCP server: never more than the limit at once,
// every task run, every thread joined.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "workers.hpp"

namespace {

TEST(Workers, FourHundredCallsNeverHoldMoreThanTheLimit) {
  constexpr std::size_t kLimit = 4;
  std::mutex m;
  std::condition_variable changed;
  std::size_t active = 0, peak = 0, finished = 0, started = 0;
  bool open = false;
  {
    kestrin_cli::Workers workers(kLimit);
    std::thread submitter([&] {
      for (int i = 0; i < 400; ++i) {
        workers.start([&] {
          std::unique_lock lock(m);
          peak = std::max(peak, ++active);
          changed.notify_all();
          changed.wait(lock, [&] { return open; });  // held until the test lets them go
          --active;
          ++finished;
        });
        std::lock_guard lock(m);
        ++started;
        changed.notify_all();
      }
    });
    {
      // The first calls fill the places; later ones wait for a free place
      // (without the bound all four hundred would be held here at once).
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return active >= kLimit; });
      changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return started == 400; });
      EXPECT_LE(started, kLimit + 1);
      open = true;
      changed.notify_all();
    }
    submitter.join();
    workers.join_all();
  }
  EXPECT_EQ(finished, 400u);
  EXPECT_EQ(peak, kLimit);
}

}  // namespace
