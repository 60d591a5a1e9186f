/*
 * Drives headless apps, a presenter, a scripted window and a bare world inside the test process
 * and checks the order in which their work happens. The app tests register small lambda systems
 * that record what they saw or request a repaint or exit, then advance the app with `step`, `run`
 * or `run_until_idle` and compare the record or the returned error. Systems share state either
 * through world resources or through locals captured by reference, so those locals have to stay
 * alive while the app runs. The tests of the sleeping loop wake it from a second thread, because
 * `run` keeps the calling thread busy until a system asks to exit.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "vornet-engine/app.hpp"

namespace vornet::engine {
namespace {

// Kept in the world as a resource, so the systems append to one list through `res<Log>()` and the
// test reads the same list back.
struct Log {
  std::vector<std::string> lines;
};

TEST(Schedules, OrderFollowsConstraintsThenRegistration) {
  App app = App::headless();
  app.world().insert(Log{});
  // Registers a system that logs its own name, and hands back the result of `add_system` so that
  // `after` and `before` can be chained. The inner lambda copies `name`, since the parameter is
  // gone by the time `step` runs the system.
  auto add = [&](Schedule s, std::string name) {
    return app.add_system(s, name, [name](World& w) { w.res<Log>().lines.push_back(name); });
  };
  // Last is registered first and Startup last, so the expected list can only come from the order
  // of the schedules themselves.
  add(Schedule::Last, "last");
  // "b" is not registered yet at this point, so constraints have to be resolved by name later than
  // this call. Within PostUpdate, d before a, a before b and b before c give d, a, b, c, although
  // the registration order is c, a, b, d.
  add(Schedule::PostUpdate, "c").after("b");
  add(Schedule::PostUpdate, "a");
  add(Schedule::PostUpdate, "b").after("a");
  add(Schedule::PostUpdate, "d").before("a");
  add(Schedule::Render, "render");
  add(Schedule::First, "first");
  add(Schedule::Startup, "startup");
  ASSERT_TRUE(app.step().has_value());
  EXPECT_EQ(app.world().res<Log>().lines,
            (std::vector<std::string>{"startup", "first", "d", "a", "b", "c", "last", "render"}));
  // Without this, `front()` below would still be the "startup" entry of the first step.
  app.world().res<Log>().lines.clear();
  ASSERT_TRUE(app.step().has_value());
  EXPECT_EQ(app.world().res<Log>().lines.front(), "first") << "startup runs once";
}

TEST(Schedules, CyclesAndUnknownNamesAreErrors) {
  App app = App::headless();
  app.add_system(Schedule::PreUpdate, "x", [](World&) {}).after("y");
  app.add_system(Schedule::PreUpdate, "y", [](World&) {}).after("x");
  // Registering contradictory constraints raises nothing by itself; the cycle comes out as the
  // error value of `build`.
  auto built = app.build();
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().detail, "System order has a cycle among: x, y");
  // A fresh app, because the cycle in the first one would be reported again and hide the unknown
  // name.
  App other = App::headless();
  other.add_system(Schedule::PreUpdate, "x", [](World&) {}).before("missing");
  EXPECT_EQ(other.build().error().detail, "System x runs before unknown system missing");
}

TEST(Messages, ReadableInTheSendingAndTheNextUpdateOnly) {
  App app = App::headless();
  auto& numbers = app.add_messages<int>();
  // Reads nothing until two updates have passed, unlike the system's reader, which reads in each
  // one.
  MessageReader<int> late;
  std::vector<std::vector<int>> seen;
  // The reader lives in the lambda and remembers how far it has read, hence `mutable`. That is why
  // `seen` ends as {1}, {2}, {}: no message is delivered twice to the same reader.
  app.add_system(Schedule::Last, "reader", [&seen, reader = MessageReader<int>{}](World& w) mutable {
    seen.push_back(reader.read(w.res<Messages<int>>()));
  });
  numbers.send(1);
  ASSERT_TRUE(app.step().has_value());
  numbers.send(2);
  ASSERT_TRUE(app.step().has_value());
  // A reader that starts now finds only what the last two updates sent.
  EXPECT_EQ(late.read(app.world().res<Messages<int>>()), (std::vector<int>{2}));
  // Two steps after 2 was sent, it has been dropped as well, so the queue is empty without anyone
  // having cleared it.
  ASSERT_TRUE(app.step().has_value());
  EXPECT_TRUE(app.world().res<Messages<int>>().empty());
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1}, {2}, {}}));
}

TEST(Failures, AnEscapedExceptionIsTheFirstFailureAndEndsTheLoop) {
  App app = App::headless();
  int after = 0;
  // UiPass comes before Last in an update, so the counter below shows whether the systems after
  // the throw still get their turn.
  app.add_system(Schedule::UiPass, "thrower", [](World&) { throw std::runtime_error("boom"); });
  app.add_system(Schedule::Last, "after", [&after](World&) { ++after; });
  // The exception does not leave `run`; it comes back as an error carrying the system's name and
  // the exception's text.
  auto result = app.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail, "System thrower failed: boom");
  EXPECT_EQ(after, 1) << "the rest of that update still ran";
}

TEST(ReactiveLoop, SleepsUntilWokenFromAnotherThread) {
  App app = App::headless();
  int updates = 0;
  app.add_system(Schedule::First, "count", [&updates](World& w) {
    ++updates;
    // The first update runs without any wake. The second can only come from the worker, and it
    // ends the loop.
    if (updates == 2) w.res<Redraw>().exit();
  });
  Waker waker = app.waker();
  std::thread worker([waker] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    waker.wake("job finished");
  });
  auto result = app.run();
  worker.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(updates, 2) << "an idle loop runs no update until something wakes it";
  // One entry for two updates: the first update had no wake to log.
  EXPECT_EQ(app.wake_log(), (std::vector<std::string>{"job finished"}));
}

// A wake the quiet handler takes care of runs no update, and the loop keeps
// the deadline it was waiting for; a wake it leaves runs the update.
TEST(ReactiveLoop, AQuietWakeTheHandlerTakesRunsNoUpdate) {
  App app = App::headless();
  int updates = 0;
  app.add_system(Schedule::First, "count", [&updates](World& w) {
    ++updates;
    // The three wakes are sent roughly 20, 40 and 60 ms in, far inside these two seconds, so the
    // deadline is still pending when the last one is handled.
    if (updates == 1) w.res<Redraw>().request(std::chrono::seconds(2), "blink");
    if (updates == 2) w.res<Redraw>().exit();
  });
  std::vector<std::vector<std::string>> handed;
  // Returning true means the wake is dealt with and needs no update. The causes are copied out
  // because the span is only a view.
  app.set_quiet_wake([&handed](World&, std::span<const std::string> causes) {
    handed.emplace_back(causes.begin(), causes.end());
    return causes.front() == "question";
  });
  Waker waker = app.waker();
  std::thread worker([waker] {
    for (int k = 0; k < 3; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      waker.wake("question");
    }
  });
  auto result = app.run();
  worker.join();
  ASSERT_TRUE(result.has_value());
  // A quiet wake is logged even though no update follows. The deadline closes the log, and the
  // list below shows that it was not offered to the handler.
  EXPECT_EQ(app.wake_log(), (std::vector<std::string>{"question", "question", "question", "deadline: blink"}));
  EXPECT_EQ(handed, (std::vector<std::vector<std::string>>{{"question"}, {"question"}, {"question"}}));
  EXPECT_EQ(updates, 2) << "the questions ran no update; the deadline ran the second";

  // A wake the handler leaves runs an update at once.
  App other = App::headless();
  int ran = 0;
  other.add_system(Schedule::First, "count", [&ran](World& w) {
    if (++ran == 2) w.res<Redraw>().exit();
  });
  other.set_quiet_wake([](World&, std::span<const std::string>) { return false; });
  Waker job = other.waker();
  std::thread finisher([job] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    job.wake("job finished");
  });
  ASSERT_TRUE(other.run().has_value());
  finisher.join();
  EXPECT_EQ(other.wake_log(), (std::vector<std::string>{"job finished"}));
}

TEST(ReactiveLoop, DeadlinesWakeTheLoop) {
  App app = App::headless();
  int updates = 0;
  app.add_system(Schedule::First, "tick", [&updates](World& w) {
    // The third update requests another deadline after asking to exit. Only two deadlines are
    // logged, so the exit wins over the pending request.
    if (++updates == 3) w.res<Redraw>().exit();
    w.res<Redraw>().request(std::chrono::milliseconds(10), "animation");
  });
  ASSERT_TRUE(app.run().has_value());
  EXPECT_EQ(app.wake_log(), (std::vector<std::string>{"deadline: animation", "deadline: animation"}));
}

TEST(Headless, RunUntilIdleNamesWhoKeepsRepainting) {
  App app = App::headless();
  Clock::time_point now{};
  // `now` is never moved forward, so the number of updates depends on repaint requests alone and
  // not on elapsed time.
  app.set_clock([&now] { return now; });
  int pending = 3;
  app.add_system(Schedule::PostUpdate, "upload", [&pending](World& w) {
    // Counts 3 to 2 and 2 to 1 with a repaint request each, then 1 to 0 without one. The third
    // update is therefore the last, which gives the 3 below.
    if (pending > 0 && --pending > 0) w.res<Redraw>().now("model upload");
  });
  auto idle = app.run_until_idle(10);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(*idle, 3u);
  App busy = App::headless();
  busy.add_system(Schedule::PostUpdate, "spinner", [](World& w) { w.res<Redraw>().now("spinner"); });
  EXPECT_EQ(busy.run_until_idle(5).error().detail, "Still repainting after 5 updates: spinner");
}

TEST(Headless, InjectedEventsReachSystemsInOrder) {
  App app = App::headless();
  // Gives the resize something to act on: the width has to go from 800 to 1024 within the step.
  app.world().insert(Window{800, 600, nullptr, {}});
  std::vector<std::size_t> kinds;
  app.add_system(Schedule::PreUpdate, "input", [&kinds, reader = MessageReader<Event>{}](World& w) mutable {
    for (const Event& e : reader.read(w.res<Messages<Event>>())) kinds.push_back(e.index());
  });
  app.inject(Resized{1024, 768});
  app.inject(KeyInput{32, 0, true, false});
  ASSERT_TRUE(app.step().has_value());
  // These are positions in the `Event` variant, Resized at 0 and KeyInput at 1, so reordering its
  // alternatives changes the expected numbers.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(app.world().res<Window>().width, 1024u);
}

}  // namespace
}  // namespace vornet::engine

namespace vornet::engine {
namespace {

// A presentation that would repeat what the window shows is held: nothing is
// painted or swapped, yet it counts as presented; a screenshot waiting for it
// is never served from a picture that was not painted.
TEST(Presenter, AFrameTheWindowShowsAlreadyIsHeldUnlessAScreenshotWaits) {
  Presenter presenter;
  std::vector<std::string> order;
  bool repeats = false;
  presenter.add_before_swap([&] { order.push_back("paint"); });
  presenter.set_repeat_test([&] { return repeats; });
  presenter.set_reader([&]() -> std::expected<Screenshot, std::string> {
    order.push_back("read");
    return Screenshot{1, 1, {1, 2, 3, 255}};
  });
  auto swap = [&] { order.push_back("swap"); };
  presenter.present(swap);
  // The test captured `repeats` by reference, so the next `present` is held: the order gains no
  // entry, while both `presented` and `held` go up.
  repeats = true;
  presenter.present(swap);
  EXPECT_EQ(order, (std::vector<std::string>{"paint", "swap"}));
  EXPECT_EQ(presenter.presented(), 2u);
  EXPECT_EQ(presenter.held(), 1u);
  bool served = false;
  presenter.request_screenshot(3, [&](std::uint64_t, std::expected<Screenshot, std::string> shot) { served = shot.has_value(); });
  // `repeats` is still true here; the waiting request alone forces the paint, read and swap, and
  // `held` stays at 1.
  presenter.present(swap);
  EXPECT_TRUE(served);
  EXPECT_EQ(order, (std::vector<std::string>{"paint", "swap", "paint", "read", "swap"}));
  EXPECT_EQ(presenter.held(), 1u);
}

// A presentation paints first, then serves the screenshots asked for since
// the last one (each with its identity), then swaps.
TEST(Presenter, ScreenshotsReadTheFrameBeforeTheSwap) {
  Presenter presenter;
  std::vector<std::string> order;
  presenter.add_before_swap([&] { order.push_back("paint"); });
  presenter.set_reader([&]() -> std::expected<Screenshot, std::string> {
    order.push_back("read");
    return Screenshot{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
  });
  std::vector<std::uint64_t> ids;
  // Both requests are queued before a single `present`, so the reader runs once and each callback
  // gets the same picture with its own id.
  for (std::uint64_t id : {4, 9})
    presenter.request_screenshot(id, [&](std::uint64_t got, std::expected<Screenshot, std::string> shot) {
      ASSERT_TRUE(shot);
      EXPECT_EQ(shot->width, 2u);
      ids.push_back(got);
    });
  presenter.present([&] { order.push_back("swap"); });
  EXPECT_EQ(order, (std::vector<std::string>{"paint", "read", "swap"})) << "one read serves both requests";
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 9}));
  // Adds only "paint" and "swap" to the three entries already there, making five.
  presenter.present([&] { order.push_back("swap"); });
  EXPECT_EQ(order.size(), 5u) << "no read without a request";
  EXPECT_EQ(presenter.presented(), 2u);

  // No reader is set on this one, so the request is answered with an error instead of being left
  // waiting. An empty swap function is accepted too.
  Presenter blind;
  std::optional<std::string> error;
  blind.request_screenshot(1, [&](std::uint64_t, std::expected<Screenshot, std::string> shot) { error = shot.error(); });
  blind.present({});
  EXPECT_EQ(error, "This window cannot be read back");
}

TEST(ScriptedWindow, PointerLockFollowsWhatTheWindowGrants) {
  ScriptedWindow window;
  EXPECT_TRUE(window.set_pointer_lock(true));
  EXPECT_TRUE(window.pointer_locked());
  // The result tells whether the request was carried out, not whether the pointer is locked, so
  // releasing also returns true.
  EXPECT_TRUE(window.set_pointer_lock(false));
  window.grants_lock = false;
  EXPECT_FALSE(window.set_pointer_lock(true)) << "a refused lock is reported";
  EXPECT_FALSE(window.pointer_locked());
  EXPECT_FALSE(window.set_icon(std::vector<std::uint8_t>(3), 1, 1)) << "pixels must match the size";
}

}  // namespace
}  // namespace vornet::engine

namespace vornet::engine {
namespace {

// A resource inserted after another is dropped before it (a renderer before
// the GPU device it draws with).
TEST(World, DropsResourcesInReverseInsertionOrder) {
  std::vector<int> dropped;
  struct Tracked {
    std::vector<int>* log;
    int id;
    Tracked(std::vector<int>* l, int i) : log(l), id(i) {}
    // Nulls the source's log, so the temporaries passed to `insert` record nothing when they die
    // and each value is logged once, by its final holder.
    Tracked(Tracked&& o) noexcept : log(std::exchange(o.log, nullptr)), id(o.id) {}
    ~Tracked() {
      if (log) log->push_back(id);
    }
  };
  // Three distinct types, because the world keeps one resource per type; inserting a second A
  // replaces the first.
  struct A : Tracked { using Tracked::Tracked; };
  struct B : Tracked { using Tracked::Tracked; };
  struct C : Tracked { using Tracked::Tracked; };
  {
    // The inner scope destroys the world before the final check, while `dropped` outside it is
    // still alive to receive the ids.
    World world;
    world.insert(A{&dropped, 1});
    world.insert(B{&dropped, 2});
    world.insert(C{&dropped, 3});
    world.insert(A{&dropped, 4});  // a replacement keeps the first place
    EXPECT_EQ(dropped, (std::vector<int>{1})) << "the replaced value goes at once";
  }
  // 1 goes at the replacement; the world's end then drops C (3), B (2) and finally the new A (4),
  // which sits in the first place.
  EXPECT_EQ(dropped, (std::vector<int>{1, 3, 2, 4}));
}

}  // namespace
}  // namespace vornet::engine
