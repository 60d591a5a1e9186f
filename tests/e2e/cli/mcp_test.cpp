// The MCP server under a session driven by the official MCP client library.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "kestrin_build_paths.hpp"

using namespace cli_test;

TEST(McpServer, SessionWithTheOfficialClient) {
  const std::filesystem::path sdk = std::filesystem::path(KESTRIN_NPM_DIR) / "node_modules/@modelcontextprotocol/sdk";
  if (!std::filesystem::exists(sdk) || !std::filesystem::exists("/usr/bin/node"))
    GTEST_SKIP() << "@modelcontextprotocol/sdk or node not installed (scripts/install-deps)";
  World w;
  // The stand-in answers every request but two: it drops `element` unanswered
  // (the endpoint's own transport error) and dies on `find_elements`. Its
  // reply wait stays the endpoint's default, so a slow machine answers the
  // other requests late but never with an error.
  w.configure({{"stall_on", "element"}, {"die_on", "find_elements"}});
  auto r = kit::run_process({"/usr/bin/node", KESTRIN_MCP_SCRIPT, sdk.string(), KESTRIN_CLI_EXE, KESTRIN_STANDIN_EXE}, {},
                            std::chrono::seconds(90));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "mcp session ok\n");
  // The agent is named by the client's title, once it called a tool.
  bool named = false;
  for (const auto& req : w.requests()) named = named || req.contains("agent");
  EXPECT_FALSE(named) << "the windowless session carries no agent";
}

TEST(McpServer, InitializeFailuresAndNegotiation) {
  World w;
  const std::vector<std::string> args{KESTRIN_CLI_EXE, "--headless", "--viewer", KESTRIN_STANDIN_EXE, "mcp"};
  auto closed = kit::run_process(args, "");
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_EQ(closed.err.rfind("kestrin-cli: ", 0), 0u);
  auto hello = [](const std::string& version) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + version +
           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
           "\n";
  };
  for (auto [asked, answered] : {std::pair<std::string, std::string>{"2025-03-26", "2025-03-26"},
                                 {"2024-11-05", "2024-11-05"},
                                 {"2099-01-01", "2025-11-25"}}) {
    auto r = kit::run_process(args, hello(asked) + R"({"jsonrpc":"2.0","id":2,"method":"logging/setLevel","params":{}})" "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto ls = lines(r.out);
    ASSERT_EQ(ls.size(), 2u) << r.out;
    EXPECT_EQ(parse(ls[0])["result"]["protocolVersion"], answered);
    EXPECT_EQ(parse(ls[1])["error"]["code"], -32601);
  }
}

TEST(McpServer, TheOfficialClientOpensARealPdfAndListsItsSheets) {
  const std::filesystem::path sdk = std::filesystem::path(KESTRIN_NPM_DIR) / "node_modules/@modelcontextprotocol/sdk";
  if (!std::filesystem::exists(sdk) || !std::filesystem::exists("/usr/bin/node"))
    GTEST_SKIP() << "@modelcontextprotocol/sdk or node not installed (scripts/install-deps)";
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / "pdf/wren-assembly-manual.pdf")) GTEST_SKIP() << "no samples";
  if (!std::filesystem::exists("/usr/bin/pdfinfo") || !std::filesystem::exists("/usr/bin/qpdf")) {
    GTEST_SKIP() << "pdfinfo or qpdf not installed";
  }
  const auto pdf = (*dir / "pdf/wren-assembly-manual.pdf").string();
  // The oracles: pdfinfo's page count, and the labels qpdf reads (a PDF
  // without page labels numbers its pages from 1).
  auto info = kit::run_process({"/usr/bin/pdfinfo", pdf});
  std::string pages;
  for (const auto& l : lines(info.out)) {
    if (l.rfind("Pages:", 0) == 0) pages = l.substr(l.find_last_of(' ') + 1);
  }
  ASSERT_FALSE(pages.empty()) << info.out;
  auto labels_json = parse(kit::run_process({"/usr/bin/qpdf", "--json", "--json-key=pagelabels", pdf}).out);
  nlohmann::json labels = nlohmann::json::array();
  if (!labels_json["pagelabels"].empty()) GTEST_SKIP() << "this check reads only unlabelled PDFs";
  for (int i = 1; i <= std::stoi(pages); ++i) labels.push_back(std::to_string(i));
  World w;
  auto r = kit::run_process({"/usr/bin/node", KESTRIN_MCP_WREN_SCRIPT, sdk.string(), KESTRIN_CLI_EXE, KESTRIN_EXE, pdf,
                             pages, labels.dump()},
                            {}, std::chrono::seconds(120));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "mcp wren ok\n");
}

// An agent's task on a real drawing set through the official client and the
// private windowless viewer: find a sheet by its title, measure on it, export
// two sheets, with the turns an agent takes on the way.
TEST(McpServer, AnAgentFindsASheetMeasuresAndExportsTwo) {
  const std::filesystem::path sdk = std::filesystem::path(KESTRIN_NPM_DIR) / "node_modules/@modelcontextprotocol/sdk";
  if (!std::filesystem::exists(sdk) || !std::filesystem::exists("/usr/bin/node"))
    GTEST_SKIP() << "@modelcontextprotocol/sdk or node not installed (scripts/install-deps)";
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / "pdf/wren-assembly-manual.pdf")) GTEST_SKIP() << "no samples";
  if (!std::filesystem::exists("/usr/bin/pdfinfo")) GTEST_SKIP() << "pdfinfo not installed";
  World w;
  const auto out = w.home.root() / "exports";
  std::filesystem::create_directories(out);
  auto r = kit::run_process({"/usr/bin/node", KESTRIN_MCP_TASKS_SCRIPT, sdk.string(), KESTRIN_CLI_EXE, KESTRIN_EXE,
                             (*dir / "pdf/wren-assembly-manual.pdf").string(), out.string()},
                            {}, std::chrono::seconds(180));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "mcp tasks ok\n");
}

// A viewer that dies while an export it began is followed up: the agent hears
// that the request reached the viewer and its outcome is unknown, not that
// nothing was sent.
TEST(McpServer, AViewerLostDuringAnExportSaysTheRequestWasSent) {
  World w;
  w.configure({{"replies", {{"export_sheets", {{"status", "loading"}, {"pages", 2}, {"progress", {{"done", 0}, {"total", 2}}}}}}},
               {"die_after", {{"export_sheets", 1}}}});
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"export_sheets","arguments":{"session":7,"sheets":[0,1],"format":"pdf","path":"/tmp/x.pdf"}}})"
      "\n";
  auto r = kit::run_process({KESTRIN_CLI_EXE, "--headless", "--viewer", KESTRIN_STANDIN_EXE, "mcp"}, input,
                            std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto ls = lines(r.out);
  ASSERT_EQ(ls.size(), 2u) << r.out;
  const auto call = parse(ls[1]);
  EXPECT_EQ(call["result"]["isError"], true) << call;
  const auto& error = call["result"]["structuredContent"]["error"];
  EXPECT_EQ(error["code"], "transport_unknown_outcome") << call;
  const std::string detail = error["detail"];
  EXPECT_EQ(detail.rfind("The viewer had begun this request when following it up failed (Headless Kestrin ", 0), 0u) << detail;
  EXPECT_EQ(detail.find("nothing was sent"), std::string::npos) << detail;
}
