// kestrin-cli at its edges: a discovery folder or record it does not trust,
// and a request too long to send.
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
