#pragma once
// The `kestrin` command line: the argument scan, its consistency checks and the
// dispatch to one of version, help, listing, windowless session or windowed host.
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::cli {

enum class OccurrenceKind { Model, Sheet };

struct Occurrence {
  OccurrenceKind kind = OccurrenceKind::Model;
  std::uint64_t index = 0;
  bool operator==(const Occurrence&) const = default;
};

// What the windowed host is started with.
struct LaunchOptions {
  std::optional<Occurrence> occurrence;
  std::optional<std::filesystem::path> project;  // raw bytes, need not be UTF-8
  std::optional<std::filesystem::path> control_socket;
  bool unlit = false;
  bool json_events = false;
  bool agent_access = false;
};

enum class Request { Run, Help, Version };

// Everything the scan learned: the launch options plus the facts only the
// dispatcher uses.
struct Parsed {
  LaunchOptions options;
  Request request = Request::Run;
  bool list = false;
  bool agent_stdio = false;
};

// Scans the arguments (program name already skipped) and runs the consistency
// checks. The error is the usage message, without the "Kestrin: " prefix.
std::expected<Parsed, std::string> parse(const std::vector<std::string>& args);

// The eleven-line usage text, without a final line feed.
std::string_view usage_text();

// "Kestrin 1.2.0 (<40 hex digits>)", without a line feed.
std::string version_line();

// The programs behind the command line that live outside it: the windowed
// viewer and the windowless agent session over standard input and output
// (their errors are the sentences to print). Absent ones are refused.
struct Runners {
  std::function<std::expected<void, std::string>(const LaunchOptions&)> window;
  std::function<std::expected<void, std::string>()> windowless;
};

// Reads the process arguments, does the one requested thing and returns the exit
// status: 0 success, 1 failure of the requested job, 2 usage error.
int run_cli(int argc, char** argv, const Runners& runners = {});

}  // namespace vornet::cli
