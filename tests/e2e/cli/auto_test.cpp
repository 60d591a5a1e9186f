// `kestrin-cli mcp` without a back-end: the user's window when it lets agents
// in, else a private windowless viewer, with every switch reported once.
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vornet-control/discovery.hpp"
#include "vornet-control/line_io.hpp"
#include "kestrin_build_paths.hpp"

extern char** environ;

using namespace cli_test;
namespace d = vornet::control::endpoint::discovery;

namespace {

// kestrin-cli mcp with its standard streams held by the test.
class McpPeer {
 public:
  explicit McpPeer(std::vector<std::string> args = {"--viewer", KESTRIN_STANDIN_EXE, "mcp"}) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, in[0], 0);
    posix_spawn_file_actions_adddup2(&a, out[1], 1);
    args.insert(args.begin(), KESTRIN_CLI_EXE);
    std::vector<char*> argv;
    for (auto& w : args) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &a, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&a);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    reader_ = std::make_unique<vornet::control::io::LineReader>(out[0]);
    request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", "auto-test"}, {"version", "1"}}}});
  }
  ~McpPeer() {
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(reader_->fd());
  }
  nlohmann::json request(const std::string& method, nlohmann::json params) {
    nlohmann::json m = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    (void)vornet::control::io::write_all(to_, m.dump() + "\n");
    auto line = reader_->read_line(1 << 24);
    return line ? parse(*line) : nlohmann::json();
  }
  nlohmann::json state() { return request("tools/call", {{"name", "get_state"}, {"arguments", nlohmann::json::object()}})["result"]; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int id_ = 0;
  std::unique_ptr<vornet::control::io::LineReader> reader_;
};

std::string tool_detail(const nlohmann::json& result) {
  auto d = result["structuredContent"]["error"]["detail"];
  return d.is_string() ? d.get<std::string>() : "no error: " + result.dump();
}

}  // namespace

TEST(McpAuto, MovesBetweenThePrivateSessionAndTheWindow) {
  World w;
  const auto folder = *d::folder();
  McpPeer peer;
  // No window: the first request goes to a private viewer without a report.
  auto first = peer.state();
  EXPECT_EQ(first["isError"], false) << first.dump();
  EXPECT_EQ(first["structuredContent"]["backend"], "headless");
  {
    Background window({"--agent-access"});
    ASSERT_TRUE(window.wait_for_file(folder / d::record_name));
    EXPECT_EQ(tool_detail(peer.state()).rfind("The Kestrin window now lets agents in, so this session switched to it and sent nothing.", 0), 0u);
    auto on_window = peer.state();
    EXPECT_EQ(on_window["isError"], false) << on_window.dump();
    EXPECT_EQ(on_window["structuredContent"]["backend"], "connected");
    // The window's requests carry the agent named by the MCP client.
    bool named = false;
    for (const auto& r : w.requests()) named = named || (r.contains("agent") && r["agent"]["name"] == "auto-test");
    EXPECT_TRUE(named);
  }
  // The window closed: the next call fails with the transport sentence, the
  // one after reports the switch, the third is answered privately.
  EXPECT_NE(tool_detail(peer.state()).find(". Kestrin may have closed or restarted; the next call reconnects."), std::string::npos);
  EXPECT_EQ(tool_detail(peer.state()).rfind("No Kestrin window lets agents in now, so this session switched to a private session", 0), 0u);
  auto back = peer.state();
  EXPECT_EQ(back["isError"], false) << back.dump();
  EXPECT_EQ(back["structuredContent"]["backend"], "headless");
  // Reading the state resource never fails at the protocol level.
  auto resource = peer.request("resources/read", {{"uri", "kestrin://state"}});
  EXPECT_EQ(parse(resource["result"]["contents"][0]["text"].get<std::string>())["backend"], "headless");
  EXPECT_EQ(peer.request("resources/read", {{"uri", "kestrin://STATE"}})["error"]["code"], -32002);
}

TEST(McpConnect, ARestartedWindowIsReportedBeforeAnythingIsSent) {
  World w;
  const auto folder = *d::folder();
  McpPeer peer({"--connect", "mcp"});
  EXPECT_EQ(tool_detail(peer.state()).rfind("No Kestrin with AI agents turned on is running.", 0), 0u);
  {
    w.configure({{"instance", "first"}});
    Background window({"--agent-access"});
    ASSERT_TRUE(window.wait_for_file(folder / d::record_name));
    EXPECT_EQ(peer.state()["structuredContent"]["instance"], "first");
  }
  w.configure({{"instance", "second"}});
  Background window({"--agent-access"});
  ASSERT_TRUE(window.wait_for_file(folder / d::record_name));
  // The new window refuses the request that names the old instance and
  // answers as itself: the first call after the restart reports it.
  const auto before = w.requests().size();
  EXPECT_EQ(tool_detail(peer.state()).rfind("Kestrin restarted as instance second; nothing was sent.", 0), 0u);
  ASSERT_EQ(w.requests().size(), before + 1);
  EXPECT_EQ(w.requests().back()["instance"], "first");
  EXPECT_EQ(peer.state()["structuredContent"]["instance"], "second");
}
