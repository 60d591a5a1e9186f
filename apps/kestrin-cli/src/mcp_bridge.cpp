// One MCP tool call: options, operation, arguments, the command, the send,
// the settle wait for a change, loading repeats, and the shaped result.
#include <thread>

#include "artifacts.hpp"
#include "mcp.hpp"
#include "vornet-control/endpoint.hpp"

namespace kestrin_cli::mcp {

namespace vc = vornet::control;
using Clock = std::chrono::steady_clock;

namespace {

bool has_error(const nlohmann::json& v) { return v.is_object() && v.contains("error"); }

// The exchange itself failed (the error value `send` builds), not the viewer.
bool lost(const nlohmann::json& v) {
  return vc::reply::field(v, "/error/code") == std::string(vc::text(ErrorCode::TransportUnknownOutcome));
}

// A request the viewer had begun (it answered "loading", or started a still)
// whose follow-up could not be asked: the request did reach the viewer, so
// its outcome is unknown, not "nothing sent", whatever the follow-up's own
// failure says of itself.
nlohmann::json begun_then_lost(nlohmann::json failed) {
  std::string why = vc::reply::field(failed, "/error/detail").is_string()
                        ? vc::reply::field(failed, "/error/detail").get<std::string>()
                        : std::string();
  if (const auto cut = why.find("; nothing was sent"); cut != std::string::npos) why.erase(cut);
  return vc::reply::error(ErrorCode::TransportUnknownOutcome,
                          "The viewer had begun this request when following it up failed (" + why +
                              "); its outcome is unknown: inspect what it makes (an export's file, a still) before "
                              "repeating it, in a new session");
}

// Values built in memory keep small non-negative integers as signed numbers.
std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::expected<Options, std::string> Options::take(nlohmann::json& arguments) {
  Options o;
  if (!arguments.is_object()) return o;
  if (auto r = arguments.find("revision"); r != arguments.end()) {
    if (auto n = non_negative(*r))
      o.revision = *n;
    else if (!r->is_null())
      return std::unexpected(std::string("revision must be an unsigned integer"));
    arguments.erase("revision");
  }
  if (auto t = arguments.find("timeout_ms"); t != arguments.end()) {
    if (auto n = non_negative(*t); n && *n <= 300000)
      o.timeout_ms = *n;
    else if (!t->is_null())
      return std::unexpected(std::string("timeout_ms must be 0..300000"));
    arguments.erase("timeout_ms");
  }
  return o;
}

void shape(const catalog::Operation& op, std::string_view backend, const std::optional<std::string>& notice,
           nlohmann::json& reply) {
  if (!reply.is_object()) return;
  reply["backend"] = std::string(backend);
  if (notice && op.id == "state") reply["window"] = *notice;
  auto r = reply.find("result");
  if (r == reply.end() || !r->is_object()) return;
  if (op.id == "state") r->erase("diagnostics");
  auto total = r->find("total");
  auto offset = r->find("offset");
  auto entries = r->find("entries");
  if (total == r->end() || offset == r->end() || entries == r->end() || !entries->is_array()) return;
  auto t = non_negative(*total);
  auto off = non_negative(*offset);
  if (!t || !off) return;
  std::uint64_t n = entries->size();
  std::uint64_t end = *off > UINT64_MAX - n ? UINT64_MAX : *off + n;
  (*r)["truncated"] = end < *t;
}

std::optional<std::uint64_t> Bridge::last() const {
  std::lock_guard lock(last_mutex_);
  return last_;
}

std::optional<std::string> Bridge::notice() const {
  if (client_->window_refused()) return std::string(window_notice);
  return std::nullopt;
}

nlohmann::json Bridge::send(Command command, std::optional<std::uint64_t> revision) {
  try {
    auto reply = client_->send(std::move(command), revision);
    // A request too long to send was refused here and never reached the
    // viewer: its outcome is known, nothing happened.
    if (!reply && (reply.error() == vc::endpoint::text_too_long || reply.error() == vc::endpoint::text_not_finite)) {
      return vc::reply::error(ErrorCode::InvalidArguments, reply.error());
    }
    if (!reply) return vc::reply::error(ErrorCode::TransportUnknownOutcome, reply.error());
    return std::move(*reply);
  } catch (const std::exception& e) {
    return vc::reply::error(ErrorCode::TransportUnknownOutcome, e.what());
  }
}

void Bridge::settle(nlohmann::json& reply, const Options& options) {
  auto op = vc::reply::field(reply, "/result/operation");
  if (!non_negative(op)) return;
  const auto id = *non_negative(op);
  {
    std::lock_guard lock(last_mutex_);
    last_ = id;
  }
  if (options.timeout_ms == 0 || vc::reply::field(reply, "/result/status") != "queued") return;
  // With progress asked for, each change of the operation's status, and of
  // what the viewer says it is loading, is reported as it is seen.
  std::string told;
  double step = 0;
  auto last_look = Clock::now() - std::chrono::seconds(1);
  std::function<void(const nlohmann::json&)> seen;
  if (options.progress)
    seen = [&](const nlohmann::json& polled) {
      std::string message = "Operation " + std::to_string(id) + " is ";
      const auto& status = vc::reply::field(polled, "/result/status");
      message += status.is_string() ? status.get<std::string>() : std::string("pending");
      if (Clock::now() - last_look >= std::chrono::milliseconds(250)) {
        last_look = Clock::now();
        auto state = send(Command::make(vc::Op::State), std::nullopt);
        if (const auto& loading = vc::reply::field(state, "/result/loading"); loading.is_string())
          message += ": " + loading.get<std::string>();
      } else if (!told.empty()) {
        return;
      }
      if (message == told) return;
      told = message;
      options.progress(++step, std::nullopt, message);
    };
  auto waited = client_->wait(id, vc::Until::Settled, std::chrono::milliseconds(options.timeout_ms), seen);
  nlohmann::json value = waited ? std::move(*waited) : vc::reply::error(ErrorCode::TransportUnknownOutcome, waited.error());
  if (!reply.is_object()) return;
  if (value.is_object() && value.contains("error")) reply["error"] = value["error"];
  reply["wait"] = std::move(value);
}

nlohmann::json Bridge::until_ready(nlohmann::json reply, const nlohmann::json& command, const Options& options) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
  double reported = -1;
  while (vc::reply::field(reply, "/result/status") == "loading" && Clock::now() < deadline && !client_->abandoned()) {
    // An export says how many of its pages are written.
    if (options.progress) {
      const auto& done = vc::reply::field(reply, "/result/progress/done");
      const auto& total = vc::reply::field(reply, "/result/progress/total");
      if (done.is_number() && total.is_number() && total.get<double>() > 0 && done.get<double>() > reported) {
        reported = done.get<double>();
        options.progress(reported, total.get<double>(),
                         "Written " + done.dump() + " of " + total.dump() + " pages");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto c = vc::read_command(command);
    if (!c) return reply;
    auto next = send(std::move(*c), options.revision);
    if (lost(next)) return begun_then_lost(std::move(next));
    reply = std::move(next);
  }
  // An export that finished between two looks still says that it did.
  if (options.progress && vc::reply::field(reply, "/result/status") == "ready")
    if (const auto& pages = vc::reply::field(reply, "/result/pages"); pages.is_number() && pages.get<double>() > reported)
      options.progress(pages.get<double>(), pages.get<double>(), "Written all " + pages.dump() + " pages");
  return reply;
}

nlohmann::json Bridge::follow_still(nlohmann::json reply, const Options& options) {
  const auto& job = vc::reply::field(reply, "/result/job");
  if (!non_negative(job) || has_error(reply)) return reply;
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
  double reported = -1;
  for (;;) {
    const auto& status = vc::reply::field(reply, "/result/status");
    if (status == "ready" || status == "failed" || status == "canceled" || Clock::now() >= deadline ||
        client_->abandoned())
      return reply;
    const auto& samples = vc::reply::field(reply, "/result/samples");
    const auto& total = vc::reply::field(reply, "/result/total_samples");
    const double at = samples.is_number() ? samples.get<double>() : 0;
    if (at > reported) {
      reported = at;
      options.progress(at, total.is_number() ? std::optional(total.get<double>()) : std::nullopt,
                       "Still " + job.dump() + " " + (status.is_string() ? status.get<std::string>() : std::string()) +
                           ": " + samples.dump() + " of " + total.dump() + " samples");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Command poll = Command::make(vc::Op::StillStatus);
    poll.set("job", *non_negative(job));
    auto next = send(std::move(poll), std::nullopt);
    if (lost(next)) return begun_then_lost(std::move(next));
    if (has_error(next)) return next;
    if (reply.is_object() && next.is_object() && next["result"].is_object()) reply["result"] = next["result"];
  }
}

std::optional<ToolResult> Bridge::prepare_viewpoint(const nlohmann::json& arguments, const Options& options) {
  auto vp = arguments.find("viewpoint");
  if (vp == arguments.end() || !vp->is_object() || !vp->contains("entry")) return std::nullopt;
  const nlohmann::json entry = (*vp)["entry"];
  const nlohmann::json viewpoint_cmd = {{"op", "viewpoint"}};
  auto current = until_ready(send(Command::make(vc::Op::Viewpoint), std::nullopt), viewpoint_cmd, options);
  if (vc::reply::field(current, "/result/viewpoint/entry") == entry) return std::nullopt;
  auto state = send(Command::make(vc::Op::State), std::nullopt);
  auto activate = vc::read_command(nlohmann::json{{"op", "activate"}, {"session", vc::reply::field(state, "/result/session")}, {"target", entry}});
  if (!activate) return failure(ErrorCode::InvalidArguments, "viewpoint entry must name a model or sheet");
  auto reply = send(std::move(*activate), options.revision);
  if (has_error(reply)) return result_of(std::move(reply), true);
  settle(reply, options);
  if (has_error(reply)) return result_of(std::move(reply), true);
  return std::nullopt;
}

std::optional<ToolResult> Bridge::normalize(const catalog::Operation& op, nlohmann::json& arguments) {
  // The command line spells the element type --type; the field is `kind`.
  if ((op.id == "find_elements" || op.id == "summarize_elements") && arguments.contains("type") &&
      !arguments.contains("kind"))
    return failure(ErrorCode::InvalidArguments,
                   "unknown field `type`: the element type filter is `kind` (the command line spells it --type)");
  // A get_view result passed whole: its viewpoint is the one to restore.
  if (op.id == "viewpoint_set") {
    arguments.erase("published_home");
    if (auto vp = arguments.find("viewpoint");
        vp != arguments.end() && vp->is_object() && !vp->contains("schema") && vp->contains("viewpoint") &&
        (*vp)["viewpoint"].is_object())
      *vp = nlohmann::json((*vp)["viewpoint"]);
  }
  return std::nullopt;
}

ToolResult Bridge::execute(const catalog::Operation& op, nlohmann::json arguments, const Options& given) {
  if (!arguments.is_object()) arguments = nlohmann::json::object();
  if (arguments.contains("op")) return failure(ErrorCode::InvalidArguments, "op is selected by the tool");
  if (auto refused = normalize(op, arguments)) return std::move(*refused);
  Options options = given;
  const bool png = op.id == "capture" || op.id == "cutout" || op.id == "still_status";
  if (png && (arguments.contains("artifact_root") || arguments.contains("output"))) {
    const auto& root = arguments.contains("artifact_root") ? arguments["artifact_root"] : nlohmann::json();
    const auto& name = arguments.contains("output") ? arguments["output"] : nlohmann::json();
    if (!root.is_string() || !name.is_string())
      return failure(ErrorCode::InvalidArguments, "PNG output requires both artifact_root and output, as texts");
    if (!std::filesystem::path(root.get<std::string>()).is_absolute())
      return failure(ErrorCode::InvalidArguments, "artifact_root must be an absolute folder; " + root.get<std::string>() +
                                                      " is relative");
    options.artifacts.emplace(root.get<std::string>(), name.get<std::string>());
    arguments.erase("artifact_root");
    arguments.erase("output");
    if (op.id == "still_status") arguments["image"] = true;
  }
  // A capture and a still are of the last change unless told otherwise.
  if ((op.id == "capture" || op.id == "render_still") && !arguments.contains("operation")) {
    auto l = last();
    if (!l) return failure(ErrorCode::InvalidArguments, "No change made in this session yet; pass operation from get_state or a change");
    arguments["operation"] = *l;
  }
  // A session given as null is what get_state says while nothing is open:
  // the agent hears why, not the reader's type error.
  if (auto session = arguments.find("session"); session != arguments.end() && session->is_null()) {
    auto state = send(Command::make(vc::Op::State), std::nullopt);
    const auto& loading = vc::reply::field(state, "/result/loading");
    const auto& open = vc::reply::field(state, "/result/session");
    if (loading.is_string())
      return failure(ErrorCode::InvalidArguments, "session is null: the project is still opening (" +
                                                      loading.get<std::string>() +
                                                      "); wait for the open to settle, then pass the session get_state reports");
    if (open.is_number_unsigned() || open.is_number_integer())
      return failure(ErrorCode::InvalidArguments, "session is null: pass the open project's session, " + open.dump() +
                                                      " (get_state)");
    return failure(ErrorCode::InvalidArguments,
                   "session is null: no project is open; open one with open_file, then pass the session get_state reports");
  }
  if (auto missing = op.missing(arguments)) {
    std::string detail = "missing field `" + missing->first + "`";
    if (missing->second) detail += "; give null to clear";
    if (const auto* from = catalog::read_from(missing->first))
      detail += "; read it with " + std::string(from->mcp_tool ? *from->mcp_tool : from->id) + " (operation `" +
                std::string(from->id) + "`)";
    return failure(ErrorCode::InvalidArguments, detail);
  }
  arguments["op"] = std::string(op.id);
  auto command = vc::read_command(arguments);
  if (!command) return failure(ErrorCode::InvalidArguments, command.error());
  auto reply = send(std::move(*command), options.revision);
  if (!has_error(reply) && !op.read_only()) settle(reply, options);
  reply = until_ready(std::move(reply), arguments, options);
  if (op.id == "render_still" && options.progress) reply = follow_still(std::move(reply), options);
  shape(op, client_->backend(), notice(), reply);
  ToolResult out;
  // Written to a new bundle when asked, where the image is ready; else inline.
  if (options.artifacts && !has_error(reply) && vc::reply::field(reply, "/result/png_base64").is_string()) {
    if (auto written = artifacts::write(options.artifacts->first, options.artifacts->second, reply); !written)
      return failure(ErrorCode::InvalidArguments, written.error());
  }
  if (reply.is_object())
    if (auto r = reply.find("result"); r != reply.end() && r->is_object())
      if (auto png = r->find("png_base64"); png != r->end()) {
        if (png->is_string()) out.image_base64 = png->get<std::string>();
        r->erase(png);
      }
  out.error = has_error(reply);
  out.structured = std::move(reply);
  return out;
}

ToolResult Bridge::call(std::string_view name, nlohmann::json arguments, Progress progress) {
  if (!arguments.is_object()) arguments = nlohmann::json::object();
  auto options = Options::take(arguments);
  if (!options) return failure(ErrorCode::InvalidArguments, options.error());
  options->progress = std::move(progress);
  if (name == "list_operations") return tools::list_operations(arguments);
  if (name == "run_operation") {
    auto op = arguments.find("operation");
    if (op == arguments.end() || !op->is_string())
      return failure(ErrorCode::InvalidArguments, "operation must name an id from list_operations");
    const std::string id = op->get<std::string>();
    arguments.erase("operation");
    nlohmann::json inner = nlohmann::json::object();
    if (auto a = arguments.find("arguments"); a != arguments.end()) {
      if (a->is_object())
        inner = *a;
      else if (!a->is_null())
        return failure(ErrorCode::InvalidArguments, "arguments must be an object");
      arguments.erase("arguments");
    }
    if (!arguments.empty()) return failure(ErrorCode::InvalidArguments, "Unknown field " + arguments.begin().key());
    const auto* row = catalog::find(id);
    if (!row) return tools::no_operation(id);
    return execute(*row, std::move(inner), *options);
  }
  if (name == "set_view") {
    if (const auto* row = catalog::find("viewpoint_set"))
      if (auto refused = normalize(*row, arguments)) return std::move(*refused);
    if (auto early = prepare_viewpoint(arguments, *options)) return std::move(*early);
    const auto* row = catalog::find("viewpoint_set");
    if (!row) return failure(ErrorCode::UnknownTool, name);
    return execute(*row, std::move(arguments), *options);
  }
  const auto* row = catalog::find_tool(name);
  if (!row) return failure(ErrorCode::UnknownTool, name);
  return execute(*row, std::move(arguments), *options);
}

std::optional<nlohmann::json> Bridge::resource(std::string_view uri) {
  if (uri == "kestrin://state") {
    auto reply = send(Command::make(vc::Op::State), std::nullopt);
    shape(*catalog::find("state"), client_->backend(), notice(), reply);
    return reply;
  }
  if (uri == "kestrin://operations") {
    nlohmann::json ops = nlohmann::json::array();
    for (const auto& row : catalog::operations()) ops.push_back(tools::summary(row));
    return nlohmann::json{{"api", 1}, {"operations", std::move(ops)}};
  }
  constexpr std::string_view prefix = "kestrin://operation/";
  if (uri.substr(0, prefix.size()) == prefix) {
    if (const auto* row = catalog::find(uri.substr(prefix.size())); row && !uri.substr(prefix.size()).empty())
      return tools::describe(*row);
  }
  return std::nullopt;
}

}  // namespace kestrin_cli::mcp
