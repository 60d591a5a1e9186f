#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-base/job.hpp"
#include "vornet-base/log.hpp"
#include "vornet-base/mutex.hpp"
#include "vornet-base/thread.hpp"

using namespace vornet;

TEST(Mutex, UnwindingThroughAGuardPoisonsEveryLaterLock) {
  Mutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g.has_value());
    **g = 2;
  }
  try {
    auto g = m.lock();
    **g = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_FALSE(m.lock().has_value());
  EXPECT_FALSE(m.lock().has_value());
}

TEST(Mutex, AGuardMadeDuringUnwindingPoisonsOnlyWhenItselfUnwinds) {
  Mutex<int> m(0);
  struct Cleanup {
    Mutex<int>* m;
    ~Cleanup() {
      auto g = m->lock();
      if (g) **g = 9;  // ends normally although an exception is in flight
    }
  };
  try {
    Cleanup c{&m};
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(**m.lock(), 9);
}

TEST(Channel, ReportsDisconnectionOnBothSides) {
  auto [tx, rx] = bounded_channel<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3).error(), ChannelError::Full);
  EXPECT_EQ(*rx.recv(), 1);
  {
    Sender<int> moved = std::move(tx);
    ASSERT_TRUE(moved.try_send(4));
  }  // last sender gone
  EXPECT_EQ(*rx.recv(), 2);
  EXPECT_EQ(*rx.recv(), 4);
  EXPECT_EQ(rx.recv().error(), ChannelError::Disconnected);
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Disconnected);

  auto ch = one_slot_channel<std::string>();
  { auto drop = std::move(ch.receiver); }
  EXPECT_EQ(ch.sender.send("x").error(), ChannelError::Disconnected);
}

TEST(Channel, BlockedSenderWakesWhenReceiverLeaves) {
  auto ch = bounded_channel<int>(1);
  ASSERT_TRUE(ch.sender.try_send(1));
  std::atomic<bool> failed{false};
  std::thread t([&, tx = ch.sender]() mutable { failed = !tx.send(2).has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { auto drop = std::move(ch.receiver); }
  t.join();
  EXPECT_TRUE(failed);
}

TEST(Channel, WaitingReceiverWakesForEachValueTheLastSenderAndItsDeadline) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  auto ch = bounded_channel<int>(4);
  // Nothing comes: the wait ends at its deadline, not before.
  auto t0 = Clock::now();
  EXPECT_EQ(ch.receiver.recv_for(30ms).error(), ChannelError::Timeout);
  EXPECT_GE(Clock::now() - t0, 30ms);
  EXPECT_EQ(ch.receiver.recv_for(-5ms).error(), ChannelError::Timeout);
  // Values sent one at a time from another thread while the receiver
  // sleeps each wake it, in order, long before the generous deadline.
  std::atomic<int> handed{0};
  std::thread sender([&, tx = ch.sender]() mutable {
    for (int k = 1; k <= 200; ++k) {
      while (handed.load() != k - 1) std::this_thread::yield();
      if (k % 2 == 0) std::this_thread::sleep_for(50us);  // often after the receiver sleeps
      ASSERT_TRUE(tx.try_send(k));
    }
  });
  t0 = Clock::now();
  for (int k = 1; k <= 200; ++k) {
    auto v = k % 3 == 0 ? ch.receiver.recv() : ch.receiver.recv_for(60s);
    ASSERT_TRUE(v.has_value()) << k;
    EXPECT_EQ(*v, k);
    handed = k;
  }
  sender.join();
  EXPECT_LT(Clock::now() - t0, 20s);
  // The last sender leaving wakes a receiver that waits without end.
  std::thread leaver([tx = std::move(ch.sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(tx);
  });
  EXPECT_EQ(ch.receiver.recv().error(), ChannelError::Disconnected);
  leaver.join();
}

TEST(Thread, OsNameIsCutTo15BytesOnACharacterBoundary) {
  EXPECT_EQ(os_thread_name("vornet-reader"), "vornet-reader");
  EXPECT_EQ(os_thread_name("drawing-cache-maintenance"), "drawing-cache-m");
  // "ééééééé" is 14 bytes; one more two-byte character must not be split.
  EXPECT_EQ(os_thread_name("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(Thread, WorkerKeepsItsFullNameAndTurnsThrowsIntoPanics) {
  auto named = spawn_named("kestrin-sheet-export", [] { return current_thread_name(); });
  EXPECT_EQ(*named.join(), "kestrin-sheet-export");

  auto thrower = spawn_named("thrower", []() -> int { throw std::runtime_error("broken input"); });
  auto r = thrower.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "broken input");

  auto big = spawn_named("deep", [] { return 7; }, ThreadOptions{8u << 20});
  EXPECT_EQ(*big.join(), 7);
}

// A worker whose handle was dropped still counts until it has ended and what
// it captured is destroyed: the program's end waits for it, and is told its
// name while it runs.
TEST(Thread, TheEndWaitsForADroppedWorkerAndWhatItCaptured) {
  std::atomic<bool> go{false};
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct Capture {
    std::shared_ptr<std::atomic<bool>> released;
    ~Capture() {
      if (released) {
        // Slow to go, as a worker's resources can be.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released->store(true);
      }
    }
  };
  {
    auto capture = std::make_shared<Capture>(Capture{released});
    auto dropped = spawn_named("left-running", [&go, capture] {
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  std::vector<std::string> left;
  EXPECT_FALSE(wait_for_named_threads(std::chrono::milliseconds(20), &left));
  EXPECT_NE(std::find(left.begin(), left.end(), "left-running"), left.end());
  go = true;
  EXPECT_TRUE(wait_for_named_threads(std::chrono::seconds(30), &left));
  EXPECT_TRUE(released->load());
  EXPECT_TRUE(left.empty());
}

TEST(Job, PollsWithoutBlockingAndFinishesOnlyWithAResult) {
  std::atomic<bool> go{false};
  auto job = Job<int>::start("job", [&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 42;
  });
  EXPECT_TRUE(job.running());
  EXPECT_FALSE(job.poll().has_value());
  go = true;
  std::optional<std::expected<int, Panic>> r;
  while (!(r = job.poll())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(**r, 42);
}

TEST(Cancel, TokenCopiesShareOneFlag) {
  CancelToken token;
  auto check = check_of(token);
  EXPECT_FALSE(cancelled(check));
  CancelToken copy = token;
  copy.cancel();
  EXPECT_TRUE(cancelled(check));
  EXPECT_FALSE(cancelled(CancelCheck{}));
}

TEST(Log, SinkReceivesMessageAndFields) {
  std::vector<std::string> seen;
  set_log_sink([&](LogLevel, std::string_view msg, const std::vector<LogField>& fields) {
    std::string line(msg);
    for (const auto& f : fields) line += " " + f.name + "=" + f.value;
    seen.push_back(line);
  });
  log_event(LogLevel::Info, "Model transition: GPU work submitted", {{"generation", "3"}});
  log_event(LogLevel::Trace, "dropped below the level");
  set_log_sink({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Model transition: GPU work submitted generation=3");
}
