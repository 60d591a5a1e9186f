#pragma once
#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "arguments.hpp"
#include "mcp.hpp"
#include "script.hpp"

namespace kestrin_cli {

using Outcome = std::expected<nlohmann::json, std::string>;

// The four routes: operations listing, MCP server, steps of a run, one command.
Outcome run(arguments::Options options);

namespace script {

using LineWriter = std::function<bool(const std::string&)>;

Step with_defaults(mcp::Bridge& bridge, Step step);
// The number of failed steps, or an error text.
std::expected<std::uint64_t, std::string> run(mcp::Bridge& bridge, const std::vector<Step>& steps, bool keep_going,
                                              const LineWriter& write);

}  // namespace script

Outcome until_ready(Client& client, const Command& command, std::optional<std::uint64_t> revision);

}  // namespace kestrin_cli
