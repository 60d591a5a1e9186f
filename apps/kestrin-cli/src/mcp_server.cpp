// The MCP wire protocol on the standard streams: newline-delimited JSON-RPC
// 2.0, the initialize handshake with revision negotiation, a thread per
// incoming request (a bounded number at once), and a keep-alive task that
// checks the viewer every 15 s. Replies carry the id as the agent wrote it,
// and every message that is no request JSON-RPC can answer is answered with
// the error it deserves.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "mcp.hpp"
#include "mcp_stdio.hpp"
#include "workers.hpp"
#include "vornet-base/json.hpp"
#include "vornet-control/line_io.hpp"

namespace kestrin_cli::mcp {

namespace {

constexpr std::size_t max_message = 64 * 1024 * 1024;
constexpr std::string_view max_message_text = "64 MiB (67108864 bytes)";
// Calls beyond this many wait unread until one in flight finishes: they all
// queue for the one viewer anyway.
constexpr std::size_t max_concurrent_requests = 16;

constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;

std::string quoted(std::string_view text) { return vornet::json::write_compact(nlohmann::json(std::string(text))); }

// One reply; `id` is the id's JSON text as the agent wrote it.
std::string reply_text(std::string_view id, std::string_view result) {
  std::string out;
  out.reserve(result.size() + id.size() + 40);
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

std::string error_text(std::string_view id, int code, std::string_view message) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":)" + quoted(message) + "}}";
}

// What never changes is written once.
const std::string& tools_text() {
  static const std::string text = vornet::json::write_compact(nlohmann::json{{"tools", tools::definitions()}});
  return text;
}

const std::string& prompts_text() {
  static const std::string text = vornet::json::write_compact(nlohmann::json{{"prompts", tools::prompts()}});
  return text;
}

const std::string& resources_text() {
  static const std::string text = vornet::json::write_compact(nlohmann::json{
      {"resources",
       {{{"uri", "kestrin://state"}, {"name", "state"}, {"description", "Current Kestrin state, as get_state returns it"}, {"mimeType", "application/json"}},
        {{"uri", "kestrin://operations"}, {"name", "operations"}, {"description", "Every operation with its summary and requirements"}, {"mimeType", "application/json"}}}}});
  return text;
}

const std::string& templates_text() {
  static const std::string text = vornet::json::write_compact(nlohmann::json{
      {"resourceTemplates",
       {{{"uriTemplate", "kestrin://operation/{id}"}, {"name", "operation"}, {"description", "One operation's argument schema"}, {"mimeType", "application/json"}}}}});
  return text;
}

struct Rpc {
  int out;
  Intake& intake;
  std::mutex write_mutex;
  bool gone = false;  // under write_mutex
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  std::optional<std::string> agent;  // the peer's client title or name
  std::string revision;              // the protocol revision negotiated
  Bridge bridge;

  Rpc(int o, Intake& i, std::shared_ptr<Client> c) : out(o), intake(i), bridge(std::move(c)) {}

  // A message that cannot be written means nobody reads us any more: the
  // session is over, and the work in flight for it is let go.
  void write(std::string text) {
    std::lock_guard lock(write_mutex);
    if (gone) return;
    text += '\n';
    if (vornet::control::io::write_all(out, text)) return;
    gone = true;
    intake.leave();
    bridge.client().abandon();
  }
};

// A string member of the params, or the text of an invalid-params reply.
std::expected<std::optional<std::string>, std::string> text_param(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("Invalid params: ") + key + " must be a string");
  return it->get<std::string>();
}

std::string handle(Rpc& rpc, const nlohmann::json& message, const std::string& id) {
  const std::string& method = message["method"].get_ref<const std::string&>();
  const auto p = message.find("params");
  if (p != message.end() && !p->is_object()) return error_text(id, invalid_params, "Invalid params: params must be an object");
  static const nlohmann::json no_params = nlohmann::json::object();
  const nlohmann::json& params = p != message.end() ? *p : no_params;
  if (method == "ping") return reply_text(id, "{}");
  if (method == "tools/list") return reply_text(id, tools_text());
  if (method == "tools/call") {
    if (rpc.agent) rpc.bridge.client().introduce(*rpc.agent);
    auto name = text_param(params, "name");
    if (!name) return error_text(id, invalid_params, name.error());
    if (!*name) return error_text(id, invalid_params, "Invalid params: name must be a string");
    if (!tools::listed(**name)) return error_text(id, invalid_params, "Unknown Kestrin tool");
    const auto given = params.find("arguments");
    if (given != params.end() && !given->is_object() && !given->is_null())
      return error_text(id, invalid_params, "Invalid params: arguments must be an object");
    nlohmann::json args = given != params.end() && given->is_object() ? *given : nlohmann::json::object();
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
        rpc.write(vornet::json::write_compact(
            nlohmann::json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(p)}}));
      };
    }
    return reply_text(id, rpc.bridge.call(**name, std::move(args), std::move(progress)).to_text());
  }
  if (method == "prompts/list") return reply_text(id, prompts_text());
  if (method == "prompts/get") {
    auto name = text_param(params, "name");
    if (!name) return error_text(id, invalid_params, name.error());
    // Arguments of the wrong kind leave a prompt that takes one without it.
    const auto a = params.find("arguments");
    auto text = *name ? tools::prompt(**name, a != params.end() ? *a : nlohmann::json()) : std::nullopt;
    if (!text) return error_text(id, invalid_params, "Unknown prompt or missing argument");
    return reply_text(id, vornet::json::write_compact(
                              nlohmann::json{{"messages", {{{"role", "user"}, {"content", {{"type", "text"}, {"text", *text}}}}}}}));
  }
  if (method == "resources/list") return reply_text(id, resources_text());
  if (method == "resources/templates/list") return reply_text(id, templates_text());
  if (method == "resources/read") {
    auto uri = text_param(params, "uri");
    if (!uri) return error_text(id, invalid_params, uri.error());
    const std::string requested = uri->value_or(std::string());
    auto value = rpc.bridge.resource(requested);
    if (!value) return error_text(id, -32002, "No Kestrin resource " + requested);
    return reply_text(id, vornet::json::write_compact(nlohmann::json{
                              {"contents", {{{"uri", requested}, {"mimeType", "application/json"}, {"text", vornet::json::write_compact(*value)}}}}}));
  }
  if (method == "completion/complete") return reply_text(id, R"({"completion":{"hasMore":false,"values":[]}})");
  return error_text(id, method_not_found, method);
}

// One message read whole, with the ids as the agent wrote them: its own
// when it is an object, each element's when it is an array.
struct Message {
  nlohmann::json value;
  std::optional<std::string> id;
  std::vector<std::optional<std::string>> ids;
};

Message message_of(nlohmann::json value, std::string_view text) {
  Message m{std::move(value), std::nullopt, {}};
  auto id_of = [](std::string_view t) -> std::optional<std::string> {
    if (auto raw = id_text(t)) return std::string(*raw);
    return std::nullopt;
  };
  if (m.value.is_object()) m.id = id_of(text);
  if (m.value.is_array())
    for (auto element : element_texts(text)) m.ids.push_back(id_of(element));
  return m;
}

// Whether nobody answers a message: a notification, or a response (we ask
// the agent nothing).
bool unanswered(const nlohmann::json& m) {
  if (!m.is_object()) return false;
  const auto method = m.find("method");
  if (method == m.end()) return m.contains("result") || m.contains("error");
  return method->is_string() && !m.contains("id");
}

// The answer one message of the session deserves, or nothing when it is
// unanswered.
std::optional<std::string> answer(Rpc& rpc, const nlohmann::json& m, const std::optional<std::string>& raw_id) {
  if (!m.is_object()) return error_text("null", invalid_request, "Invalid Request: a message must be a JSON object");
  if (unanswered(m)) return std::nullopt;
  const auto id = m.find("id");
  const bool usable = id != m.end() && (id->is_string() || id->is_number()) && raw_id;
  const std::string reply_id = usable ? *raw_id : "null";
  const auto method = m.find("method");
  if (method == m.end()) return error_text(reply_id, invalid_request, "Invalid Request: a request needs a method");
  if (!method->is_string()) return error_text(reply_id, invalid_request, "Invalid Request: method must be a string");
  if (!usable) return error_text("null", invalid_request, "Invalid Request: id must be a string or a number");
  try {
    return handle(rpc, m, reply_id);
  } catch (const std::exception& e) {
    return error_text(reply_id, internal_error, std::string("Internal error: ") + e.what());
  }
}

// A batch: in the revision that has them, one array of the answers its
// requests deserve (none when it holds only notifications); otherwise one
// refusal.
std::optional<std::string> answer_batch(Rpc& rpc, const Message& batch) {
  if (batch.value.empty()) return error_text("null", invalid_request, "Invalid Request: an empty batch");
  if (!takes_batches(rpc.revision))
    return error_text("null", invalid_request, "Invalid Request: batches are not part of MCP revision " + rpc.revision);
  std::string out;
  for (std::size_t k = 0; k < batch.value.size(); ++k) {
    auto one = answer(rpc, batch.value[k], k < batch.ids.size() ? batch.ids[k] : std::nullopt);
    if (!one) continue;
    out += out.empty() ? "[" : ",";
    out += *one;
  }
  if (out.empty()) return std::nullopt;
  return out + "]";
}

// A line the reader refuses. A request whose id can still be read is
// answered under that id, so its caller does not wait for ever: a tool call
// as the tool's error result, anything else as a parse error. Without an id
// the parse error goes out with a null id, as JSON-RPC has it.
void unreadable(Rpc& rpc, std::string_view line, const std::string& why) {
  auto envelope = recover_envelope(line);
  if (!envelope) return rpc.write(error_text("null", parse_error, "Parse error: " + why));
  if (envelope->method == "tools/call" && envelope->tool && tools::listed(*envelope->tool))
    return rpc.write(reply_text(envelope->id, failure(ErrorCode::InvalidArguments, "arguments could not be read: " + why).to_text()));
  rpc.write(error_text(envelope->id, parse_error, "Parse error: " + why));
}

// Reads one message line. An id the reader cannot hold (a number beyond
// every double) is read as a placeholder: it is answered as written.
std::expected<nlohmann::json, vornet::json::Error> read_message(std::string_view line) {
  auto v = vornet::json::parse_sorted(line);
  if (!v && line.find("\\u") != std::string_view::npos)
    if (auto mended = without_lone_surrogates(line); mended != line) v = vornet::json::parse_sorted(mended);
  if (v) return v;
  if (auto raw = id_text(line); raw && !raw->empty() && raw->front() != '"' && usable_id(*raw)) {
    const auto at = static_cast<std::size_t>(raw->data() - line.data());
    std::string held = std::string(line.substr(0, at)) + "0" + std::string(line.substr(at + raw->size()));
    if (auto again = vornet::json::parse_sorted(held)) return again;
  }
  return v;
}

}  // namespace

bool takes_batches(std::string_view revision) { return revision == "2025-03-26" || revision == "2024-11-05"; }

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
  Intake intake(in, out);
  auto rpc = std::make_shared<Rpc>(out, intake, client);
  // The next message, with every unreadable line before it answered; nothing
  // once the input ends or the agent is gone.
  auto next = [&]() -> std::optional<Message> {
    for (;;) {
      auto line = intake.read(max_message + 1);
      if (!line) return std::nullopt;
      if (line->size() > max_message && line->back() != '\n') {
        // Past the limit: answered under the id it began with, if that can
        // be read, and skipped to its line feed, so that its rest is not
        // taken for a message of its own.
        auto envelope = recover_envelope(*line);
        line->clear();
        line->shrink_to_fit();
        for (;;) {
          auto rest = intake.read(65536);
          if (!rest || rest->back() == '\n') break;
        }
        rpc->write(error_text(envelope ? envelope->id : "null", parse_error,
                              "Parse error: the message is longer than the " + std::string(max_message_text) +
                                  " limit of one message; it was skipped to its line feed"));
        continue;
      }
      if (line->find_first_not_of(" \t\r\n") == std::string::npos) continue;
      auto v = read_message(*line);
      if (!v) {
        std::string why = v.error().text();
        if (why.find("recursion limit exceeded") != std::string::npos)
          why = "the message nests deeper than the 127 levels Kestrin reads (" + why + ")";
        unreadable(*rpc, *line, why);
        continue;
      }
      return message_of(std::move(*v), *line);
    }
  };
  // Initialization: the first message must be the initialize request.
  auto first = next();
  if (!first) return std::unexpected(std::string("connection closed: initialize request"));
  const auto& hello = first->value;
  if (!hello.is_object() || !hello.contains("method") || hello["method"] != "initialize" || !first->id ||
      !usable_id(*first->id))
    return std::unexpected("expected an initialize request, received: " + vornet::json::write_compact(hello));
  const auto params = hello.value("params", nlohmann::json::object());
  if (auto info = vornet::control::reply::field(params, "/clientInfo"); info.is_object()) {
    if (info.contains("title") && info["title"].is_string())
      rpc->agent = info["title"].get<std::string>();
    else if (info.contains("name") && info["name"].is_string())
      rpc->agent = info["name"].get<std::string>();
  }
  rpc->revision = negotiate(vornet::control::reply::field(params, "/protocolVersion"));
  const nlohmann::json info = {
      {"protocolVersion", rpc->revision},
      {"capabilities", {{"tools", nlohmann::json::object()}, {"prompts", nlohmann::json::object()}, {"resources", nlohmann::json::object()}}},
      {"serverInfo", {{"name", "kestrin"}, {"version", std::string(version)}}},
      {"instructions", instructions()}};
  rpc->write(reply_text(*first->id, vornet::json::write_compact(info)));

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
  // Each message runs on a thread of its own, a bounded number at a time;
  // all of them are joined before the server returns, so nothing of the
  // session outlives this call.
  Workers workers(max_concurrent_requests);
  while (auto message = next()) {
    const auto& v = message->value;
    if (unanswered(v)) continue;
    workers.start([rpc, m = std::move(*message)] {
      auto reply = m.value.is_array() ? answer_batch(*rpc, m) : answer(*rpc, m.value, m.id);
      if (reply) rpc->write(std::move(*reply));
    });
  }
  // The peer is gone: let the requests in flight finish (their waits end at
  // once when nobody reads), then stop.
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
