// A stand-in viewer for whole-program tests of kestrin-cli. It serves the
// real control endpoints (socket, discovery record or standard streams) and
// answers commands from a scripted state read from the JSON file named by
// KESTRIN_STANDIN_CONFIG:
//   instance, api           identity it answers with (api 2 tests refusals)
//   state                   result of `state`; `loading_polls` first answers "loading"
//   replies                 results of other read operations, by op
//   progress                statuses an operation passes through, one per poll
//   die_on                  op at which it exits without answering
//   die_after               {op: n}: it answers that op n times, then exits when asked again
//   stall_on                op it never answers: its reply slot is dropped
//                           unanswered, so the endpoint gives its own transport
//                           error at once rather than after its reply wait
//   reply_wait_ms           the endpoint's reply wait (default 30000)
// Every request line it receives is appended to KESTRIN_STANDIN_LOG.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vornet-base/base64.hpp"
#include "vornet-base/json.hpp"
#include "vornet-control/discovery.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/reply.hpp"
#include "vornet-control/writer.hpp"

namespace vc = vornet::control;
namespace ep = vornet::control::endpoint;

namespace {

std::atomic<bool> stopping{false};
void on_signal(int) { stopping = true; }

nlohmann::json load_config() {
  const char* path = std::getenv("KESTRIN_STANDIN_CONFIG");
  if (!path) return nlohmann::json::object();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = vornet::json::parse_sorted(ss.str());
  return v && v->is_object() ? *v : nlohmann::json::object();
}

struct Viewer {
  nlohmann::json config;
  std::string instance;
  std::uint32_t api = 1;
  std::uint64_t revision = 0;
  std::uint64_t next_operation = 1;
  std::map<std::uint64_t, std::size_t> polls;
  int loading_left = 0;
  std::map<std::string, int> asked;

  nlohmann::json ok(nlohmann::json result) const {
    return {{"api", api}, {"instance", instance}, {"revision", revision}, {"result", std::move(result)}};
  }
  nlohmann::json refuse(const std::string& text) const {
    auto r = vc::Reply::failure(instance, revision, vc::ErrorBody::make(vc::ErrorCode::Rejected, text)).to_value();
    r["api"] = api;
    return r;
  }

  static std::string png() {
    const unsigned char bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    return vornet::base64_encode(bytes);
  }

  nlohmann::json answer(const vc::Request& r) {
    const std::string op(r.command.tag());
    if (r.api != 1) return refuse("Unsupported control API " + std::to_string(r.api));
    if (api != 1) return refuse("this viewer speaks control API " + std::to_string(api));
    if (r.instance && *r.instance != instance) return refuse("Request names another instance");
    if (r.command.mutates() && !r.instance) return refuse("A change must name the viewer instance");
    if (r.revision && *r.revision != revision) return refuse("Stale revision");
    if (op == "capabilities") return ok({{"api", 1}, {"instance", instance}});
    if (op == "state") {
      nlohmann::json s = config.value("state", nlohmann::json{{"status", "ready"}, {"session", 7}, {"view", {{"occurrence", 3}}}});
      if (loading_left > 0) {
        --loading_left;
        s["status"] = "loading";
      }
      s["diagnostics"] = {{"frames", 1}};
      return ok(s);
    }
    if (op == "operation") {
      const auto* id = r.command.get<std::uint64_t>("operation");
      if (!id || *id >= next_operation) return refuse("No such operation");
      nlohmann::json progress = config.value("progress", nlohmann::json{"queued", "presented", "settled"});
      std::size_t& k = polls[*id];
      std::string status = progress.at(std::min(k, progress.size() - 1));
      ++k;
      return ok({{"operation", *id}, {"status", status}, {"generation", 1}, {"revision", revision},
                 {"elapsed_ms", 5}, {"detail", nullptr}, {"reason", nullptr}, {"presented_ms", nullptr},
                 {"settled_ms", nullptr}, {"timing_origin", "request"}});
    }
    if (op == "capture" || op == "cutout") return ok({{"png_base64", png()}, {"width", 2}});
    if (op == "still_status") {
      nlohmann::json res = {{"status", "ready"}, {"job", 1}};
      if (const auto* image = r.command.get<bool>("image"); image && *image) res["png_base64"] = png();
      return ok(res);
    }
    if (r.command.mutates()) {
      ++revision;
      return ok({{"operation", next_operation++}, {"status", "queued"}});
    }
    auto replies = config.value("replies", nlohmann::json::object());
    if (replies.contains(op)) return ok(replies[op]);
    return ok({{"op", op}});
  }

  // Answers every waiting item; false when the queue has closed.
  bool drain(vornet::Receiver<ep::Pending>& queue) {
    for (;;) {
      auto item = queue.try_recv();
      if (!item) return item.error() != vornet::ChannelError::Disconnected;
      std::string line;
      vc::write_compact(line, item->request);
      if (const char* log = std::getenv("KESTRIN_STANDIN_LOG")) std::ofstream(log, std::ios::app) << line << "\n";
      const std::string op(item->request.command.tag());
      if (config.value("die_on", std::string()) == op) std::_Exit(3);
      if (const auto after = config.value("die_after", nlohmann::json::object()); after.contains(op) &&
                                                                                     asked[op]++ >= after[op].get<int>())
        std::_Exit(3);
      if (config.value("stall_on", std::string()) == op) continue;  // the item and its reply slot go
      (void)item->reply.try_send(vornet::control::compact(answer(item->request)));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  Viewer v;
  v.config = load_config();
  v.instance = v.config.value("instance", std::to_string(::getpid()) + "-standin");
  v.api = v.config.value("api", 1u);
  v.loading_left = v.config.value("loading_polls", 0);
  ep::Timing timing;
  timing.reply_wait = std::chrono::milliseconds(v.config.value("reply_wait_ms", 30000));

  std::mutex m;
  std::condition_variable cv;
  bool woke = false;
  auto wake = std::make_shared<const std::function<void()>>([&] {
    std::lock_guard lock(m);
    woke = true;
    cv.notify_all();
  });
  const std::string mode = argc > 1 ? argv[1] : "";
  std::optional<ep::socket::Endpoint> socket;
  std::optional<ep::stdio::Pipes> pipes;
  std::optional<std::filesystem::path> folder;
  if (mode == "--agent-stdio") {
    auto p = ep::stdio::Pipes::serve(0, 1, wake, v.instance, timing);
    if (!p) return 1;
    pipes.emplace(std::move(*p));
  } else if (mode == "--control-socket" && argc > 2) {
    auto e = ep::socket::Endpoint::bind(argv[2], wake, v.instance, timing);
    if (!e) {
      std::fprintf(stderr, "standin: %s\n", e.error().c_str());
      return 1;
    }
    socket.emplace(std::move(*e));
  } else if (mode == "--agent-access") {
    namespace d = ep::discovery;
    auto f = d::folder();
    if (!f) return 1;
    std::optional<std::string> failed;
    if (auto r = d::prepare(*f); !r) failed = r.error();
    if (!failed)
      if (auto r = d::claim(*f); !r) failed = r.error();
    if (!failed) {
      auto e = ep::socket::Endpoint::bind(d::socket(*f), wake, v.instance, timing);
      if (!e) failed = e.error();
      else socket.emplace(std::move(*e));
    }
    if (!failed)
      if (auto r = d::publish(*f, {1, v.instance, static_cast<std::uint32_t>(::getpid()), d::socket(*f).string()}); !r) {
        socket.reset();
        failed = r.error();
      }
    if (failed) {
      std::fprintf(stderr, "standin: %s\n", failed->c_str());
      return 1;
    }
    folder = *f;
  } else {
    std::fprintf(stderr, "standin: --agent-stdio | --control-socket PATH | --agent-access\n");
    return 2;
  }
  auto& queue = socket ? socket->receiver() : pipes->receiver();
  while (!stopping) {
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return woke; });
      woke = false;
    }
    if (!v.drain(queue)) break;
  }
  socket.reset();
  if (folder) ep::discovery::withdraw(*folder, v.instance);
  return 0;
}
