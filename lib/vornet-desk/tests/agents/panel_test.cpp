// The agents button and pop-down on the harness: hidden until the host's
// first fill, access requests queued in order, copying the setup prompt,
// and a connected agent's activity, recent work and disconnect.
#include <vornet-desk/agents/parts.hpp>

#include "desk_rig.hpp"
#include "panels_rig.hpp"

namespace {

using namespace desk_test;
using vornet::ui::AgentActivity;

// Drives the AI agents button and its pop-down on a headless desk, with the test in the part of
// the host. A test fills services.agents, runs frames so the desk draws from it, clicks by label,
// and reads what the desk queued in services.agent_requests. The desk only queues a request, so
// the test has to change access_enabled itself before the next state can appear. The last test
// calls the row text functions directly and needs the rig just for its context.
TEST(AgentsPanel, HiddenUntilTheHostFillsIt) {
  Rig rig;
  EXPECT_EQ(rig.h.node("AI agents"), nullptr);
  rig.services.agents.feature_shown = true;
  rig.settle();
  EXPECT_NE(rig.h.node("AI agents"), nullptr);
}

// Walks one session in order: access off, request, access granted, prompt copied, pop-down closed.
// Each part relies on the state left by the one before.
TEST(AgentsPanel, AccessOffShowsTheIntroductionAndQueuesRequests) {
  Rig rig;
  rig.services.agents.feature_shown = true;
  rig.services.agents.cli_path = "/opt/kestrin/bin/kestrin-cli";
  rig.settle();
  rig.h.click("AI agents");
  rig.settle();
  ASSERT_TRUE(rig.desk->widgets().agents.open);
  EXPECT_NE(rig.h.node("Let AI agents use Kestrin"), nullptr);
  EXPECT_EQ(rig.h.node("Connect your agent"), nullptr) << "no setup prompt while access is off";
  rig.h.click("Let AI agents use Kestrin");
  rig.h.step();
  EXPECT_EQ(rig.services.agent_requests, (std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(rig.services.agents.access_enabled) << "the host applies the request";
  // Acts as the host: takes the request off the queue and grants access, which brings up the setup
  // prompt.
  rig.services.agent_requests.clear();
  rig.services.agents.access_enabled = true;
  rig.settle();
  EXPECT_NE(rig.h.node("Waiting for an agent"), nullptr);
  ASSERT_NE(rig.h.node("Copy"), nullptr);
  rig.h.click("Copy");
  rig.h.step();
  const std::string copied = rig.h.output().platform.copied_text;
  // U+2068 is an invisible Unicode isolation mark. Left in the copied text, it would become part
  // of the path when the command is pasted into a shell.
  EXPECT_EQ(copied.find("\u2068"), std::string::npos) << "isolation marks are removed";
  EXPECT_NE(copied.find("/opt/kestrin/bin/kestrin-cli --help"), std::string::npos) << copied;
  rig.h.step();
  EXPECT_NE(rig.h.node("Copied"), nullptr);
  rig.h.advance(2.1);
  rig.settle();
  EXPECT_NE(rig.h.node("Copy"), nullptr) << "back to Copy after 2 s without input";
  rig.h.key(gui::Key::Escape);
  rig.settle();
  EXPECT_FALSE(rig.desk->widgets().agents.open);
  // Closing with Escape gives the keyboard focus back to the button that opened the pop-down.
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "AI agents");
}

// Moves by single steps, which need no steady screen; settle() fails the test if the screen keeps
// repainting, and the sparkle pulses while an agent works.
TEST(AgentsPanel, ConnectedAgentRowsAndDisconnect) {
  Rig rig;
  auto& a = rig.services.agents;
  a.feature_shown = true;
  a.access_enabled = true;
  a.agent_name = "Claude";
  // A fixed clock makes the two recent entries 59 and 60 seconds old.
  a.now = 1000;
  a.activity = AgentActivity{AgentActivity::Kind::Export, "plans.pdf", 3, 0};
  a.recent = {AgentActivity{AgentActivity::Kind::Export, "one.pdf", 1, 1000 - 59},
              AgentActivity{AgentActivity::Kind::Find, "", 3, 1000 - 60}};
  rig.h.step();
  rig.h.click("AI agents");
  rig.h.step();
  EXPECT_NE(panels_test::node(rig.h, "Claude is connected"), nullptr);
  EXPECT_NE(panels_test::node(rig.h, "Exporting 3 sheets"), nullptr);
  EXPECT_NE(rig.h.node("Working now"), nullptr);
  EXPECT_NE(rig.h.node("Recent"), nullptr);
  rig.h.click("Disconnect");
  rig.h.step();
  EXPECT_EQ(rig.services.agent_requests, (std::vector<std::uint8_t>{2}));
}

// Ages are in seconds and change wording at a full minute: 59 is still "Just now" and 60 is "1 min
// ago". The sheet count picks between "sheet" and "sheets".
TEST(AgentsRows, TextsAndAges) {
  Rig rig;
  gui::Context& ctx = rig.h.ctx();
  using vornet::ui::agents::rows::activity_text;
  using vornet::ui::agents::rows::age_text;
  EXPECT_EQ(age_text(ctx, 59), "Just now");
  EXPECT_EQ(panels_test::plain(age_text(ctx, 60)), "1 min ago");
  EXPECT_NE(age_text(ctx, 60), "Just now");
  const auto one = panels_test::plain(activity_text(ctx, {AgentActivity::Kind::Export, "a.pdf", 1, 0}, true));
  EXPECT_NE(one.find("1 sheet to"), std::string::npos) << one;
  const auto three = panels_test::plain(activity_text(ctx, {AgentActivity::Kind::Export, "a.pdf", 3, 0}, true));
  EXPECT_NE(three.find("3 sheets to"), std::string::npos) << three;
}

}  // namespace
