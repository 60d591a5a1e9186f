#pragma once
// The `kestrin-cli` command line: global options anywhere on the line, one
// command word, and the operation's fields as options (read from the
// operation's argument schema, so a new field is a new option).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vornet-control/catalog.hpp"
#include "vornet-control/command.hpp"
#include "vornet-control/reply.hpp"

namespace kestrin_cli::arguments {

using vornet::control::Command;
using vornet::control::Until;

enum class Backend : std::uint8_t { Unset = 0, Connect = 1, Launch = 2, Explicit = 255 };

struct Run {
  std::vector<std::string> words;
  std::optional<std::filesystem::path> script;
  bool keep_going = false;
};

using Artifacts = std::pair<std::filesystem::path, std::string>;
using Wait = std::pair<std::uint64_t, Until>;

struct Options {
  std::optional<std::uint64_t> revision;
  std::filesystem::path socket;
  std::optional<std::string> instance;
  std::optional<Artifacts> artifacts;
  std::optional<std::filesystem::path> viewer;
  std::optional<std::string> agent;
  std::optional<Run> run;
  std::optional<Command> command;
  std::optional<Wait> wait;
  std::uint64_t timeout_ms = 0;
  bool mcp = false;
  bool operations = false;
  bool headless = false;
  Backend backend = Backend::Unset;
};

struct HelpRequested {};
using Parsed = std::variant<Options, HelpRequested, std::string>;

Parsed parse(std::vector<std::string> words);

// Removes the first word equal to `name` and the word after it, which it
// returns; "NAME needs a value" when nothing follows.
std::expected<std::optional<std::string>, std::string> take(std::vector<std::string>& words, std::string_view name);

// Optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

namespace commands {

struct Parsed {
  Command command;
  std::optional<Wait> wait;
  std::uint64_t timeout_ms = 0;
  std::optional<Artifacts> artifacts;
};

std::expected<Parsed, std::string> parse_command(const std::string& word, std::vector<std::string>& words);
nlohmann::json json_or_text(std::string_view text);
// The field's parent field (for a nested one) and its property schema.
std::optional<std::pair<std::optional<std::string>, nlohmann::json>> find_property(const nlohmann::json& schema,
                                                                                   std::string_view field);
std::string flag(std::string_view field);
// The definition a "#/$defs/NAME" reference names, or null.
const nlohmann::json* resolve(const nlohmann::json& schema, const nlohmann::json& property);

}  // namespace commands

namespace help {

struct Field {
  std::string name;
  nlohmann::json property;
  bool required = false;
  [[nodiscard]] std::string spelling(const nlohmann::json& schema) const;
};

std::string help_for(const std::vector<std::string>& words);
std::string usage(const vornet::control::catalog::Operation& op);
std::vector<Field> fields(const nlohmann::json& schema, std::span<const std::string_view> skip);
std::string value_of(const nlohmann::json& schema, const nlohmann::json& property, bool mark);
std::string placeholder(const nlohmann::json& schema, const nlohmann::json& property);
std::string quoted(const nlohmann::json& schema, const nlohmann::json& property);
std::string navigation_actions(const nlohmann::json& schema);

}  // namespace help

}  // namespace kestrin_cli::arguments
