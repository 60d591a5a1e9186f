// kestrin-cli at its edges: a discovery folder or record it does not trust,
// and a request too long to send.
#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "kestrin_build_paths.hpp"
#include "vornet-control/discovery.hpp"

using namespace cli_test;
namespace d = vornet::control::endpoint::discovery;

// Someone else's folder or record is never followed, and the user hears that
// it is not trusted, and why, rather than that no viewer runs.
TEST(CliConnect, AnUntrustedFolderOrRecordIsNamedAsSuch) {
  World w;
  const auto folder = *d::folder();
  ASSERT_TRUE(d::prepare(folder));
  ASSERT_TRUE(d::publish(folder, {1, "x", 1, d::socket(folder).string()}));
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto open_folder = cli({"--connect", "state"});
  EXPECT_EQ(open_folder.exit_code, 1);
  EXPECT_EQ(open_folder.err, "kestrin-cli: The agent endpoint in " + folder.string() +
                                 " is not trusted, so kestrin-cli does not connect: " + folder.string() +
                                 " must be a folder only you can open (mode 0700)\n");
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // A record that is a link to somewhere else.
  std::filesystem::remove(folder / d::record_name);
  std::filesystem::create_symlink(w.home.root() / "elsewhere.json", folder / d::record_name);
  auto linked = cli({"--connect", "state"});
  EXPECT_EQ(linked.exit_code, 1);
  EXPECT_EQ(linked.err.rfind("kestrin-cli: The agent endpoint in " + folder.string() + " is not trusted", 0), 0u)
      << linked.err;
}

// A request over the protocol's bound is refused before anything is sent:
// its outcome is known (nothing happened), so it is no unknown outcome.
TEST(McpServer, ARequestTooLongToSendIsInvalidArguments) {
  World w;
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  const nlohmann::json call = {{"jsonrpc", "2.0"},
                               {"id", 2},
                               {"method", "tools/call"},
                               {"params", {{"name", "open_file"}, {"arguments", {{"path", "/" + std::string(70000, 'a')}}}}}};
  auto r = kit::run_process({KESTRIN_CLI_EXE, "--headless", "--viewer", KESTRIN_STANDIN_EXE, "mcp"},
                            init + call.dump() + "\n", std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::optional<nlohmann::json> answer;
  for (const auto& line : lines(r.out)) {
    auto v = parse(line);
    if (v.contains("id") && v["id"] == 2) answer = v;
  }
  ASSERT_TRUE(answer) << r.out;
  const auto& result = (*answer)["result"];
  EXPECT_EQ(result["isError"], true) << *answer;
  EXPECT_EQ(result["structuredContent"]["error"]["code"], "invalid_arguments") << *answer;
  EXPECT_EQ(result["structuredContent"]["error"]["detail"], "Request exceeds 64 KiB") << *answer;
}

// Every door refuses an over-long request before anything is written, with
// the same sentence and no word of an unknown outcome: the viewer never sees
// it, and a window that was reached stays reached.
TEST(CliRequestBound, ARequestTooLongToSendIsRefusedUnsentAtEveryDoor) {
  World w;
  const auto folder = *d::folder();
  Background viewer({"--agent-access"});
  ASSERT_TRUE(viewer.wait_for_file(folder / d::record_name));
  const std::string path = "/" + std::string(70000, 'a');
  const std::string too_long = "Request exceeds 64 KiB";
  const std::vector<std::string> named = {"--socket", d::socket(folder).string()};
  const std::vector<std::string> window = {"--connect"};
  const std::vector<std::string> headless = {"--headless", "--viewer", KESTRIN_STANDIN_EXE};
  auto with = [](std::vector<std::string> link, std::vector<std::string> rest) {
    link.insert(link.end(), rest.begin(), rest.end());
    return link;
  };

  // A single command: the runner's failure, printed once.
  for (const auto& link : {named, window}) {
    auto r = cli(with(link, {"open", path}));
    EXPECT_EQ(r.exit_code, 1) << link[0];
    EXPECT_EQ(r.err, "kestrin-cli: " + too_long + "\n") << link[0];
    EXPECT_TRUE(r.out.empty()) << link[0];
  }
  // A step of `run`: a failed step whose error says why, then the count.
  for (const auto& link : {named, window, headless}) {
    auto r = cli(with(link, {"run", "open", "path=" + path}));
    EXPECT_EQ(r.exit_code, 1) << link[0];
    EXPECT_EQ(r.err, "kestrin-cli: 1 of 1 steps failed\n") << link[0];
    auto step = parse(r.out);
    EXPECT_EQ(step["ok"], false) << r.out;
    EXPECT_EQ(step["error"]["error"]["code"], "invalid_arguments") << r.out;
    EXPECT_EQ(step["error"]["error"]["detail"], too_long) << r.out;
  }
  // An MCP tool call to the window, then a read that goes through at once.
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  auto call = [](int id, const std::string& tool, nlohmann::json arguments) {
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"id", id},
                          {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}}
               .dump() +
           "\n";
  };
  auto r = cli({"--connect", "mcp"}, init + call(2, "open_file", {{"path", path}}) + call(3, "get_state", {}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<int, nlohmann::json> answers;
  for (const auto& line : lines(r.out)) {
    auto v = parse(line);
    if (v.contains("id") && v["id"].is_number_integer()) answers[v["id"].get<int>()] = v["result"];
  }
  ASSERT_TRUE(answers.contains(2) && answers.contains(3)) << r.out;
  EXPECT_EQ(answers[2]["isError"], true) << answers[2];
  EXPECT_EQ(answers[2]["structuredContent"]["error"]["code"], "invalid_arguments") << answers[2];
  EXPECT_EQ(answers[2]["structuredContent"]["error"]["detail"], too_long) << answers[2];
  EXPECT_EQ(answers[3]["isError"], false) << answers[3];

  // Nothing over-long ever reached a viewer.
  for (const auto& request : w.requests()) EXPECT_NE(request["command"]["op"], "open") << request;
}
