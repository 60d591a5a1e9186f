// The MCP server's answers to what no client library sends: malformed
// envelopes, ids in every form JSON allows, batches, a line past the size
// limit, an output name with a NUL, and an agent that stops reading.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "kestrin_build_paths.hpp"

using namespace cli_test;

namespace {

std::string hello(const std::string& revision) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + revision +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
         "\n";
}

const std::vector<std::string> serve{KESTRIN_CLI_EXE, "--headless", "--viewer", KESTRIN_STANDIN_EXE, "mcp"};

// The replies after the initialize answer, one per line.
std::vector<std::string> replies(const std::string& revision, const std::string& input,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto r = kit::run_process(serve, hello(revision) + input, limit);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto ls = lines(r.out);
  EXPECT_FALSE(ls.empty()) << r.err;
  if (!ls.empty()) ls.erase(ls.begin());
  return ls;
}

// The id of a reply as its text stands on the wire.
std::string raw_id(const std::string& reply) {
  const auto at = reply.find("\"id\":");
  if (at == std::string::npos) return "<no id>";
  auto from = at + 5;
  auto to = from;
  if (reply[from] == '"') {
    for (to = from + 1; to < reply.size() && reply[to] != '"'; ++to)
      if (reply[to] == '\\') ++to;
    ++to;
  } else {
    while (to < reply.size() && reply[to] != ',' && reply[to] != '}') ++to;
  }
  return reply.substr(from, to - from);
}

struct Case {
  const char* what;
  std::string line;
  std::string id;    // the reply's id as text; empty: no reply at all
  int code;          // 0: a result
  std::string says;  // part of the error message
};

}  // namespace

TEST(McpEnvelopes, EachMalformedMessageGetsTheErrorItDeservesUnderTheIdItCarried) {
  World w;
  const std::vector<Case> cases = {
      {"a tool name that is a number", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":5}})", "2",
       -32602, "name must be a string"},
      {"no tool name", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})", "2", -32602,
       "name must be a string"},
      {"tool arguments that are no object",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_state","arguments":"{}"}})", "2", -32602,
       "arguments must be an object"},
      {"a prompt name that is an array", R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":[1]}})",
       "3", -32602, "name must be a string"},
      {"a resource uri that is a number", R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":7}})",
       "4", -32602, "uri must be a string"},
      {"params that are an array", R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":[]})", "4", -32602,
       "params must be an object"},
      {"a numeric method", R"({"jsonrpc":"2.0","id":5,"method":7})", "5", -32600, "method must be a string"},
      {"a numeric method without an id", R"({"jsonrpc":"2.0","method":7})", "null", -32600,
       "method must be a string"},
      {"an id and no method", R"({"jsonrpc":"2.0","id":"q"})", "\"q\"", -32600, "method"},
      {"an id that is an object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", "null", -32600,
       "id must be a string or a number"},
      {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "null", -32600, "id must be a string or a number"},
      {"a message that is a number", "5", "null", -32600, "object"},
      {"an empty batch", "[]", "null", -32600, "empty batch"},
      {"a batch in a revision without batches", R"([{"jsonrpc":"2.0","id":6,"method":"ping"}])", "null", -32600,
       "2025-11-25"},
      {"an integer id beyond 64 bits", R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       "123456789012345678901234567890", 0, ""},
      {"an id with an exponent", R"({"jsonrpc":"2.0","id":1E+2,"method":"ping"})", "1E+2", 0, ""},
      {"an id beyond every double", R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", "1e400", 0, ""},
      {"a negative zero id", R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", "-0", 0, ""},
      {"an id with a fraction", R"({"jsonrpc":"2.0", "id" : 1.50 ,"method":"ping"})", "1.50", 0, ""},
      {"a string id with escapes", R"({"jsonrpc":"2.0","id":"a\u0041\"","method":"ping"})", R"("a\u0041\"")", 0, ""},
      {"an unknown method under a big id", R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"nope"})",
       "18446744073709551616", -32601, "nope"},
      {"a line that is no JSON, under its id", R"({"jsonrpc":"2.0","id":77,"method":"ping",)", "77", -32700, ""},
      {"a response from the client", R"({"jsonrpc":"2.0","id":9,"result":{}})", "", 0, ""},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ls = replies("2025-11-25", c.line + "\n");
    if (c.id.empty()) {
      EXPECT_TRUE(ls.empty()) << ls.front();
      continue;
    }
    if (ls.size() != 1) {
      ADD_FAILURE() << ls.size() << " replies";
      continue;
    }
    EXPECT_EQ(raw_id(ls[0]), c.id) << ls[0];
    // The rest is read with the id left out: not every id it echoes fits a double.
    std::string rest = ls[0];
    if (const auto at = rest.find("\"id\":"); at != std::string::npos) rest.replace(at + 5, raw_id(ls[0]).size(), "0");
    auto reply = parse(rest);
    EXPECT_EQ(reply["jsonrpc"], "2.0") << ls[0];
    if (c.code == 0) {
      EXPECT_TRUE(reply.contains("result")) << ls[0];
      continue;
    }
    EXPECT_EQ(reply["error"]["code"], c.code) << ls[0];
    const std::string message = reply["error"]["message"].is_string() ? reply["error"]["message"].get<std::string>() : "";
    EXPECT_NE(message.find(c.says), std::string::npos) << ls[0];
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << ls[0];
  }
}

// The revision that had batches answers each request of one with an array of
// replies; notifications in it get none, and a batch of notifications only
// gets no reply at all.
TEST(McpEnvelopes, ABatchIsAnsweredInTheRevisionThatHasThem) {
  World w;
  auto ls = replies("2025-03-26",
                    R"([{"jsonrpc":"2.0","id":6,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},)"
                    R"({"jsonrpc":"2.0","id":"b","method":"nope"},7,{"jsonrpc":"2.0","id":1e2,"method":"tools/list"}])"
                    "\n"
                    R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])"
                    "\n");
  ASSERT_EQ(ls.size(), 1u);
  auto batch = parse(ls[0]);
  ASSERT_TRUE(batch.is_array()) << ls[0];
  ASSERT_EQ(batch.size(), 4u) << ls[0];
  std::map<std::string, nlohmann::json> by_id;
  for (auto& r : batch) by_id[r["id"].dump()] = r;
  EXPECT_EQ(by_id["6"]["result"], nlohmann::json::object()) << ls[0];
  EXPECT_EQ(by_id["\"b\""]["error"]["code"], -32601) << ls[0];
  EXPECT_EQ(by_id["null"]["error"]["code"], -32600) << ls[0];
  EXPECT_EQ(by_id["100.0"]["result"]["tools"].size(), 16u) << ls[0];
  EXPECT_NE(ls[0].find("\"id\":1e2,"), std::string::npos) << "the id as sent";
}

// A line past the limit is refused by name under the id it began with, and
// read no further than its line feed: what follows it is the next message.
TEST(McpEnvelopes, ALineOverTheLimitIsRefusedAndSkippedToItsEnd) {
  World w;
  const std::size_t limit = 64u * 1024 * 1024;
  std::string big = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_state","arguments":{"pad":")";
  big.append(limit + 100 - big.size(), 'x');
  big += "\"}}}\n";
  const auto ls = replies("2025-11-25", big + R"({"jsonrpc":"2.0","id":8,"method":"ping"})" "\n",
                          std::chrono::seconds(120));
  ASSERT_EQ(ls.size(), 2u) << (ls.empty() ? "" : ls.back().substr(0, 300));
  auto refused = parse(ls[0]);
  EXPECT_EQ(refused["id"], 7) << ls[0];
  EXPECT_EQ(refused["error"]["code"], -32700) << ls[0];
  EXPECT_NE(refused["error"]["message"].dump().find("64 MiB"), std::string::npos) << ls[0];
  EXPECT_EQ(parse(ls[1])["id"], 8) << ls[1];
  EXPECT_EQ(parse(ls[1])["result"], nlohmann::json::object()) << ls[1];
  // A line of exactly the limit is still read.
  std::string full = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":")";
  full.append(limit - full.size() - 3, 'y');
  full += "\"}}";
  ASSERT_EQ(full.size(), limit);
  const auto at_limit = replies("2025-11-25", full + "\n", std::chrono::seconds(120));
  ASSERT_EQ(at_limit.size(), 1u);
  EXPECT_EQ(parse(at_limit[0])["result"], nlohmann::json::object()) << at_limit[0];
}

// A bundle name or root holding a NUL is refused before anything is made: the
// system would read the path only up to the NUL.
TEST(McpEnvelopes, AnOutputNameWithANulIsRefusedBeforeAnythingIsMade) {
  World w;
  const auto root = w.home.root() / "bundles";
  std::filesystem::create_directories(root);
  auto call = [&](const std::string& artifact_root, const std::string& output) {
    const nlohmann::json line = {{"jsonrpc", "2.0"},
                                 {"id", 2},
                                 {"method", "tools/call"},
                                 {"params",
                                  {{"name", "capture"},
                                   {"arguments", {{"operation", 1}, {"artifact_root", artifact_root}, {"output", output}}}}}};
    auto ls = replies("2025-11-25", line.dump() + "\n");
    EXPECT_EQ(ls.size(), 1u);
    return ls.empty() ? nlohmann::json() : parse(ls[0]);
  };
  for (const auto& [artifact_root, output] : {std::pair<std::string, std::string>{root.string(), std::string("a\0b", 3)},
                                              {root.string() + std::string("\0/elsewhere", 11), "shot"}}) {
    auto reply = call(artifact_root, output);
    EXPECT_EQ(reply["result"]["isError"], true) << reply;
    const std::string detail = reply["result"]["structuredContent"]["error"]["detail"].is_string() ? reply["result"]["structuredContent"]["error"]["detail"].get<std::string>() : reply.dump();
    EXPECT_NE(detail.find("NUL"), std::string::npos) << detail;
    EXPECT_TRUE(std::filesystem::is_empty(root));
  }
  // The same call with a plain name writes its bundle.
  auto written = call(root.string(), "shot");
  EXPECT_EQ(written["result"]["isError"], false) << written;
  EXPECT_TRUE(std::filesystem::exists(root / "shot" / "complete.json"));
}

// An agent that closes the server's output while leaving its input open is
// gone: the server ends, and the windowless viewer it started with it,
// whether or not anything was left to answer.
TEST(McpEnvelopes, TheServerAndItsViewerEndWhenTheAgentStopsReading) {
  for (const bool asks_after : {false, true}) {
    SCOPED_TRACE(asks_after ? "a request after the close" : "nothing after the close");
    World w;
    Piped p(serve);
    ASSERT_TRUE(p.write(hello("2025-11-25")));
    ASSERT_TRUE(p.read_line(std::chrono::seconds(30)).has_value());
    ASSERT_TRUE(p.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_state"}})" "\n"));
    ASSERT_TRUE(p.read_line(std::chrono::seconds(30)).has_value());
    const auto viewers = p.children();
    ASSERT_EQ(viewers.size(), 1u);
    p.close_output();
    if (asks_after) {
      ASSERT_TRUE(p.write(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "\n"));
    }
    EXPECT_EQ(p.wait(std::chrono::seconds(10)), std::optional<int>(0));
    EXPECT_FALSE(running(viewers[0]));
  }
}
