// Command-line parsing and per-operation options.
#include <gtest/gtest.h>

#include "arguments.hpp"
#include "vornet-control/writer.hpp"

namespace a = kestrin_cli::arguments;
namespace vc = vornet::control;

namespace {

a::Parsed parse(std::vector<std::string> words) { return a::parse(std::move(words)); }

std::string error_of(std::vector<std::string> words) {
  auto r = parse(std::move(words));
  auto* e = std::get_if<std::string>(&r);
  return e ? *e : "no error";
}

a::Options options_of(std::vector<std::string> words) {
  auto r = parse(words);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  auto* o = std::get_if<a::Options>(&r);
  return o ? *o : a::Options{};
}

nlohmann::json command_of(std::vector<std::string> words) {
  auto o = options_of(std::move(words));
  return o.command ? vc::to_value(*o.command) : nlohmann::json();
}

const std::string hint = "\nRun `kestrin-cli --help` for usage.";

}  // namespace

TEST(Arguments, HelpBackendsAndGlobalOptions) {
  for (auto words : std::vector<std::vector<std::string>>{{"state", "--help", "--socket", "/tmp/s"}, {"--agent", "--help"}, {"-h"}})
    EXPECT_TRUE(std::holds_alternative<a::HelpRequested>(parse(words)));
  auto ops = options_of({"operations"});
  EXPECT_TRUE(ops.operations);
  EXPECT_EQ(ops.backend, a::Backend::Explicit);
  EXPECT_EQ(error_of({"--socket", "/tmp/s", "operations"}), "Unknown command operations" + hint);
  EXPECT_EQ(options_of({"--launch", "mcp"}).backend, a::Backend::Launch);
  EXPECT_EQ(options_of({"--connect", "--launch", "--viewer", "/x", "mcp"}).viewer, std::filesystem::path("/x"));
  EXPECT_EQ(options_of({"--viewer", "/x", "mcp"}).backend, a::Backend::Unset);
  auto run = options_of({"--headless", "--viewer", "/x", "run", "state"});
  EXPECT_TRUE(run.headless && run.run);
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--connect", "--viewer", "/x", "mcp"}, "--viewer names the Kestrin that --headless or --launch starts" + hint},
      {{"--socket", "/s", "--viewer", "/x", "state"}, "--viewer names the Kestrin that --headless or --launch starts" + hint},
      {{"--socket", "/s", "--headless", "mcp"}, "Choose one of --socket, --connect or --headless" + hint},
      {{"--socket", "--headless", "mcp"}, "Choose one of --socket, --connect or --headless" + hint},
      {{"--socket", "--headless"}, "--socket needs a value" + hint},
      {{"--headless", "state"}, "--headless serves mcp and run: a single CLI command would end with its session" + hint},
      {{"state"}, "--socket, --connect or --headless is required; only mcp chooses by itself" + hint},
      {{"run"}, "--socket, --connect or --headless is required; only mcp chooses by itself" + hint},
      {{"--socket", "/s"}, "Missing command" + hint},
      {{}, "Missing command" + hint},
      {{"--socket", "/s", "--revision", "7x", "state"}, "Invalid revision" + hint},
      {{"--socket", "/s", "--revision", "", "state"}, "Invalid revision" + hint},
      {{"--socket", "/s", "--revision", "18446744073709551616", "state"}, "Invalid revision" + hint},
      {{"--socket", "/s", "--agent"}, "--agent needs a value" + hint},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.words), c.error);
  EXPECT_EQ(options_of({"--socket", "/s", "--revision", "+7", "state"}).revision, 7u);
  EXPECT_EQ(options_of({"state", "--socket", "/s"}).socket, std::filesystem::path("/s"));
  auto steps = options_of({"--socket", "/s", "run", "--keep-going", "--script", "-", "--keep-going", "state", "session=1"});
  ASSERT_TRUE(steps.run);
  EXPECT_TRUE(steps.run->keep_going);
  EXPECT_EQ(steps.run->script, std::filesystem::path("-"));
  EXPECT_EQ(steps.run->words, (std::vector<std::string>{"state", "session=1"}));
}

TEST(Arguments, PerOperationOptions) {
  const std::vector<std::string> s{"--socket", "/s"};
  auto with = [&](std::vector<std::string> words) {
    words.insert(words.begin(), s.begin(), s.end());
    return words;
  };
  auto wait = options_of(with({"wait", "--operation", "4", "--timeout-ms", "300000"}));
  ASSERT_TRUE(wait.wait);
  EXPECT_EQ(wait.wait->first, 4u);
  EXPECT_EQ(wait.wait->second, vc::Until::Settled);
  EXPECT_EQ(wait.timeout_ms, 300000u);
  EXPECT_EQ(options_of(with({"wait", "--operation", "4"})).timeout_ms, 30000u);
  EXPECT_EQ(options_of(with({"state"})).timeout_ms, 0u);
  auto still = options_of(with({"still-status", "--job", "3", "--artifact-root", "/tmp", "--output", "still"}));
  EXPECT_EQ(vc::to_value(*still.command)["image"], true);
  EXPECT_EQ(command_of(with({"open", "/Users/me/a.bimx", "--sheet", "2"}))["target"],
            (nlohmann::json{{"index", 2}, {"kind", "sheet"}}));
  EXPECT_EQ(command_of(with({"navigate", "--action", "pan", "--value", "[10,-5]"}))["action"],
            (nlohmann::json{{"action", "pan"}, {"value", {10, -5}}}));
  EXPECT_EQ(command_of(with({"navigate", "--action", "fit"}))["action"], (nlohmann::json{{"action", "fit"}}));
  EXPECT_EQ(command_of(with({"find-elements", "--session", "1", "--model", "0", "--name", "12"}))["name"], "12");
  const std::string see_activate = "; see `kestrin-cli activate --help`";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"mcp", "--foo"}, "Unknown option --foo; see --help"},
      {{"operation"}, "Unknown command operation" + hint},
      {{"wait", "--operation", "4", "--timeout-ms", "300001"}, "Wait timeout must be at most 300_000 ms" + hint},
      {{"wait", "--operation", "4", "--timeout-ms", "-1"}, "Invalid --timeout-ms" + hint},
      {{"wait", "--operation", "4", "--timeout-ms", "+"}, "Invalid --timeout-ms" + hint},
      {{"wait", "--operation", "4", "--until", "soon"}, "--until must be presented or settled" + hint},
      {{"capture", "--output", "shot"}, "PNG output requires both --artifact-root and --output" + hint},
      {{"open", "--sheet", "2", "/a.bimx"}, "open requires an absolute source path" + hint},
      {{"activate", "--model", "1", "--sheet", "2"}, "Choose only one --model or --sheet" + hint},
      {{"activate"}, "activate needs --model or --sheet" + hint},
      {{"activate", "--sheet", "0"}, "activate needs --session N; read it with `kestrin-cli state`" + see_activate},
      {{"navigate"}, "navigate requires --action" + hint},
      {{"list", "5"}, "Unexpected argument 5" + hint},
      {{"list", "--session", "1", "--limit"}, "--limit needs a value" + hint},
      {{"list", "--session", "1", "--session", "2"}, "--session is given twice" + hint},
      {{"list", "--session", "twelve"},
       "list: --session expects N: invalid type: string \"twelve\", expected u64; see `kestrin-cli list --help`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(with(c.words)), c.error) << c.words[0];
  EXPECT_EQ(error_of(with({"navigate", "--action", "pan", "--value", "left"})).rfind("--value: ", 0), 0u);
}

TEST(Arguments, JsonOrTextAndFlags) {
  EXPECT_EQ(a::commands::json_or_text(" 12 "), 12);
  EXPECT_EQ(a::commands::json_or_text("[1,2]"), (nlohmann::json{1, 2}));
  EXPECT_EQ(a::commands::json_or_text("hall"), "hall");
  EXPECT_EQ(a::commands::json_or_text("null"), nullptr);
  EXPECT_EQ(a::commands::flag("group_by"), "--group-by");
  EXPECT_EQ(a::commands::flag("kind"), "--type");
}
