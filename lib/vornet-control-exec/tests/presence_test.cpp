// Agent presence: who is shown, for how long, and which sessions stay refused.
#include <gtest/gtest.h>

#include "vornet-control-exec/presence.hpp"

#include <nlohmann/json.hpp>

#include "vornet-control/request.hpp"

namespace {

using namespace vornet::control;
using namespace vornet::control::exec;
using presence::Presence;
using Clock = presence::Clock;

Command command(Op op) { return Command::make(op); }

Agent agent(std::string session, std::string name = "claude") { return Agent{std::move(name), std::move(session)}; }

TEST(Presence, RepeatedActivityKeepsOneEntryWithTheLaterInstant) {
  Presence p;
  const auto t0 = Clock::now();
  ASSERT_TRUE(p.admit(agent("s1"), t0));
  p.note(agent("s1"), command(Op::Measure), nlohmann::json::object(), t0);
  p.note(agent("s1"), command(Op::Measure), nlohmann::json::object(), t0 + std::chrono::seconds(1));
  ASSERT_EQ(p.present()->recent.size(), 1u);
  EXPECT_EQ(p.present()->recent.front().finished, t0 + std::chrono::seconds(1));
}

TEST(Presence, LoadingKeepsTheActivityCurrentUntilItsAnswer) {
  Presence p;
  const auto t0 = Clock::now();
  ASSERT_TRUE(p.admit(agent("s1"), t0));
  auto find = command(Op::FindElements);
  p.note(agent("s1"), find, {{"status", "loading"}}, t0);
  ASSERT_TRUE(p.present()->activity);
  EXPECT_TRUE(p.present()->recent.empty());
  p.note(agent("s1"), find, {{"status", "ready"}, {"total", 7}}, t0);
  EXPECT_FALSE(p.present()->activity);
  ASSERT_EQ(p.present()->recent.size(), 1u);
  EXPECT_EQ(std::get<presence::activity::Finding>(p.present()->recent.front().activity).count, 7u);
}

TEST(Presence, KeepsTheThreeNewestActivities) {
  Presence p;
  const auto t0 = Clock::now();
  ASSERT_TRUE(p.admit(agent("s1"), t0));
  for (Op op : {Op::Measure, Op::Navigate, Op::Home, Op::Lighting}) p.note(agent("s1"), command(op), {}, t0);
  const auto& recent = p.present()->recent;
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<presence::activity::Adjusting>(recent[0].activity));
  EXPECT_TRUE(std::holds_alternative<presence::activity::Showing>(recent[1].activity));
  EXPECT_TRUE(std::holds_alternative<presence::activity::Navigating>(recent[2].activity));
}

TEST(Presence, VisibleFor45SecondsAfterTheLastRequest) {
  Presence p;
  const auto t0 = Clock::now();
  ASSERT_TRUE(p.admit(agent("s1"), t0));
  EXPECT_TRUE(p.status(false, t0 + std::chrono::seconds(45)));
  EXPECT_FALSE(p.status(false, t0 + std::chrono::seconds(45) + std::chrono::nanoseconds(1)));
  ASSERT_TRUE(p.admit(agent("s1"), t0 + std::chrono::seconds(50)));
  EXPECT_TRUE(p.status(false, t0 + std::chrono::seconds(51)));
}

TEST(Presence, ActivityShownTwoSecondsOrWhileBusy) {
  Presence p;
  const auto t0 = Clock::now();
  ASSERT_TRUE(p.admit(agent("s1"), t0));
  p.note(agent("s1"), command(Op::Navigate), {}, t0);
  EXPECT_TRUE(p.status(false, t0 + std::chrono::milliseconds(1999))->activity);
  EXPECT_FALSE(p.status(false, t0 + std::chrono::seconds(2))->activity);
  EXPECT_TRUE(p.status(true, t0 + std::chrono::seconds(3))->activity);
}

// A resting window looks at the agent again only when what it shows would
// change: the shown activity's end, else the end of the visible span.
TEST(Presence, SaysWhenTheSnapshotNextChangesByTimeAlone) {
  using std::chrono::seconds;
  const auto t0 = Clock::now();
  struct Case {
    const char* what;
    bool noted;
    bool busy;
    Clock::duration at;
    Clock::time_point expected;
    bool activity_after;  // whether the snapshot taken at `expected` shows an activity
  };
  const Case cases[] = {
      {"a read: only the visible span", false, false, seconds(1), t0 + seconds(45) + Clock::duration(1), false},
      {"a change: its two shown seconds", true, false, seconds(1), t0 + seconds(2), false},
      {"a change looked at later: the span", true, false, seconds(3), t0 + seconds(45) + Clock::duration(1), false},
      {"busy: shown until the work ends, not by time", true, true, seconds(1), t0 + seconds(45) + Clock::duration(1),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Presence p;
    ASSERT_TRUE(p.admit(agent("s1"), t0));
    if (c.noted) p.note(agent("s1"), command(Op::Navigate), {}, t0);
    const auto now = p.status(c.busy, t0 + c.at);
    ASSERT_TRUE(now && now->changes_at);
    EXPECT_EQ(*now->changes_at, c.expected);
    if (c.expected < t0 + seconds(45)) {
      const auto then = p.status(c.busy, *now->changes_at);
      ASSERT_TRUE(then);
      EXPECT_EQ(then->activity.has_value(), c.activity_after);
    } else {
      EXPECT_FALSE(p.status(c.busy, *now->changes_at));
    }
  }
}

TEST(Presence, NotesNothingForAnotherAgentOrARead) {
  Presence p;
  const auto t0 = Clock::now();
  ASSERT_TRUE(p.admit(agent("s1"), t0));
  p.note(agent("s2"), command(Op::Navigate), {}, t0);
  p.note(std::nullopt, command(Op::Navigate), {}, t0);
  p.note(agent("s1"), command(Op::State), {}, t0);
  p.note(agent("s1"), command(Op::RenderOptions), {}, t0);  // names no option: a read
  EXPECT_TRUE(p.present()->recent.empty());
}

TEST(Presence, DisconnectedSessionsAreRefusedSixteenRemembered) {
  Presence p;
  const auto t0 = Clock::now();
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(p.admit(agent("s" + std::to_string(i)), t0));
    p.disconnect();
  }
  EXPECT_EQ(p.disconnected().size(), 16u);
  EXPECT_TRUE(p.admit(agent("s0", "other"), t0));  // the first was forgotten
  p.disconnect();
  auto refused = p.admit(agent("s5", "renamed"), t0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), presence::kDisconnectedText);
  // A new session is a new agent and replaces the present one.
  ASSERT_TRUE(p.admit(agent("fresh"), t0));
  ASSERT_TRUE(p.admit(agent("newer"), t0));
  EXPECT_EQ(p.present()->session, "newer");
  EXPECT_FALSE(p.admit(Agent{"", "x"}, t0));
}

}  // namespace
