// What the MCP server advertises: tools derived from the catalog and the
// command schema, the two general tools, summaries and the four prompts.
#include <limits>

#include "mcp.hpp"
#include "vornet-base/json.hpp"

namespace kestrin_cli::mcp {

nlohmann::json ToolResult::to_json() const {
  nlohmann::json content = nlohmann::json::array();
  content.push_back({{"type", "text"}, {"text", vornet::json::write_compact(structured)}});
  if (image_base64) content.push_back({{"type", "image"}, {"data", *image_base64}, {"mimeType", "image/png"}});
  nlohmann::json out = {{"content", std::move(content)}, {"isError", error}};
  if (structured.is_object()) out["structuredContent"] = structured;
  return out;
}

std::string ToolResult::to_text() const {
  const std::string structured_text = vornet::json::write_compact(structured);
  std::string out = R"({"content":[{"type":"text","text":)";
  out += vornet::json::write_compact(nlohmann::json(structured_text));
  out += '}';
  if (image_base64) {
    out += R"(,{"type":"image","data":)";
    out += vornet::json::write_compact(nlohmann::json(*image_base64));
    out += R"(,"mimeType":"image/png"})";
  }
  out += R"(],"isError":)";
  out += error ? "true" : "false";
  if (structured.is_object()) {
    out += R"(,"structuredContent":)";
    out += structured_text;
  }
  out += '}';
  return out;
}

ToolResult result_of(nlohmann::json value, bool error) { return ToolResult{std::move(value), error, std::nullopt}; }

ToolResult failure(ErrorCode code, std::string_view detail) {
  return result_of(vornet::control::reply::error(code, detail), true);
}

namespace tools {

namespace {

// The command schema names integer widths and single precision by "format"
// names of its own (uint, uint64, uint32, int32, int64, float, double). A
// validator that does not know a format refuses the whole schema, as Ajv's
// strict mode does, so what an agent's client compiles states the same
// ranges as bounds every validator checks.
void with_bounds(nlohmann::json& schema) {
  if (schema.is_array()) {
    for (auto& item : schema) with_bounds(item);
    return;
  }
  if (!schema.is_object()) return;
  for (auto& [key, value] : schema.items())
    if (key != "format" && key != "const" && key != "enum" && key != "default") with_bounds(value);
  auto format = schema.find("format");
  if (format == schema.end() || !format->is_string()) return;
  const std::string name = format->get<std::string>();
  auto bound = [&](auto lowest, auto highest) {
    schema["minimum"] = lowest;
    schema["maximum"] = highest;
    schema.erase("format");
  };
  if (name == "uint" || name == "uint64")
    bound(std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max());
  else if (name == "uint32")
    bound(std::uint64_t{0}, std::uint64_t{std::numeric_limits<std::uint32_t>::max()});
  else if (name == "int32")
    bound(std::int64_t{std::numeric_limits<std::int32_t>::min()}, std::int64_t{std::numeric_limits<std::int32_t>::max()});
  else if (name == "int64")
    bound(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  else if (name == "float")
    bound(-static_cast<double>(std::numeric_limits<float>::max()), static_cast<double>(std::numeric_limits<float>::max()));
  else if (name == "double")
    schema.erase("format");
}

}  // namespace

nlohmann::json portable(nlohmann::json schema) {
  with_bounds(schema);
  return schema;
}

nlohmann::json timeout_schema() {
  return {{"type", "integer"}, {"minimum", 0}, {"maximum", 300000}, {"description", "Settle wait in ms; 0 returns at once"}};
}

nlohmann::json revision_schema() {
  return {{"type", {"integer", "null"}}, {"minimum", 0}, {"description", "Refuse when state changed since this revision"}};
}

// Transport and wait failures carry a null revision (and an error value no
// instance at all), so both are declared nullable: a client that validates
// structured content against this schema must accept every result we send.
// Every catalog tool has this one schema, and its id says so: a client that
// compiles a validator per tool for every listing (the SDK's, with Ajv)
// compiles it once instead of fourteen times a listing.
nlohmann::json output_schema() {
  return {{"$id", "kestrin://schema/tool-result"},
          {"type", "object"},
          {"properties",
           {{"api", {{"type", "integer"}}},
            {"instance", {{"type", {"string", "null"}}}},
            {"revision", {{"type", {"integer", "null"}}}},
            {"backend", {{"type", "string"}}},
            {"result", {{"type", {"object", "null"}}}},
            {"wait", {{"type", "object"}}},
            {"error", {{"type", "object"}}}}}};
}

namespace {

nlohmann::json build_definitions() {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : catalog::operations()) {
    if (!row.mcp_tool) continue;
    nlohmann::json input = portable(row.parameters());
    if (!input.is_object()) continue;
    std::string description = row.summary();
    if (!input.contains("properties")) input["properties"] = nlohmann::json::object();
    if (!input["properties"].is_object()) continue;
    input["properties"]["revision"] = revision_schema();
    if (!row.read_only()) {
      input["properties"]["timeout_ms"] = timeout_schema();
      description += " Waits for the view to settle.";
    }
    if (row.id == "capture" || row.id == "render_still") {
      if (auto req = input.find("required"); req != input.end() && req->is_array()) {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& r : *req)
          if (r != "operation") kept.push_back(r);
        *req = kept;
      }
      description += " operation defaults to your last change.";
    }
    if (row.id == "capture" || row.id == "cutout" || row.id == "still_status") {
      input["properties"]["artifact_root"] = {
          {"type", "string"},
          {"description", "Absolute folder to write the PNG into, as a new bundle named output (frame.png, state.json, "
                          "complete.json); nothing existing is replaced. Give both or neither."}};
      input["properties"]["output"] = {{"type", "string"},
                                       {"description", "Name of the new bundle folder inside artifact_root."}};
    }
    out.push_back({{"name", std::string(*row.mcp_tool)},
                   {"description", description},
                   {"inputSchema", input},
                   {"outputSchema", output_schema()},
                   {"annotations",
                    {{"readOnlyHint", row.read_only()},
                     {"destructiveHint", false},
                     {"idempotentHint", row.read_only()},
                     {"openWorldHint", false}}}});
  }
  out.push_back(
      {{"name", "list_operations"},
       {"description", "List every Kestrin operation with a summary, or pass id for one operation's argument schema."},
       {"inputSchema",
        {{"type", "object"},
         {"additionalProperties", false},
         {"properties", {{"id", {{"type", {"string", "null"}}, {"description", "Operation id"}}}}}}},
       {"annotations", {{"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}}}});
  out.push_back(
      {{"name", "run_operation"},
       {"description", "Run any operation from list_operations. arguments must match its schema; changes wait like task tools."},
       {"inputSchema",
        {{"type", "object"},
         {"additionalProperties", false},
         {"required", {"operation"}},
         {"properties",
          {{"operation", {{"type", "string"}, {"description", "Operation id"}}},
           {"arguments", {{"type", "object"}, {"description", "Arguments matching the operation's schema"}}},
           {"revision", revision_schema()},
           {"timeout_ms", timeout_schema()}}}}},
       {"annotations", {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", false}}}});
  return out;
}

}  // namespace

const nlohmann::json& definitions() {
  static const nlohmann::json tools = build_definitions();
  return tools;
}

bool listed(std::string_view name) {
  for (const auto& t : definitions())
    if (t["name"].get_ref<const std::string&>() == name) return true;
  return false;
}

nlohmann::json summary(const catalog::Operation& op) {
  return {{"id", std::string(op.id)},
          {"summary", op.summary()},
          {"read_only", op.read_only()},
          {"needs", catalog::needs_json(op.needs)},
          {"tool", op.mcp_tool ? nlohmann::json(std::string(*op.mcp_tool)) : nlohmann::json(nullptr)},
          {"cli", std::string(op.cli)}};
}

nlohmann::json describe(const catalog::Operation& op) {
  auto out = summary(op);
  out["arguments"] = portable(op.parameters());
  return out;
}

ToolResult no_operation(std::string_view name) {
  std::string detail;
  if (const auto* row = catalog::find_tool(name))
    detail = "No operation " + std::string(name) + "; it is the tool for operation `" + std::string(row->id) + "`";
  else
    detail = "No operation " + std::string(name) + "; call list_operations";
  return failure(ErrorCode::UnknownOperation, detail);
}

ToolResult list_operations(const nlohmann::json& arguments) {
  if (arguments.is_object())
    if (auto id = arguments.find("id"); id != arguments.end()) {
      if (id->is_string()) {
        const auto* row = catalog::find(id->get<std::string>());
        if (!row) return no_operation(id->get<std::string>());
        return result_of(describe(*row), false);
      }
      if (!id->is_null()) return failure(ErrorCode::InvalidArguments, "id must be a string");
    }
  nlohmann::json ops = nlohmann::json::array();
  for (const auto& row : catalog::operations()) ops.push_back(summary(row));
  return result_of({{"operations", std::move(ops)}, {"hint", "Pass id for one operation's argument schema."}}, false);
}

const nlohmann::json& prompts() {
  auto arg = [](const char* name, const char* description) {
    return nlohmann::json::array({{{"name", name}, {"description", description}, {"required", true}}});
  };
  static const nlohmann::json list = nlohmann::json::array(
      {{{"name", "describe_project"},
        {"description", "Open a project and summarize its models, sheets and layouts."},
        {"arguments", arg("path", "Absolute path of the project file")}},
       {{"name", "find_bim_information"},
        {"description", "Find elements and report their published properties, counts or sums."},
        {"arguments", arg("question", "What to find, e.g. every door on level 1 with its width")}},
       {{"name", "measure_on_plan"},
        {"description", "Measure lengths, angles or areas on a drawing by looking at cutouts and placing points."},
        {"arguments", arg("what", "What to measure, e.g. the width of the kitchen on the ground-floor plan")}},
       {{"name", "current_view"},
        {"description", "Describe what the user is looking at in Kestrin right now."},
        {"arguments", nlohmann::json::array()}}});
  return list;
}

std::optional<std::string> prompt(std::string_view name, const nlohmann::json& arguments) {
  if (name == "current_view")
    return std::string(
        "Read get_state. Report whether Home or content is shown, the selected entry (resolve its title with "
        "list_entries), the view kind and zoom, and the status line. Capture the view only if the user asks to see it.");
  auto arg = [&](const char* key) -> std::optional<std::string> {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (name == "describe_project") {
    auto path = arg("path");
    if (!path) return std::nullopt;
    return "Open " + *path +
           " in Kestrin with open_file and wait for it to settle. Read get_state for the session and run_operation "
           "project_info for the published title, project and author, then page through list_entries until truncated "
           "is false. Summarize the models, sheets and folders by title and kind, and report entries with an issue.";
  }
  if (name == "find_bim_information") {
    auto q = arg("question");
    if (!q) return std::nullopt;
    return "Answer from Kestrin's published element data: " + *q +
           "\nRead get_state for the session and list_entries for the models. Search a model with find_elements "
           "(type, name, property and value filters; page until truncated is false), read one element with "
           "get_element, and count or total with run_operation summarize_elements (group_by, sum). Report values "
           "with their published units, say which values were unparsed or missing, and note that floor is a "
           "numeric reference.";
  }
  if (name == "measure_on_plan") {
    auto what = arg("what");
    if (!what) return std::nullopt;
    return "Measure on a Kestrin drawing: " + *what +
           "\n1. get_state and list_entries; activate_entry the sheet. run_operation measurements shows its scale; "
           "without a usable scale, stop and report why."
           "\n2. Find the place from data: run_operation sheet_zones (rooms with names and outlines in source pixels) "
           "or sheet_labels, then cutout that area with a margin. Read the image yourself; map an image pixel to a "
           "source pixel with source_x = left + (image_x + 0.5) \u00d7 source_px_per_image_px[0] (likewise y)."
           "\n3. For each point, cutout about 40\u201380 source pixels around it, so single pixels are visible, and "
           "choose the pixel on the face you mean."
           "\n4. measure with action add (points in source pixels, finish true, or close true for an area); correct "
           "points with move_point."
           "\n5. cutout with measurements true and check every point and line; repeat 3\u20135 until right."
           "\n6. Report the values from run_operation measurements with the scale and its kind, the precision "
           "(metres_per_source_px), and show the final cutouts as evidence.";
  }
  return std::nullopt;
}

}  // namespace tools

}  // namespace kestrin_cli::mcp
