#include "script.hpp"

#include <cerrno>

#include <unistd.h>

#include "arguments.hpp"
#include "vornet-base/json.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-control/line_io.hpp"

namespace kestrin_cli::script {

std::expected<std::vector<Step>, std::string> parse_words(const std::vector<std::string>& words) {
  std::vector<Step> steps;
  for (const auto& w : words) {
    auto eq = w.find('=');
    if (eq == std::string::npos) {
      steps.push_back({w, nlohmann::json::object()});
      continue;
    }
    if (steps.empty()) return std::unexpected(w + " comes before any operation");
    steps.back().arguments[w.substr(0, eq)] = arguments::commands::json_or_text(w.substr(eq + 1));
  }
  return steps;
}

std::expected<std::string, std::string> read_script(int fd) {
  std::string text;
  char buf[65536];
  int err = 0;
  while (text.size() <= max_script) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (fd != 0) ::close(fd);
  if (err) return std::unexpected("Cannot read the script: " + vornet::control::io::error_text(err));
  if (text.size() > max_script) {
    // Only the first 16 MiB and one byte are looked at.
    text.resize(max_script + 1);
  }
  if (!vornet::is_valid_utf8(text)) {
    // A character cut by the read bound is not an encoding fault.
    std::string_view head(text);
    bool cut_only = false;
    if (text.size() > max_script)
      for (std::size_t back = 1; back <= 3 && !cut_only; ++back)
        cut_only = vornet::is_valid_utf8(head.substr(0, head.size() - back));
    if (!cut_only) return std::unexpected(std::string("Cannot read the script: stream did not contain valid UTF-8"));
  }
  if (text.size() > max_script) return std::unexpected(std::string("Script exceeds 16 MiB"));
  return text;
}

std::expected<std::vector<Step>, std::string> parse_script(std::string_view text) {
  std::vector<Step> steps;
  std::size_t number = 0;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    ++number;
    auto first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos || line[first] == '#') continue;
    const std::string at = "Script line " + std::to_string(number) + ": ";
    auto v = vornet::json::parse_sorted(line);
    if (!v) return std::unexpected(at + v.error().text());
    if (!v->is_object()) return std::unexpected(at + "invalid type: " + vornet::json::describe_found(*v) + ", expected a map");
    auto op = v->find("operation");
    if (op == v->end() || !op->is_string()) return std::unexpected(at + "name the operation");
    Step step{op->get<std::string>(), nlohmann::json::object()};
    v->erase("operation");
    if (auto args = v->find("arguments"); args != v->end()) {
      if (!args->is_object()) return std::unexpected(at + "arguments must be an object");
      step.arguments = *args;
      v->erase("arguments");
    }
    if (!v->empty()) return std::unexpected(at + "unknown field " + v->begin().key());
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace kestrin_cli::script
