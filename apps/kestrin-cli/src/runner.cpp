#include "runner.hpp"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "artifacts.hpp"
#include "vornet-base/json.hpp"
#include "vornet-control/line_io.hpp"
#include "vornet-control/writer.hpp"

namespace kestrin_cli {

namespace vc = vornet::control;
using Clock = std::chrono::steady_clock;

namespace script {

Step with_defaults(mcp::Bridge& bridge, Step step) {
  static const std::pair<const char*, const char*> defaults[] = {{"session", "/result/session"},
                                                                 {"occurrence", "/result/view/occurrence"}};
  nlohmann::json required;
  if (const auto* row = vc::catalog::find(step.operation)) required = vc::reply::field(row->parameters(), "/required");
  std::vector<std::pair<const char*, const char*>> kept;
  for (const auto& d : defaults)
    if (required.is_array() && std::find(required.begin(), required.end(), d.first) != required.end() &&
        !step.arguments.contains(d.first))
      kept.push_back(d);
  if (kept.empty()) return step;
  auto state = bridge.call("get_state", nlohmann::json::object()).structured;
  for (const auto& [name, pointer] : kept) {
    auto v = vc::reply::field(state, pointer);
    if (!v.is_null()) step.arguments[name] = v;
  }
  return step;
}

std::expected<std::uint64_t, std::string> run(mcp::Bridge& bridge, const std::vector<Step>& steps, bool keep_going,
                                              const LineWriter& write) {
  std::uint64_t failed = 0;
  for (const auto& s : steps) {
    const auto start = Clock::now();
    Step step = with_defaults(bridge, s);
    auto result = bridge.call("run_operation", {{"operation", step.operation}, {"arguments", step.arguments}});
    const bool ok = !result.error;
    nlohmann::json line = {{"operation", s.operation}, {"ok", ok}};
    line[ok ? "result" : "error"] = result.structured;
    line["ms"] = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (!write(vornet::json::write_compact(line) + "\n")) return std::unexpected(vc::io::error_text(errno));
    if (!ok) {
      ++failed;
      if (!keep_going) break;
    }
  }
  return failed;
}

}  // namespace script

Outcome until_ready(Client& client, const Command& command, std::optional<std::uint64_t> revision) {
  const bool read_only = !command.mutates();
  const nlohmann::json form = vc::to_value(command);
  auto reply = client.send(command, revision);
  if (!reply) return reply;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (read_only && vc::reply::field(*reply, "/result/status") == "loading" && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto again = vc::read_command(form);
    if (!again) return std::unexpected(again.error());
    reply = client.send(std::move(*again), revision);
    if (!reply) return reply;
  }
  return reply;
}

namespace {

Outcome run_steps(std::shared_ptr<Client> client, const arguments::Run& r) {
  auto steps = script::parse_words(r.words);
  if (!steps) return std::unexpected(steps.error());
  if (r.script) {
    int fd = 0;
    if (r.script->string() != "-") {
      fd = ::open(r.script->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::unexpected("Cannot read script " + r.script->string() + ": " + vc::io::error_text(errno));
    }
    auto text = script::read_script(fd);
    if (!text) return std::unexpected(text.error());
    auto more = script::parse_script(*text);
    if (!more) return std::unexpected(more.error());
    steps->insert(steps->end(), more->begin(), more->end());
  }
  if (steps->empty()) return std::unexpected(std::string("run needs at least one operation"));
  mcp::Bridge bridge(std::move(client));
  auto failed = script::run(bridge, *steps, r.keep_going, [](const std::string& line) {
    return static_cast<bool>(vc::io::write_all(1, line));
  });
  if (!failed) return std::unexpected(failed.error());
  if (*failed == 0) return nlohmann::json(nullptr);
  return std::unexpected(std::to_string(*failed) + " of " + std::to_string(steps->size()) + " steps failed");
}

}  // namespace

Outcome run(arguments::Options o) {
  if (o.operations) return vc::catalog::listing();
  auto l = link(o);
  if (!l) return std::unexpected(l.error());
  auto client = Client::connect(std::move(*l), o.instance);
  if (!client) return std::unexpected(client.error());
  if (o.agent)
    (*client)->introduce(*o.agent);
  else if (!o.mcp)
    (*client)->introduce("kestrin-cli");
  if (o.mcp) {
    auto served = mcp::run(std::move(*client));
    if (!served) return std::unexpected(served.error());
    return nlohmann::json(nullptr);
  }
  if (o.run) return run_steps(std::move(*client), *o.run);
  Outcome outcome;
  if (o.wait)
    outcome = (*client)->wait(o.wait->first, o.wait->second, std::chrono::milliseconds(o.timeout_ms));
  else
    outcome = until_ready(**client, *o.command, o.revision);
  if (outcome && o.artifacts && outcome->is_object() && !outcome->contains("error") &&
      (vc::reply::field(*outcome, "/result/status") == "ready" || vc::reply::field(*outcome, "/result/png_base64").is_string())) {
    if (auto w = artifacts::write(o.artifacts->first, o.artifacts->second, *outcome); !w) return std::unexpected(w.error());
  }
  return outcome;
}

}  // namespace kestrin_cli
