/*
 * Runs the command-line parser on argument lists that leave out the program name, and checks
 * either the exact error text or the fields of the accepted request. A table covers the refusals,
 * including which message wins when several could apply. The later tests cover accepted forms,
 * help and version precedence, and the shape of the usage and version texts. No viewer is started:
 * each test calls the library functions directly and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"

using vornet::cli::OccurrenceKind;
using vornet::cli::parse;
using vornet::cli::Request;

namespace {

// One refused command line. The message is compared whole, so any rewording in the parser must be
// matched here.
struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(CommandLine, UsageErrorsCarryTheirExactMessages) {
  // Several rows fix precedence. A repeated --control-socket with no value reports the missing
  // path, not the duplicate; --help does not excuse a bad --list combination; and the
  // --agent-stdio message outranks the --list ones. The index 18446744073709551616 is 2^64, one
  // more than 64 bits hold, so it must be refused rather than wrap to 0.
  const std::vector<ErrorCase> cases = {
      {{"--", "a.skp", "b.skp"}, "Only one project file is accepted"},
      {{"a.skp", "b.skp"}, "Only one project file is accepted"},
      {{"--model", "-1", "f"}, "Publishing index must be a nonnegative integer"},
      {{"--model", "3x", "f"}, "Publishing index must be a nonnegative integer"},
      {{"--model", "+", "f"}, "Publishing index must be a nonnegative integer"},
      {{"--model", "", "f"}, "Publishing index must be a nonnegative integer"},
      {{"--model", "++3", "f"}, "Publishing index must be a nonnegative integer"},
      {{"--sheet", "18446744073709551616", "f"}, "Publishing index must be a nonnegative integer"},
      {{"--model", "\xff", "f"}, "Publishing index must be a nonnegative integer"},
      {{"--model", "1", "--sheet", "2", "f"}, "Choose only one --model or --sheet occurrence"},
      {{"f", "--model"}, "--model requires a publishing index"},
      {{"f", "--sheet"}, "--sheet requires a publishing index"},
      {{"--control-socket"}, "--control-socket requires a path"},
      {{"--control-socket", "a", "--control-socket", "b"}, "Only one control socket is allowed"},
      {{"--control-socket", "a", "--control-socket"}, "--control-socket requires a path"},
      {{"--model=1", "f"}, "Unknown option --model=1"},
      {{"-"}, "Unknown option -"},
      {{"-hV"}, "Unknown option -hV"},
      {{"--json-events"}, "This option requires a project file"},
      {{"--list"}, "This option requires a project file"},
      {{"--sheet", "0"}, "This option requires a project file"},
      {{"--list", "--unlit", "f"}, "--list cannot select a view or lighting"},
      {{"--help", "--list", "--unlit", "f"}, "--list cannot select a view or lighting"},
      {{"--list", "--model", "0", "f"}, "--list cannot select a view or lighting"},
      {{"--list", "--agent-access", "f"}, "--list cannot run a control endpoint"},
      {{"--list", "--control-socket", "s", "f"}, "--list cannot run a control endpoint"},
      {{"--list", "--agent-stdio", "f"}, "--agent-stdio serves one parent and opens files only on request"},
      {{"--list", "--agent-stdio", "--agent-access", "f"},
       "--agent-stdio serves one parent and opens files only on request"},
      {{"--agent-stdio", "f"}, "--agent-stdio serves one parent and opens files only on request"},
      {{"--agent-stdio", "--agent-access"}, "--agent-stdio serves one parent and opens files only on request"},
      {{"--agent-stdio", "--control-socket", "s"}, "--agent-stdio serves one parent and opens files only on request"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    // Stops the test before error() is read from a successful result. Printing front() relies on
    // each row having at least one argument.
    ASSERT_FALSE(r.has_value()) << c.args.front();
    EXPECT_EQ(r.error(), c.message) << c.args.front();
  }
}

TEST(CommandLine, AcceptedFormsFillTheLaunchOptions) {
  // A single leading plus is allowed, while "+" and "++3" are refused in the table above.
  auto plus = parse({"--model", "+3", "f.skp"});
  ASSERT_TRUE(plus);
  ASSERT_TRUE(plus->options.occurrence);
  EXPECT_EQ(plus->options.occurrence->kind, OccurrenceKind::Model);
  EXPECT_EQ(plus->options.occurrence->index, 3u);

  // The limit is on the value, not the digit count: these 22 digits, two of them leading zeros,
  // still give 2^64 - 1.
  auto max = parse({"--sheet", "0018446744073709551615", "f.skp"});
  ASSERT_TRUE(max);
  EXPECT_EQ(max->options.occurrence->kind, OccurrenceKind::Sheet);
  EXPECT_EQ(max->options.occurrence->index, 18446744073709551615ull);

  // After "--" a leading dash no longer marks an option.
  auto dashed = parse({"--", "-plan.pdf"});
  ASSERT_TRUE(dashed);
  EXPECT_EQ(dashed->options.project->string(), "-plan.pdf");

  // An empty argument still counts as a project path, unlike the empty list below, which leaves
  // project unset.
  auto empty = parse({""});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->options.project->string(), "");

  auto raw = parse({"\xc3\x28.skp"});  // not UTF-8: always a project file
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->options.project->string(), "\xc3\x28.skp");

  auto none = parse({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->options.project);
  EXPECT_EQ(none->request, Request::Run);

  auto access = parse({"--agent-access"});
  ASSERT_TRUE(access);
  EXPECT_TRUE(access->options.agent_access);

  // A lighting option may accompany --agent-stdio, whereas a file, --agent-access or
  // --control-socket may not.
  auto stdio = parse({"--agent-stdio", "--unlit"});
  ASSERT_TRUE(stdio);
  EXPECT_TRUE(stdio->agent_stdio);

  // The option takes the next argument as its path even when it looks like an option, so list
  // stays false.
  auto control_as_value = parse({"--control-socket", "--list", "f"});
  ASSERT_TRUE(control_as_value);
  EXPECT_EQ(control_as_value->options.control_socket->string(), "--list");
  EXPECT_FALSE(control_as_value->list);
}

TEST(CommandLine, LastOfHelpAndVersionWinsAndSkipsTheProjectCheck) {
  EXPECT_EQ(parse({"-h", "-V"})->request, Request::Version);
  EXPECT_EQ(parse({"-V", "-h"})->request, Request::Help);
  EXPECT_EQ(parse({"--version", "--help"})->request, Request::Help);
  // Without --help, an occurrence with no file is an error, as the "--sheet 0" row shows.
  auto help = parse({"--help", "--model", "2"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->request, Request::Help);
}

TEST(CommandLine, UsageTextHasElevenLinesWithoutAFinalLineFeed) {
  std::string text(vornet::cli::usage_text());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_NE(text.back(), '\n');
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("Usage: kestrin [OPTIONS] [FILE]\n", 0), 0u);
}

TEST(CommandLine, VersionLineNamesVersionAndA40DigitRevision) {
  std::string line = vornet::cli::version_line();
  ASSERT_EQ(line.rfind("Kestrin 1.2.0 (", 0), 0u);
  ASSERT_EQ(line.back(), ')');
  // The prefix is 15 characters and the closing bracket one more, so a 56-character line leaves
  // 40. The two assertions above guarantee at least 16 characters, which keeps the subtraction
  // from wrapping.
  std::string rev = line.substr(15, line.size() - 16);
  EXPECT_EQ(rev.size(), 40u);
  EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
