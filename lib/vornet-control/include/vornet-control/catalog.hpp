#pragma once
// The static operation catalog: for each of the 44 operations its
// command-line word, what the viewer needs to carry it out, the MCP tool
// that exposes it, its effect, the road the viewer answers it by and what the
// agents panel shows it as; and the queries the command-line tool makes of
// the catalog and of the command schema. The viewer's control reads its
// classification of an operation here and nowhere else.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vornet::control::catalog {

enum class Need : std::uint8_t { Window, Gpu, RayTracing };
enum class Effect : std::uint8_t { Read, Change, File };

// How the viewer answers an operation.
enum class Road : std::uint8_t {
  Observed,  // from what the last observation of the viewer holds, also between frames
  Listed,    // the open project's entries: answered between frames too, then observed again
  Arm,       // carried out by its arm in the frame's intake, then observed again
  Frame,     // at the host's frame boundary, once the frame is drawn
  Still,     // by the ray-traced still job
};

// What the agents panel shows an agent doing while the operation runs; a
// change that changes nothing shows nothing.
enum class Shown : std::uint8_t {
  Nothing, Opening, Showing, Navigating, Measuring, Finding, Capturing, Exporting, Adjusting,
};

std::string_view name(Need n);    // "window", "gpu", "ray_tracing"
std::string_view name(Effect e);  // "read", "change", "file"

struct Operation {
  std::string_view id;
  std::string_view cli;
  std::span<const Need> needs;
  std::optional<std::string_view> mcp_tool;
  Effect effect = Effect::Read;
  Road road = Road::Arm;
  Shown shown = Shown::Nothing;

  // The operation's argument schema cut from the command schema ("op" and
  // the description removed, the definitions it references attached), or
  // null when the schema has no variant for it.
  [[nodiscard]] nlohmann::json parameters() const;
  // The first required argument `arguments` lacks, and whether it admits null.
  [[nodiscard]] std::optional<std::pair<std::string, bool>> missing(const nlohmann::json& arguments) const;
  // The operation's one-line description, or the empty text.
  [[nodiscard]] std::string summary() const;
  [[nodiscard]] bool read_only() const { return effect == Effect::Read; }
};

// The 44 entries in catalog order.
std::span<const Operation> operations();

const Operation* find(std::string_view id);
const Operation* find_tool(std::string_view tool);
// The operation whose reply supplies a value the caller lacks ("session": state).
const Operation* read_from(std::string_view field);

// The variant of `schema` whose "/properties/op/const" is `id`.
const nlohmann::json* variant(const nlohmann::json& schema, std::string_view id);
// The definition names a value refers to through "#/$defs/..." (repeats kept).
std::vector<std::string> references(const nlohmann::json& value);
// Adds to `target` the definitions it needs, transitively.
void attach_definitions(nlohmann::json& target, const nlohmann::json* definitions);

nlohmann::json needs_json(std::span<const Need> needs);

// The operation listing: {"api": 1, "operations": [{cli, id, mcp_tool, needs, read_only, summary}]}.
nlohmann::json listing();

}  // namespace vornet::control::catalog
