// Help texts: the subject word, usage lines, option rows and forms.
#include <gtest/gtest.h>

#include "arguments.hpp"

namespace h = kestrin_cli::arguments::help;
namespace catalog = vornet::control::catalog;

// The subject word decides which help text comes back, wherever the help flag stands. A flag's own
// value is not taken for the subject: in `-h --socket /s`, `/s` belongs to the flag, so the
// general text is returned. `--agent list --help` still finds `list`.
TEST(Help, SubjectAndUsageLines) {
  const std::string general = h::help_for({"--help"});
  EXPECT_EQ(general.rfind("kestrin-cli controls Kestrin", 0), 0u);
  EXPECT_TRUE(general.ends_with("All replies are JSON. PNG output creates a new bundle directory below DIR.\nMCP stdio keeps the addressed viewer alive on disconnect."));
  EXPECT_EQ(h::help_for({"run", "--help"}), general);
  EXPECT_EQ(h::help_for({"-h", "--socket", "/s"}), general);
  EXPECT_EQ(h::help_for({"--help", "state"}), h::help_for({"state", "--help"}));
  EXPECT_EQ(h::help_for({"--agent", "list", "--help"}).rfind("Usage: kestrin-cli (--socket PATH | --connect | ...) list ", 0), 0u);
  EXPECT_EQ(h::help_for({"mcp", "--help"}), h::help_for({"capabilities", "--help"}));
  // Usage lines are looked up by catalog id. Required options stand bare, optional ones share one
  // pair of brackets, and alternatives are joined by a bar: in parentheses when one must be given,
  // in brackets when both may be left out.
  EXPECT_EQ(h::usage(*catalog::find("list")), "list --session N [--limit N --offset N]");
  EXPECT_EQ(h::usage(*catalog::find("activate")), "activate --session N (--model N | --sheet N)");
  EXPECT_EQ(h::usage(*catalog::find("open")), "open PATH [--model N | --sheet N]");
  // The catalog id and the typed word can differ: id `operation` is typed as `wait`.
  EXPECT_EQ(h::usage(*catalog::find("operation")), "wait --operation N [--until presented|settled --timeout-ms N]");
}

TEST(Help, OperationHelp) {
  const std::string caps = h::help_for({"capabilities", "--help"});
  // An operation with no options of its own leaves the heading out, but the closing note on values
  // stays.
  EXPECT_EQ(caps.find("Options:"), std::string::npos);
  EXPECT_NE(caps.find("\n\nValues are JSON when they parse, except text; a true|false option given alone means true."),
            std::string::npos);
  const std::string wait = h::help_for({"wait", "--help"});
  // Descriptions line up two spaces after the longest option. `--until presented|settled` is 25
  // characters, so the text starts at column 27 and `--timeout-ms N`, 14 characters, gets 13
  // spaces.
  EXPECT_NE(wait.find("Options:\n  --until presented|settled  Wait until the change is presented, or settled (default).\n"
                      "  --timeout-ms N             How long"),
            std::string::npos);
  // A required option has a row too, padded to the same column: 13 characters and 14 spaces.
  EXPECT_NE(wait.find("\n  --operation N              "), std::string::npos);
  const std::string list = h::help_for({"list", "--help"});
  EXPECT_NE(list.find("Maximum 100 rows. Defaults to 100.\n"), std::string::npos);  // no second default
  // Structured fields show their forms.
  const std::string measure = h::help_for({"measure", "--help"});
  EXPECT_NE(measure.find("\nForms of --action:\n  {\"kind\":\"add\""), std::string::npos) << measure;
}

TEST(Help, Placeholders) {
  // The root schema is passed along with each property so that a `$ref` can be resolved:
  // `#/$defs/T` leads to an integer and prints as N.
  const nlohmann::json schema = {{"$defs", {{"T", {{"type", "integer"}}}}}};
  // An array with equal minItems and maxItems repeats its item that many times, one without bounds
  // ends in dots, and one whose items may be of several types falls back to JSON. A null
  // alternative is dropped here.
  struct Case {
    nlohmann::json property;
    std::string text;
  } cases[] = {
      {{{"type", "array"}, {"items", {{"type", "integer"}}}, {"minItems", 2}, {"maxItems", 2}}, "[N,N]"},
      {{{"type", "array"}, {"items", {{"type", "string"}}}}, "[TEXT,...]"},
      {{{"type", "array"}, {"items", {{"anyOf", {{{"type", "integer"}}, {{"type", "string"}}}}}}}, "JSON"},
      {{{"type", "array"}, {"items", {{"type", "number"}}}, {"minItems", 3}, {"maxItems", 3}}, "[N,N,N]"},
      {{{"$ref", "#/$defs/T"}}, "N"},
      {{{"enum", {"a", "b"}}}, "a|b"},
      {{{"type", {"boolean", "null"}}}, "true|false"},
      {{{"anyOf", {{{"type", "integer"}}, {{"type", "null"}}}}}, "N"},
      {nlohmann::json::object(), "JSON"},
  };
  for (const auto& c : cases) EXPECT_EQ(h::placeholder(schema, c.property), c.text) << c.property.dump();
  // The last argument says whether null is shown as a value of its own.
  EXPECT_EQ(h::value_of(schema, {{"type", {"integer", "null"}}}, true), "N|null");
  EXPECT_EQ(h::value_of(schema, {{"type", {"integer", "null"}}}, false), "N");
  EXPECT_EQ(h::quoted(schema, {{"type", "string"}}), "\"TEXT\"");
  // The quotes belong to the string alone; null stays outside them, as it would in JSON.
  EXPECT_EQ(h::quoted(schema, {{"type", {"string", "null"}}}), "\"TEXT\"|null");
}
