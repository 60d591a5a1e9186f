// Agent access in the window: the stored switch and --agent-access bind
// "agent.sock" with a discovery record; --control-socket binds its own path
// without one; a second window is told another one already lets agents in;
// switching off closes the endpoint and withdraws only this viewer's record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/agents.hpp"
#include "kit/temp_env.hpp"
#include "vornet-control/discovery.hpp"
#include "vornet-desktop/agent_access.hpp"

namespace {

namespace agents = vornet::host::agents;
namespace discovery = vornet::control::endpoint::discovery;
using vornet::host::agents::ControlSlot;

struct AgentsRig {
  kit::IsolatedHome home;
  std::filesystem::path switch_file = home.config() / "agent-access.json";
  std::filesystem::path folder = home.tmp() / "kestrin";
  vornet::control::exec::Control::Wake wake = std::make_shared<const std::function<void()>>([] {});

  AgentsRig() { std::filesystem::create_directories(home.config()); }
  agents::Agents make(std::optional<std::filesystem::path> socket = std::nullopt, bool cli = false) {
    return agents::Agents(switch_file, std::move(socket), cli, discovery::folder());
  }
  std::optional<discovery::Record> record() {
    auto r = discovery::read(folder);
    return r ? *r : std::nullopt;
  }
};

TEST(Agents, StoredSwitchOffBindsNothing) {
  AgentsRig f;
  auto a = f.make();
  ControlSlot control;
  a.sync(control, f.wake);
  EXPECT_FALSE(control);
  EXPECT_FALSE(a.issue());
  EXPECT_FALSE(f.record());
}

TEST(Agents, CommandLineAccessPublishesThisInstanceAndSwitchingOffWithdrawsIt) {
  AgentsRig f;
  auto a = f.make(std::nullopt, true);
  ControlSlot control;
  a.sync(control, f.wake);
  ASSERT_TRUE(control) << (a.issue() ? "issue" : "no issue");
  auto record = f.record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->instance, control->instance());
  EXPECT_EQ(record->socket, discovery::socket(f.folder).string());
  EXPECT_TRUE(std::filesystem::exists(discovery::socket(f.folder)));
  // Nothing was saved: --agent-access lasts this run only.
  EXPECT_FALSE(std::filesystem::exists(f.switch_file));

  auto panel = a.frame({agents::request::Switch{false}}, control, f.wake);
  EXPECT_FALSE(control);
  EXPECT_FALSE(panel.bound);
  EXPECT_FALSE(f.record()) << "the record of this instance is withdrawn";
  EXPECT_EQ(vornet::desktop::agent_access::load(f.switch_file).value_or(true), false);
}

TEST(Agents, SecondWindowIsToldAnotherOneLetsAgentsIn) {
  AgentsRig f;
  auto first = f.make(std::nullopt, true);
  ControlSlot first_control;
  first.sync(first_control, f.wake);
  ASSERT_TRUE(first_control);
  const auto published = f.record();

  auto second = f.make(std::nullopt, true);
  ControlSlot second_control;
  second.sync(second_control, f.wake);
  EXPECT_FALSE(second_control);
  ASSERT_TRUE(second.issue());
  EXPECT_TRUE(std::holds_alternative<agents::issue::AnotherWindow>(*second.issue()));
  // A failed start is not retried every frame; the first window's record stays.
  second.sync(second_control, f.wake);
  EXPECT_FALSE(second_control);
  second.withdraw();
  EXPECT_EQ(f.record(), published);
}

TEST(Agents, ControlSocketBindsItsPathWithoutARecordWhateverTheSwitch) {
  AgentsRig f;
  ASSERT_TRUE(vornet::desktop::agent_access::save(f.switch_file, false));
  // A control socket lives in a folder only its owner may enter.
  const auto folder = f.home.tmp() / "private";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const auto socket = folder / "own.sock";
  auto a = f.make(socket);
  ControlSlot control;
  a.sync(control, f.wake);
  ASSERT_TRUE(control) << (a.issue() && std::holds_alternative<agents::issue::Unavailable>(*a.issue())
                               ? std::get<agents::issue::Unavailable>(*a.issue()).text
                               : std::string("no issue"));
  EXPECT_TRUE(std::filesystem::exists(socket));
  EXPECT_FALSE(f.record());
  // Switching off in the panel closes it for the rest of the run.
  a.frame({agents::request::Switch{false}}, control, f.wake);
  a.frame({}, control, f.wake);
  EXPECT_FALSE(control);
}

TEST(Agents, MalformedSwitchFileStartsOffAndIsNeverWritten) {
  AgentsRig f;
  ASSERT_TRUE(kit::write_file(f.switch_file, {'{', 'x'}));
  auto a = f.make();
  ASSERT_TRUE(a.issue());
  EXPECT_TRUE(std::holds_alternative<agents::issue::NotSaved>(*a.issue()));
  EXPECT_FALSE(a.enabled());
  ControlSlot control;
  auto panel = a.frame({agents::request::Switch{true}}, control, f.wake);
  EXPECT_TRUE(control) << "switching on still works for this run";
  EXPECT_EQ(kit::read_file(f.switch_file), (std::vector<unsigned char>{'{', 'x'}));
  EXPECT_TRUE(panel.issue.has_value());
}

}  // namespace
