#include "arguments.hpp"

#include <algorithm>

namespace kestrin_cli::arguments {

namespace {

bool remove_switch(std::vector<std::string>& words, std::string_view name) {
  auto it = std::remove(words.begin(), words.end(), name);
  bool found = it != words.end();
  words.erase(it, words.end());
  return found;
}

std::string with_hint(std::string text) {
  if (text.find("--help") == std::string::npos) text += "\nRun `kestrin-cli --help` for usage.";
  return text;
}

Parsed parse_inner(std::vector<std::string> words) {
  if (std::any_of(words.begin(), words.end(), [](const auto& w) { return w == "-h" || w == "--help"; }))
    return HelpRequested{};
  Options o;
  if (words.size() == 1 && words[0] == "operations") {
    o.operations = true;
    o.backend = Backend::Explicit;
    return o;
  }
  const bool headless = remove_switch(words, "--headless");
  const bool launch = remove_switch(words, "--launch");
  const bool connect = remove_switch(words, "--connect");
  auto viewer = take(words, "--viewer");
  if (!viewer) return viewer.error();
  auto socket = take(words, "--socket");
  if (!socket) return socket.error();
  int named = (headless ? 1 : 0) + (launch || connect ? 1 : 0) + (*socket ? 1 : 0);
  if (named > 1) return std::string("Choose one of --socket, --connect or --headless");
  const std::string viewer_text = "--viewer names the Kestrin that --headless or --launch starts";
  if (launch) {
    o.backend = Backend::Launch;
  } else if (connect) {
    o.backend = Backend::Connect;
    if (*viewer) return viewer_text;
  } else if (named == 0) {
    o.backend = Backend::Unset;
  } else {
    o.backend = Backend::Explicit;
    if (*viewer && !headless) return viewer_text;
  }
  o.headless = headless;
  if (*viewer) o.viewer = std::filesystem::path(**viewer);
  if (*socket) o.socket = std::filesystem::path(**socket);
  auto agent = take(words, "--agent");
  if (!agent) return agent.error();
  o.agent = *agent;
  auto instance = take(words, "--instance");
  if (!instance) return instance.error();
  o.instance = *instance;
  auto revision = take(words, "--revision");
  if (!revision) return revision.error();
  if (*revision) {
    auto n = parse_unsigned(**revision);
    if (!n) return std::string("Invalid revision");
    o.revision = *n;
  }
  if (words.empty()) return std::string("Missing command");
  std::string word = words.front();
  words.erase(words.begin());
  if (word == "run") {
    Run run;
    auto script = take(words, "--script");
    if (!script) return script.error();
    if (*script) run.script = std::filesystem::path(**script);
    run.keep_going = remove_switch(words, "--keep-going");
    run.words = std::move(words);
    words.clear();
    o.run = std::move(run);
  } else if (word == "mcp") {
    o.mcp = true;
  }
  if (o.backend == Backend::Unset && word != "mcp")
    return std::string("--socket, --connect or --headless is required; only mcp chooses by itself");
  if (headless && word != "mcp" && word != "run")
    return std::string("--headless serves mcp and run: a single CLI command would end with its session");
  if (word != "run") {
    auto parsed = commands::parse_command(word, words);
    if (!parsed) return parsed.error();
    o.command = std::move(parsed->command);
    o.wait = parsed->wait;
    o.timeout_ms = parsed->timeout_ms;
    o.artifacts = std::move(parsed->artifacts);
  }
  return o;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> take(std::vector<std::string>& words, std::string_view name) {
  auto it = std::find(words.begin(), words.end(), name);
  if (it == words.end()) return std::optional<std::string>{};
  if (it + 1 == words.end()) return std::unexpected(std::string(name) + " needs a value");
  std::string value = *(it + 1);
  words.erase(it, it + 2);
  return std::optional<std::string>(std::move(value));
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Parsed parse(std::vector<std::string> words) {
  auto r = parse_inner(std::move(words));
  if (auto* e = std::get_if<std::string>(&r)) *e = with_hint(std::move(*e));
  return r;
}

}  // namespace kestrin_cli::arguments
