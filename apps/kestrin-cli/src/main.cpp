// kestrin-cli: sends control operations to Kestrin, runs scripts of them and
// serves them to AI agents over MCP.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "runner.hpp"
#include "vornet-base/json.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-control/line_io.hpp"
#include "vornet-control/reply.hpp"

#ifndef KESTRIN_CLI_BUILD
#define KESTRIN_CLI_BUILD "unknown"
#endif

namespace {

void out(int fd, const std::string& text) { (void)vornet::control::io::write_all(fd, text + "\n"); }

// What the user asked for goes to standard output; when it cannot be written
// (a full disc, a closed pipe) the run has failed, whatever it printed.
int result(const std::string& text, int code) {
  if (auto w = vornet::control::io::write_all(1, text + "\n"); !w) {
    out(2, "kestrin-cli: Cannot write the result: " + vornet::control::io::error_text(w.error()));
    return 1;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words;
  for (int k = 1; k < argc; ++k) {
    std::string w(argv[k]);
    if (!vornet::is_valid_utf8(w)) {
      out(2, "Control arguments and paths must be UTF-8");
      return 2;
    }
    words.push_back(std::move(w));
  }
  if (words.size() == 1 && (words[0] == "-V" || words[0] == "--version")) {
    return result("kestrin-cli " + std::string(kestrin_cli::version) + " (" KESTRIN_CLI_BUILD "), control API 1", 0);
  }
  auto parsed = kestrin_cli::arguments::parse(words);
  if (auto* e = std::get_if<std::string>(&parsed)) {
    out(2, *e);
    return 2;
  }
  if (std::holds_alternative<kestrin_cli::arguments::HelpRequested>(parsed)) {
    return result(kestrin_cli::arguments::help::help_for(words), 0);
  }
  auto reply = kestrin_cli::run(std::move(std::get<kestrin_cli::arguments::Options>(parsed)));
  if (!reply) {
    out(2, "kestrin-cli: " + reply.error());
    return 1;
  }
  if (reply->is_null()) return 0;
  const bool failed = reply->is_object() && reply->contains("error");
  const int code = result(vornet::json::write_compact(*reply), failed ? 1 : 0);
  // A reply that reports a failure is printed whole, and its reason goes to
  // standard error too, where a script or a person looks for why.
  if (failed)
    if (const auto& detail = vornet::control::reply::field(*reply, "/error/detail"); detail.is_string())
      out(2, "kestrin-cli: " + detail.get<std::string>());
  return code;
}
