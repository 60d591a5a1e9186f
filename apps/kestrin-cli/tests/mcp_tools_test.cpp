// MCP tool definitions, argument options, reply shaping and prompts.
#include <gtest/gtest.h>

#include "mcp.hpp"

namespace mcp = kestrin_cli::mcp;
namespace catalog = vornet::control::catalog;

// Definitions come back in a fixed order, and the checks below rely on it: index 2 is `open_file`
// and index 6 is `capture`. The size is asserted first because those indexes would otherwise run
// past the end of a shorter list.
TEST(McpTools, Definitions) {
  auto tools = mcp::tools::definitions();
  ASSERT_EQ(tools.size(), 16u);
  std::vector<std::string> names;
  std::vector<std::string> with_timeout;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    const auto& props = t["inputSchema"]["properties"];
    EXPECT_FALSE(props.contains("op")) << t["name"];
    // `list_operations` is the one tool excused from taking a revision; it is answered from its
    // arguments alone.
    if (t["name"] != "list_operations") {
      EXPECT_TRUE(props.contains("revision")) << t["name"];
    }
    // `run_operation` is left out of this list, so the comparison below says nothing about its
    // timeout.
    if (props.contains("timeout_ms") && t["name"] != "run_operation") with_timeout.push_back(t["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_state", "list_entries", "open_file", "activate_entry", "get_view", "set_view",
                                             "capture", "render_still", "get_job", "find_elements", "get_element", "measure",
                                             "export_sheets", "cutout", "list_operations", "run_operation"}));
  EXPECT_EQ(with_timeout, (std::vector<std::string>{"open_file", "activate_entry", "set_view", "render_still", "measure", "export_sheets"}));
  EXPECT_EQ(tools[2]["description"], "Open a regular local source by absolute path. Waits for the view to settle.");
  // A schema without a `required` key falls back to an empty array, so the loop passes when
  // nothing is required.
  for (const auto& r : tools[6]["inputSchema"].value("required", nlohmann::json::array())) EXPECT_NE(r, "operation");
  // Transport errors carry a null revision: the output schema admits it.
  EXPECT_EQ(tools[0]["outputSchema"]["properties"]["revision"]["type"], (nlohmann::json{"integer", "null"}));
}

TEST(McpTools, ListOperationsAndSummaries) {
  auto all = mcp::tools::list_operations(nlohmann::json::object());
  EXPECT_FALSE(all.error);
  EXPECT_EQ(all.structured["operations"].size(), 44u);
  // A null id counts as no id and lists everything.
  EXPECT_EQ(mcp::tools::list_operations({{"id", nullptr}}).structured["operations"].size(), 44u);
  // Ids are operation names, not tool names. `get_state` is therefore refused, but the error
  // points to the operation behind it, while an unknown word such as `zzz` only gets the general
  // hint.
  auto tool_name = mcp::tools::list_operations({{"id", "get_state"}});
  EXPECT_TRUE(tool_name.error);
  EXPECT_EQ(tool_name.structured["error"]["detail"], "No operation get_state; it is the tool for operation `state`");
  EXPECT_EQ(mcp::tools::list_operations({{"id", "zzz"}}).structured["error"]["detail"], "No operation zzz; call list_operations");
  auto number = mcp::tools::list_operations({{"id", 3}});
  EXPECT_EQ(number.structured["error"]["code"], "invalid_arguments");
  // An operation without a tool of its own has a null `tool`, not a missing key.
  auto wait = mcp::tools::summary(*catalog::find("operation"));
  EXPECT_EQ(wait["cli"], "wait");
  EXPECT_EQ(wait["tool"], nullptr);
  EXPECT_EQ(mcp::tools::summary(*catalog::find("capture"))["needs"], (nlohmann::json{"window", "gpu"}));
  EXPECT_EQ(mcp::tools::summary(*catalog::find("export_sheets"))["read_only"], false);
}

TEST(McpTools, OptionsShapeAndPrompts) {
  // Both ends of the timeout range are accepted, and null means the default of 30000. Revision 0
  // is a real value, distinct from none. When both options are bad, the revision is the one
  // reported. The timeout in the error rows is not compared.
  struct Case {
    nlohmann::json args;
    std::string error;
    std::optional<std::uint64_t> revision;
    std::uint64_t timeout;
  } cases[] = {
      {{{"timeout_ms", 0}}, "", std::nullopt, 0},
      {{{"timeout_ms", 300000}, {"revision", 0}}, "", 0, 300000},
      {{{"timeout_ms", nullptr}, {"revision", nullptr}}, "", std::nullopt, 30000},
      {{{"timeout_ms", 300001}}, "timeout_ms must be 0..300000", std::nullopt, 0},
      {{{"timeout_ms", "5"}}, "timeout_ms must be 0..300000", std::nullopt, 0},
      {{{"revision", -1}}, "revision must be an unsigned integer", std::nullopt, 0},
      {{{"revision", 1.5}, {"timeout_ms", -3}}, "revision must be an unsigned integer", std::nullopt, 0},
  };
  // Each case is copied because `take` removes the options it reads from the arguments, null ones
  // included; after a success nothing is left in these.
  for (auto c : cases) {
    auto o = mcp::Options::take(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(o) << c.args.dump();
      EXPECT_EQ(o->revision, c.revision);
      EXPECT_EQ(o->timeout_ms, c.timeout);
      EXPECT_TRUE(c.args.empty());
    } else {
      EXPECT_EQ(o.error(), c.error);
    }
  }
  const auto& list = *catalog::find("list");
  // Builds a reply with `n` entries, shapes it in place and returns the `truncated` flag, or the
  // word "absent" when shaping set none. A null offset is left out of the reply.
  auto page = [&](nlohmann::json total, nlohmann::json offset, std::size_t n) {
    nlohmann::json r = {{"result", {{"total", total}, {"entries", nlohmann::json(std::vector<int>(n, 0))}}}};
    if (!offset.is_null()) r["result"]["offset"] = offset;
    mcp::shape(list, "connected", std::nullopt, r);
    EXPECT_EQ(r["backend"], "connected");
    return r["result"].contains("truncated") ? r["result"]["truncated"] : nlohmann::json("absent");
  };
  // The page is complete when offset plus entries reaches the total: 5 + 5 = 10 gives false, 5 + 4
  // = 9 gives true. A negative total or a missing offset gives no flag at all, since the sum
  // cannot be judged.
  EXPECT_EQ(page(10, 5, 5), false);
  EXPECT_EQ(page(10, 5, 4), true);
  EXPECT_EQ(page(-10, 5, 4), "absent");
  EXPECT_EQ(page(10, nullptr, 4), "absent");
  nlohmann::json state = {{"result", {{"diagnostics", 1}, {"status", "ready"}}}};
  // Shaping drops `diagnostics` from the state result and puts the notice beside the result, not
  // inside it.
  mcp::shape(*catalog::find("state"), "headless", std::string(mcp::window_notice), state);
  EXPECT_FALSE(state["result"].contains("diagnostics"));
  EXPECT_EQ(state["window"], mcp::window_notice);

  EXPECT_EQ(mcp::tools::prompts().size(), 4u);
  auto m = mcp::tools::prompt("measure_on_plan", {{"what", "hall"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rfind("Measure on a Kestrin drawing: hall\n1. ", 0), 0u);
  EXPECT_NE(m->find("\u00d7"), std::string::npos);
  // This prompt needs `what` as a string, so missing arguments and a number both fail. An argument
  // that `current_view` does not know is ignored.
  EXPECT_FALSE(mcp::tools::prompt("measure_on_plan", nlohmann::json()));
  EXPECT_FALSE(mcp::tools::prompt("measure_on_plan", {{"what", 3}}));
  EXPECT_TRUE(mcp::tools::prompt("current_view", {{"x", 1}}));
  EXPECT_FALSE(mcp::tools::prompt("nope", nlohmann::json()));
  EXPECT_EQ(mcp::negotiate("2025-06-18"), "2025-06-18");
  // A protocol version the server does not list is answered with the last one in its list, so the
  // order of that list matters.
  EXPECT_EQ(mcp::negotiate("2030-01-01"), mcp::protocol_versions().back());
}
