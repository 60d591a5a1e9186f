// The MCP wire protocol on the standard streams: newline-delimited JSON-RPC
// 2.0, the initialize handshake with revision negotiation, a thread per
// incoming request (a bounded number at once), and a keep-alive task that
// checks the viewer every 15 s.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "mcp.hpp"
#include "workers.hpp"
#include "vornet-base/json.hpp"
#include "vornet-control/line_io.hpp"

namespace kestrin_cli::mcp {

namespace {

constexpr std::size_t max_message = 64 * 1024 * 1024;
// Calls beyond this many wait unread until one in flight finishes: they all
// queue for the one viewer anyway.
constexpr std::size_t max_concurrent_requests = 16;

struct Rpc {
  int out;
  std::mutex write_mutex;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  std::optional<std::string> agent;  // the peer's client title or name
  Bridge bridge;

  Rpc(int o, std::shared_ptr<Client> c) : out(o), bridge(std::move(c)) {}

  void write(const nlohmann::json& message) {
    std::lock_guard lock(write_mutex);
    (void)vornet::control::io::write_all(out, vornet::json::write_compact(message) + "\n");
  }
  void answer(const nlohmann::json& id, nlohmann::json result) {
    write({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }
  void refuse(const nlohmann::json& id, int code, std::string message) {
    write({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}});
  }
};

nlohmann::json server_info() {
  return {{"protocolVersion", protocol_versions().back()},
          {"capabilities", {{"tools", nlohmann::json::object()}, {"prompts", nlohmann::json::object()}, {"resources", nlohmann::json::object()}}},
          {"serverInfo", {{"name", "kestrin"}, {"version", std::string(version)}}},
          {"instructions", instructions()}};
}

nlohmann::json resource_list() {
  return {{"resources",
           {{{"uri", "kestrin://state"}, {"name", "state"}, {"description", "Current Kestrin state, as get_state returns it"}, {"mimeType", "application/json"}},
            {{"uri", "kestrin://operations"}, {"name", "operations"}, {"description", "Every operation with its summary and requirements"}, {"mimeType", "application/json"}}}}};
}

nlohmann::json template_list() {
  return {{"resourceTemplates",
           {{{"uriTemplate", "kestrin://operation/{id}"}, {"name", "operation"}, {"description", "One operation's argument schema"}, {"mimeType", "application/json"}}}}};
}

void handle(Rpc& rpc, const nlohmann::json& message) {
  const nlohmann::json id = message["id"];
  const std::string method = message["method"].get<std::string>();
  const nlohmann::json params = message.contains("params") && message["params"].is_object() ? message["params"] : nlohmann::json::object();
  if (method == "ping") return rpc.answer(id, nlohmann::json::object());
  if (method == "tools/list") return rpc.answer(id, {{"tools", tools::definitions()}});
  if (method == "tools/call") {
    if (rpc.agent) rpc.bridge.client().introduce(*rpc.agent);
    const auto name = params.value("name", std::string());
    bool listed = false;
    for (const auto& t : tools::definitions()) listed = listed || t["name"] == name;
    if (!listed) return rpc.refuse(id, -32602, "Unknown Kestrin tool");
    nlohmann::json args = params.contains("arguments") && params["arguments"].is_object() ? params["arguments"] : nlohmann::json::object();
    // A call that carries a progress token hears how its long work goes, as
    // notifications whose progress only grows.
    Progress progress;
    if (const auto& token = vornet::control::reply::field(params, "/_meta/progressToken");
        token.is_string() || token.is_number_integer()) {
      auto last = std::make_shared<std::optional<double>>();
      progress = [&rpc, token, last](double at, std::optional<double> total, const std::string& message) {
        if (*last && at <= **last) return;
        *last = at;
        nlohmann::json p = {{"progressToken", token}, {"progress", at}, {"message", message}};
        if (total) p["total"] = *total;
        rpc.write({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(p)}});
      };
    }
    return rpc.answer(id, rpc.bridge.call(name, std::move(args), std::move(progress)).to_json());
  }
  if (method == "prompts/list") return rpc.answer(id, {{"prompts", tools::prompts()}});
  if (method == "prompts/get") {
    auto text = tools::prompt(params.value("name", std::string()), params.contains("arguments") ? params["arguments"] : nlohmann::json());
    if (!text) return rpc.refuse(id, -32602, "Unknown prompt or missing argument");
    return rpc.answer(id, {{"messages", {{{"role", "user"}, {"content", {{"type", "text"}, {"text", *text}}}}}}});
  }
  if (method == "resources/list") return rpc.answer(id, resource_list());
  if (method == "resources/templates/list") return rpc.answer(id, template_list());
  if (method == "resources/read") {
    const auto uri = params.value("uri", std::string());
    auto value = rpc.bridge.resource(uri);
    if (!value) return rpc.refuse(id, -32002, "No Kestrin resource " + uri);
    return rpc.answer(id, {{"contents", {{{"uri", uri}, {"mimeType", "application/json"}, {"text", vornet::json::write_compact(*value)}}}}});
  }
  if (method == "completion/complete")
    return rpc.answer(id, {{"completion", {{"values", nlohmann::json::array()}, {"hasMore", false}}}});
  rpc.refuse(id, -32601, method);
}

// A line the reader refuses. A request whose id can still be read is
// answered under that id, so its caller does not wait for ever: a tool call
// as the tool's error result, anything else as a parse error. Without an id
// the parse error goes out with a null id, as JSON-RPC has it.
void unreadable(Rpc& rpc, std::string_view line, const vornet::json::Error& error) {
  std::string why = error.text();
  if (why.find("recursion limit exceeded") != std::string::npos)
    why = "the message nests deeper than the 127 levels Kestrin reads (" + why + ")";
  auto envelope = recover_envelope(line);
  if (!envelope) {
    rpc.write({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error: " + why}}}});
    return;
  }
  if (envelope->method == "tools/call" && envelope->tool) {
    bool listed = false;
    for (const auto& t : tools::definitions()) listed = listed || t["name"] == *envelope->tool;
    if (listed) return rpc.answer(envelope->id, failure(ErrorCode::InvalidArguments, "arguments could not be read: " + why).to_json());
  }
  rpc.refuse(envelope->id, -32700, "Parse error: " + why);
}

bool is_request(const nlohmann::json& m) {
  return m.is_object() && m.contains("id") && m.contains("method") && m["method"].is_string();
}

}  // namespace

const std::vector<std::string>& protocol_versions() {
  // Only published revisions: answering one the peer cannot know would make
  // it drop the connection.
  static const std::vector<std::string> v = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
  return v;
}

std::string negotiate(const nlohmann::json& requested) {
  const auto& v = protocol_versions();
  if (requested.is_string())
    for (const auto& known : v)
      if (known == requested) return known;
  return v.back();
}

std::string instructions() {
  return "Kestrin is a read-only viewer for architectural projects. Each result names its backend. connected: the Kestrin app the user has open; changes are visible to them and their own actions may supersede yours. headless: a private session without a window, where captures and other frame operations are unavailable.\n"
         "Workflow: read get_state, act, then verify from the returned state. Tools that change the view wait until it settles (timeout_ms, default 30000) and report a wait result; do not poll. capture defaults to the operation of your last change.\n"
         "export_sheets writes PDF or PNG sheets to a new file at the absolute path you choose; Kestrin never overwrites files. Other results return inline, and data is yours to format and save.\n"
         "Look at drawings with cutout (any source-pixel rectangle, sized so you see it unscaled) and decide yourself; measure places points in source pixels, and cutout with measurements true shows them for checking.\n"
         "get_view returns a viewpoint you can keep and pass to set_view in a later session of the same file; set_view refuses another or changed file and shows the viewpoint's entry first.\n"
         "Entries are addressed by kind and zero-based index (list_entries); session and occurrence come from get_state and go stale when another file opens. Pass revision only to refuse acting on changed state.\n"
         "Units: model sources are Z-up metres; model cameras use radians and model-radius units; sheet views use source pixels; measurements report metres and degrees.\n"
         "open_file accepts any absolute path to a local project file; sources stay read-only. Nothing here opens network connections, edits sources or changes history.\n"
         "list_operations names every other operation (environment, sunlight, render options, drawing overlays, sheet links, labels, rows, appearance, diagnostics); run_operation runs one with arguments matching its schema.\n"
         "After an error or disconnect, read get_state before retrying a change: outcomes reported as unknown must not be replayed.";
}

std::expected<void, std::string> run(std::shared_ptr<Client> client, int in, int out) {
  auto rpc = std::make_shared<Rpc>(out, client);
  vornet::control::io::LineReader reader(in, 65536);
  auto next = [&]() -> std::optional<nlohmann::json> {
    for (;;) {
      auto line = reader.read_line(max_message);
      if (!line || line->empty()) return std::nullopt;
      if (line->find_first_not_of(" \t\r\n") == std::string::npos) continue;
      auto v = vornet::json::parse_sorted(*line);
      if (!v && line->find("\\u") != std::string::npos)
        if (auto mended = without_lone_surrogates(*line); mended != *line) v = vornet::json::parse_sorted(mended);
      if (!v) {
        unreadable(*rpc, *line, v.error());
        continue;
      }
      return std::move(*v);
    }
  };
  // Initialization: the first message must be the initialize request.
  auto first = next();
  if (!first) return std::unexpected(std::string("connection closed: initialize request"));
  if (!is_request(*first) || (*first)["method"] != "initialize")
    return std::unexpected("expected an initialize request, received: " + vornet::json::write_compact(*first));
  const auto params = (*first).value("params", nlohmann::json::object());
  if (auto info = vornet::control::reply::field(params, "/clientInfo"); info.is_object()) {
    if (info.contains("title") && info["title"].is_string())
      rpc->agent = info["title"].get<std::string>();
    else if (info.contains("name") && info["name"].is_string())
      rpc->agent = info["name"].get<std::string>();
  }
  auto info = server_info();
  info["protocolVersion"] = negotiate(vornet::control::reply::field(params, "/protocolVersion"));
  rpc->answer((*first)["id"], info);

  std::thread keep_alive([rpc, client] {
    std::unique_lock lock(rpc->mutex);
    while (!rpc->changed.wait_for(lock, std::chrono::seconds(15), [&] { return rpc->ended; })) {
      lock.unlock();
      try {
        client->ping();
      } catch (...) {
      }
      lock.lock();
    }
  });
  // Each request runs on a thread of its own, a bounded number at a time;
  // all of them are joined before the server returns, so nothing of the
  // session outlives this call.
  Workers workers(max_concurrent_requests);
  while (auto message = next()) {
    if (!is_request(*message)) continue;  // notifications and responses need no answer
    workers.start([rpc, m = std::move(*message)] {
      try {
        handle(*rpc, m);
      } catch (const std::exception& e) {
        rpc->refuse(m["id"], -32603, e.what());
      }
    });
  }
  // The peer is gone: let the requests in flight finish, then stop.
  workers.join_all();
  {
    std::lock_guard lock(rpc->mutex);
    rpc->ended = true;
    rpc->changed.notify_all();
  }
  keep_alive.join();
  return {};
}

}  // namespace kestrin_cli::mcp
