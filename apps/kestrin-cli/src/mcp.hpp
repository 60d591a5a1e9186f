#pragma once
// The MCP side of kestrin-cli: tool definitions, prompts and resources
// (tools), tool execution (Bridge) and the JSON-RPC server on stdio (run).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "session.hpp"
#include "vornet-control/catalog.hpp"
#include "vornet-control/reply.hpp"

namespace kestrin_cli::mcp {

namespace catalog = vornet::control::catalog;
using vornet::control::ErrorCode;

// An MCP tool result: structured content, its compact text, the error flag
// and optionally one PNG image block.
struct ToolResult {
  nlohmann::json structured;
  bool error = false;
  std::optional<std::string> image_base64;
  [[nodiscard]] nlohmann::json to_json() const;
  // The same answer as compact JSON text, written without a copy of the
  // structured content.
  [[nodiscard]] std::string to_text() const;
};

ToolResult result_of(nlohmann::json value, bool error);
ToolResult failure(ErrorCode code, std::string_view detail);

// Tells the caller how far a long call has come: a value that grows with
// each report, the total when one is known, and what is happening.
using Progress = std::function<void(double progress, std::optional<double> total, const std::string& message)>;

struct Options {
  std::optional<std::uint64_t> revision;
  std::uint64_t timeout_ms = 30000;
  // Where a PNG reply goes instead of inline: a new bundle `output` below
  // `artifact_root` (capture, cutout and get_job, as the command line's
  // --artifact-root and --output).
  std::optional<std::pair<std::filesystem::path, std::string>> artifacts;
  // Set when the client asked for progress with the call.
  Progress progress;
  static std::expected<Options, std::string> take(nlohmann::json& arguments);
};

// Adjusts a reply for agents: "backend", the window notice, no diagnostics in
// a state reply, and "truncated" for paged listings.
void shape(const catalog::Operation& op, std::string_view backend, const std::optional<std::string>& notice,
           nlohmann::json& reply);

inline constexpr std::string_view window_notice =
    "The user's Kestrin window lets agents in, but a sandbox around this server blocks the connection to it, so this "
    "is a private session without a window. Tell the user: their window follows only when kestrin-cli mcp may use "
    "local sockets.";

class Bridge {
 public:
  explicit Bridge(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  ToolResult call(std::string_view name, nlohmann::json arguments, Progress progress = {});
  ToolResult execute(const catalog::Operation& op, nlohmann::json arguments, const Options& options);
  std::optional<ToolResult> prepare_viewpoint(const nlohmann::json& arguments, const Options& options);
  nlohmann::json send(Command command, std::optional<std::uint64_t> revision);
  void settle(nlohmann::json& reply, const Options& options);
  nlohmann::json until_ready(nlohmann::json reply, const nlohmann::json& command, const Options& options);
  // The resource's value, or nothing for a URI that names no resource.
  std::optional<nlohmann::json> resource(std::string_view uri);

  std::optional<std::uint64_t> last() const;
  [[nodiscard]] Client& client() { return *client_; }
  [[nodiscard]] std::shared_ptr<Client> shared_client() const { return client_; }

 private:
  std::optional<std::string> notice() const;
  // With progress asked for: follows a started still until it is finished
  // or the call's time is up, reporting its samples; the last status.
  nlohmann::json follow_still(nlohmann::json reply, const Options& options);
  // The call's arguments as the operation takes them: a get_view result given
  // whole to set_view, the element type under the command line's name.
  std::optional<ToolResult> normalize(const catalog::Operation& op, nlohmann::json& arguments);
  std::shared_ptr<Client> client_;
  mutable std::mutex last_mutex_;
  std::optional<std::uint64_t> last_;
};

namespace tools {

// The tool list. It depends on nothing but the catalog and the command
// schema, so it is built once and kept.
const nlohmann::json& definitions();
// Whether the tool list has a tool of that name.
bool listed(std::string_view name);
// An operation's argument schema with its numeric "format" names stated as
// minimum and maximum, as a strict validator accepts it.
nlohmann::json portable(nlohmann::json schema);
nlohmann::json timeout_schema();
nlohmann::json revision_schema();
nlohmann::json output_schema();
ToolResult list_operations(const nlohmann::json& arguments);
ToolResult no_operation(std::string_view name);
nlohmann::json summary(const catalog::Operation& op);
nlohmann::json describe(const catalog::Operation& op);
const nlohmann::json& prompts();
std::optional<std::string> prompt(std::string_view name, const nlohmann::json& arguments);

}  // namespace tools

// The instructions answered to initialize.
std::string instructions();
// The protocol revisions this server speaks, oldest first.
const std::vector<std::string>& protocol_versions();
// The revision answered to a client that asked for `requested`.
std::string negotiate(const nlohmann::json& requested);

// A JSON text with each lone UTF-16 surrogate escape (one not in a high
// and low pair) written as U+FFFD; the line itself when it has none.
std::string without_lone_surrogates(std::string_view line);
// The text of the "id" member of the object that `text` holds, as it was
// written (JSON-RPC answers under the id as sent, and a number's text says
// more than any double holds); nothing without one. Members after a cut
// are not seen.
std::optional<std::string_view> id_text(std::string_view text);
// Whether that text is an id a reply can carry: a string or a number.
bool usable_id(std::string_view text);
// The texts of the elements of the array that `text` holds.
std::vector<std::string_view> element_texts(std::string_view text);
// What can be told of a message line that does not read as a whole: its
// usable id as written, its "method" and the tool its "params" name.
// Nothing without a usable id.
struct Envelope {
  std::string id;
  std::optional<std::string> method;
  std::optional<std::string> tool;
};
std::optional<Envelope> recover_envelope(std::string_view line);

// Whether a negotiated protocol revision takes JSON-RPC batches: the one
// that introduced them does, later revisions removed them.
bool takes_batches(std::string_view revision);

// Serves MCP on the given descriptors until the peer goes away: its input
// ends, or nobody reads its output any more.
std::expected<void, std::string> run(std::shared_ptr<Client> client, int in = 0, int out = 1);

}  // namespace kestrin_cli::mcp
