#include "cli.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "build_info.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-base/version.hpp"
#include "launch.hpp"
#include "list.hpp"
#include "texts.hpp"

namespace vornet::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: kestrin [OPTIONS] [FILE]\n"
    "--model INDEX     Open this zero-based publishing model occurrence\n"
    "--sheet INDEX     Open this zero-based publishing sheet occurrence\n"
    "--unlit           Inspect source colors/textures without viewer lighting\n"
    "--json-events     Emit launch readiness/error JSON lines on stdout\n"
    "--list FILE       Print publishing occurrence JSON without opening a window\n"
    "--agent-access    Let AI agents use this run of Kestrin\n"
    "--control-socket PATH       Opt in to live local control (private parent)\n"
    "--version         Show build version and commit\n"
    "--help            Show this help\n"
    "Use -- before a file beginning with a dash. No file opens Home.";

bool valid_utf8(std::string_view s) { return vornet::is_valid_utf8(s); }

// An optional single leading plus sign, then one or more ASCII digits fitting 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A standard stream the caller left closed keeps its number taken: otherwise
// the first file, pipe or socket opened later gets it, and what is written to
// standard output or standard error lands there (log lines in the display
// server's connection, a closed standard error passed on to the PDF helper).
// The null device is opened the wrong way round for the stream, so reads of
// standard input and writes of the other two still fail as on a closed one.
void hold_closed_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held < 0 || held == fd) continue;
    ::dup2(held, fd);
    ::close(held);
  }
}

}  // namespace

std::string_view usage_text() { return kUsage; }

std::string version_line() {
  return std::string("Kestrin ") + std::string(vornet::kProgramVersion) + " (" + kSourceRevision + ")";
}

std::expected<Parsed, std::string> parse(const std::vector<std::string>& args) {
  Parsed p;
  LaunchOptions& o = p.options;
  bool rest_positional = false;
  auto take_project = [&](const std::string& arg) -> std::expected<void, std::string> {
    if (o.project) return std::unexpected(std::string("Only one project file is accepted"));
    o.project = std::filesystem::path(arg);
    return {};
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (rest_positional || !valid_utf8(arg)) {
      if (auto r = take_project(arg); !r) return std::unexpected(r.error());
      continue;
    }
    if (arg == "--") {
      rest_positional = true;
    } else if (arg == "-h" || arg == "--help") {
      p.request = Request::Help;
    } else if (arg == "-V" || arg == "--version") {
      p.request = Request::Version;
    } else if (arg == "--unlit") {
      o.unlit = true;
    } else if (arg == "--json-events") {
      o.json_events = true;
    } else if (arg == "--list") {
      p.list = true;
    } else if (arg == "--agent-access") {
      o.agent_access = true;
    } else if (arg == "--agent-stdio") {
      p.agent_stdio = true;
    } else if (arg == "--model" || arg == "--sheet") {
      if (o.occurrence) return std::unexpected(std::string("Choose only one --model or --sheet occurrence"));
      if (i + 1 >= args.size()) return std::unexpected(arg + " requires a publishing index");
      auto index = parse_index(args[++i]);
      if (!index) return std::unexpected(std::string("Publishing index must be a nonnegative integer"));
      o.occurrence = Occurrence{arg == "--model" ? OccurrenceKind::Model : OccurrenceKind::Sheet, *index};
    } else if (arg == "--control-socket") {
      if (i + 1 >= args.size()) return std::unexpected(std::string("--control-socket requires a path"));
      std::filesystem::path path(args[++i]);
      if (o.control_socket) return std::unexpected(std::string("Only one control socket is allowed"));
      o.control_socket = std::move(path);
    } else if (!arg.empty() && arg.front() == '-') {
      return std::unexpected("Unknown option " + arg);
    } else {
      if (auto r = take_project(arg); !r) return std::unexpected(r.error());
    }
  }

  if (p.request == Request::Run && !o.project && (o.occurrence || p.list || o.json_events)) {
    return std::unexpected(std::string("This option requires a project file"));
  }
  if (p.list) {
    if (o.occurrence || o.unlit) return std::unexpected(std::string("--list cannot select a view or lighting"));
    if (!p.agent_stdio && (o.control_socket || o.agent_access)) {
      return std::unexpected(std::string("--list cannot run a control endpoint"));
    }
  }
  if (p.agent_stdio && (o.control_socket || o.agent_access || p.list || o.project)) {
    return std::unexpected(std::string("--agent-stdio serves one parent and opens files only on request"));
  }
  return p;
}

int run_cli(int argc, char** argv, const Runners& runners) {
  hold_closed_standard_streams();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto parsed = parse(args);
  if (!parsed) {
    std::string text = "Kestrin: " + parsed.error() + "\n" + std::string(kUsage) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  const Parsed& p = *parsed;
  // The version line and the help are the whole answer of their run: one
  // that could not be written is a failed run.
  auto answer = [](const std::string& text, std::string_view what) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && written) return 0;
    const std::string failure = fmt::format("Kestrin: cannot write the {}: {}\n", what, std::strerror(errno));
    std::fwrite(failure.data(), 1, failure.size(), stderr);
    return 1;
  };
  switch (p.request) {
    case Request::Version: return answer(version_line() + "\n", "version line");
    case Request::Help: return answer(std::string(kUsage) + "\n", "help");
    case Request::Run:
      break;
  }
  if (p.list) return list(*p.options.project, p.options.json_events);
  // An occurrence the file does not hold is a mistake on the command line: it
  // is refused before any window opens, as the other usage errors are.
  if (p.options.occurrence && p.options.project) {
    if (auto refused = unavailable_occurrence(*p.options.project, *p.options.occurrence)) {
      std::string text = "Kestrin: " + *refused + "\n" + std::string(kUsage) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      return 2;
    }
  }
  if (p.agent_stdio) {
    auto ran = runners.windowless ? runners.windowless()
                                  : std::expected<void, std::string>(std::unexpect, "this build has no windowless session");
    if (ran) return 0;
    std::string text = "Kestrin: headless agent session failed: " + ran.error() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  std::string error = "this build cannot open the viewer window yet";
  if (runners.window) {
    auto ran = runners.window(p.options);
    if (ran) return 0;
    error = ran.error();
  }
  if (p.options.json_events) launch::emit_error(error);
  std::string text = "Kestrin: startup/display/graphics failure: " + error + "\n" + texts::kGraphicsHint + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

}  // namespace vornet::cli
