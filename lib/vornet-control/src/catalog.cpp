#include "vornet-control/catalog.hpp"

#include <array>
#include <map>

#include "vornet-control/command.hpp"
#include "vornet-control/schema.hpp"

namespace vornet::control::catalog {

namespace {

constexpr Need none[] = {Need::Window};  // never read: spans below take zero elements
constexpr Need window[] = {Need::Window};
constexpr Need window_gpu[] = {Need::Window, Need::Gpu};
constexpr Need gpu_rt[] = {Need::Gpu, Need::RayTracing};

constexpr std::span<const Need> nothing(none, 0);

constexpr auto R = Effect::Read;
constexpr auto C = Effect::Change;
constexpr auto F = Effect::File;

constexpr auto Obs = Road::Observed;
constexpr auto Lst = Road::Listed;
constexpr auto Arm = Road::Arm;
constexpr auto Frm = Road::Frame;
constexpr auto Stl = Road::Still;

const std::array<Operation, 44> rows = {{
    {"capabilities", "capabilities", nothing, std::nullopt, R, Obs, Shown::Nothing},
    {"state", "state", nothing, "get_state", R, Obs, Shown::Nothing},
    {"list", "list", nothing, "list_entries", R, Lst, Shown::Nothing},
    {"open", "open", nothing, "open_file", C, Arm, Shown::Opening},
    {"activate", "activate", nothing, "activate_entry", C, Arm, Shown::Showing},
    {"navigate", "navigate", nothing, std::nullopt, C, Arm, Shown::Navigating},
    {"view_set", "view-set", nothing, std::nullopt, C, Arm, Shown::Navigating},
    {"viewpoint", "viewpoint", nothing, "get_view", R, Arm, Shown::Nothing},
    {"viewpoint_set", "viewpoint-set", nothing, "set_view", C, Arm, Shown::Navigating},
    {"viewport", "viewport", window, std::nullopt, C, Arm, Shown::Navigating},
    {"home", "home", nothing, std::nullopt, C, Arm, Shown::Showing},
    {"operation", "wait", nothing, std::nullopt, R, Obs, Shown::Nothing},
    {"cancel", "cancel", nothing, std::nullopt, C, Arm, Shown::Nothing},
    {"capture", "capture", window_gpu, "capture", R, Frm, Shown::Capturing},
    {"render_still", "render-still", gpu_rt, "render_still", C, Stl, Shown::Nothing},
    {"still_status", "still-status", nothing, "get_job", R, Stl, Shown::Nothing},
    {"still_cancel", "still-cancel", nothing, std::nullopt, C, Stl, Shown::Nothing},
    {"render_options", "render-options", nothing, std::nullopt, C, Arm, Shown::Adjusting},
    {"lighting", "lighting", nothing, std::nullopt, C, Arm, Shown::Adjusting},
    {"environment", "environment", nothing, std::nullopt, C, Arm, Shown::Adjusting},
    {"sunlight", "sunlight", nothing, std::nullopt, C, Arm, Shown::Adjusting},
    {"diagnostics", "diagnostics", nothing, std::nullopt, R, Obs, Shown::Nothing},
    {"appearance", "appearance", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"find_elements", "find-elements", nothing, "find_elements", R, Arm, Shown::Finding},
    {"element", "element", nothing, "get_element", R, Arm, Shown::Nothing},
    {"summarize_elements", "summarize-elements", nothing, std::nullopt, R, Arm, Shown::Finding},
    {"project_info", "project-info", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"drawings", "drawings", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"drawing", "drawing", nothing, std::nullopt, C, Arm, Shown::Showing},
    {"measurements", "measurements", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"measure", "measure", nothing, "measure", C, Arm, Shown::Measuring},
    {"link_models", "link-models", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"show_link_in_3d", "link-3d", nothing, std::nullopt, C, Arm, Shown::Showing},
    {"sheet_links", "sheet-links", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"open_sheet_link", "open-sheet-link", nothing, std::nullopt, C, Arm, Shown::Showing},
    {"activate_sheet_link", "activate-sheet-link", window, std::nullopt, C, Arm, Shown::Showing},
    {"sheet_zones", "sheet-zones", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"export_sheets", "export-sheets", nothing, "export_sheets", F, Arm, Shown::Exporting},
    {"cutout", "cutout", nothing, "cutout", R, Arm, Shown::Capturing},
    {"sheet_labels", "sheet-labels", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"activate_sheet_label", "activate-sheet-label", window, std::nullopt, C, Arm, Shown::Showing},
    {"sheet_rows", "sheet-rows", nothing, std::nullopt, R, Arm, Shown::Nothing},
    {"activate_sheet_row", "activate-sheet-row", window, std::nullopt, C, Arm, Shown::Showing},
    {"show_element_in_3d", "element-3d", nothing, std::nullopt, C, Arm, Shown::Showing},
}};

const nlohmann::json* pointer(const nlohmann::json& v, std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &v;
  for (auto key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(std::string(key));
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

}  // namespace

std::string_view name(Need n) {
  switch (n) {
    case Need::Window: return "window";
    case Need::Gpu: return "gpu";
    case Need::RayTracing: return "ray_tracing";
  }
  return "";
}

std::string_view name(Effect e) {
  switch (e) {
    case Effect::Read: return "read";
    case Effect::Change: return "change";
    case Effect::File: return "file";
  }
  return "";
}

std::span<const Operation> operations() { return rows; }

const Operation* find(std::string_view id) {
  for (const auto& r : rows)
    if (r.id.size() == id.size() && r.id == id) return &r;
  return nullptr;
}

const Operation* find_tool(std::string_view tool) {
  for (const auto& r : rows)
    if (r.mcp_tool && r.mcp_tool->size() == tool.size() && *r.mcp_tool == tool) return &r;
  return nullptr;
}

const Operation* read_from(std::string_view field) { return field == "session" ? find("state") : nullptr; }

const nlohmann::json* variant(const nlohmann::json& schema, std::string_view id) {
  if (!schema.is_object()) return nullptr;
  const nlohmann::json* list = nullptr;
  if (auto it = schema.find("oneOf"); it != schema.end())
    list = &*it;
  else if (auto any = schema.find("anyOf"); any != schema.end())
    list = &*any;
  if (!list || !list->is_array()) return nullptr;
  for (const auto& element : *list) {
    const auto* tag = pointer(element, {"properties", "op", "const"});
    if (tag && tag->is_string() && tag->get_ref<const std::string&>() == id) return &element;
  }
  return nullptr;
}

std::vector<std::string> references(const nlohmann::json& value) {
  static constexpr std::string_view prefix = "#/$defs/";
  std::vector<std::string> out;
  std::vector<const nlohmann::json*> stack{&value};
  while (!stack.empty()) {
    const auto* v = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      for (const auto& e : *v) stack.push_back(&e);
    } else if (v->is_object()) {
      if (auto r = v->find("$ref"); r != v->end() && r->is_string()) {
        const auto& text = r->get_ref<const std::string&>();
        if (text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0)
          out.push_back(text.substr(prefix.size()));
      }
      for (const auto& [key, member] : v->items()) stack.push_back(&member);
    }
  }
  return out;
}

void attach_definitions(nlohmann::json& target, const nlohmann::json* definitions) {
  if (!definitions || !definitions->is_object()) return;
  std::vector<std::string> pending = references(target);
  nlohmann::json collected = nlohmann::json::object();
  while (!pending.empty()) {
    auto name = std::move(pending.back());
    pending.pop_back();
    if (collected.contains(name)) continue;
    auto it = definitions->find(name);
    if (it == definitions->end()) continue;
    for (auto& r : references(*it)) pending.push_back(std::move(r));
    collected[name] = *it;
  }
  if (!collected.empty() && target.is_object()) target["$defs"] = std::move(collected);
}

namespace {

// The command schema never changes while the program runs, so it is built
// once, and each row's cut and summary once from it: the MCP server asks for
// them on every request.
const nlohmann::json& schema_once() {
  static const nlohmann::json schema = command_schema();
  return schema;
}

nlohmann::json cut(std::string_view id) {
  const auto& schema = schema_once();
  const auto* v = variant(schema, id);
  if (!v || !v->is_object()) return nullptr;
  nlohmann::json p = *v;
  p.erase("description");
  if (auto props = p.find("properties"); props != p.end() && props->is_object()) props->erase("op");
  if (auto req = p.find("required"); req != p.end() && req->is_array()) {
    auto kept = nlohmann::json::array();
    for (auto& e : *req)
      if (!(e.is_string() && e == "op")) kept.push_back(e);
    *req = std::move(kept);
  }
  const nlohmann::json* defs = schema.contains("$defs") ? &schema["$defs"] : nullptr;
  attach_definitions(p, defs);
  return p;
}

std::string described(std::string_view id) {
  const auto* v = variant(schema_once(), id);
  if (!v) return {};
  const auto* d = pointer(*v, {"description"});
  return d && d->is_string() ? d->get<std::string>() : std::string();
}

struct Derived {
  nlohmann::json parameters;
  std::string summary;
};

// What the schema says of each catalog row, by the row's place; null for an
// operation that is not one of the rows.
const Derived* derived(const Operation& op) {
  static const std::array<Derived, rows.size()> all = [] {
    std::array<Derived, rows.size()> out;
    for (std::size_t k = 0; k < rows.size(); ++k) out[k] = {cut(rows[k].id), described(rows[k].id)};
    return out;
  }();
  if (&op < rows.data() || &op >= rows.data() + rows.size()) return nullptr;
  return &all[static_cast<std::size_t>(&op - rows.data())];
}

}  // namespace

nlohmann::json Operation::parameters() const {
  if (const auto* d = derived(*this)) return d->parameters;
  return cut(id);
}

std::optional<std::pair<std::string, bool>> Operation::missing(const nlohmann::json& arguments) const {
  const auto* d = derived(*this);
  const nlohmann::json computed = d ? nlohmann::json() : cut(id);
  const auto& p = d ? d->parameters : computed;
  const auto* required = pointer(p, {"required"});
  if (!required || !required->is_array() || required->empty()) return std::nullopt;
  for (const auto& r : *required) {
    if (!r.is_string()) continue;
    const auto& name = r.get_ref<const std::string&>();
    if (arguments.is_object() && arguments.contains(name)) continue;
    const auto* type = pointer(p, {"properties", name, "type"});
    bool nullable = type && type->is_array() && std::find(type->begin(), type->end(), "null") != type->end();
    return std::make_pair(name, nullable);
  }
  return std::nullopt;
}

std::string Operation::summary() const {
  if (const auto* d = derived(*this)) return d->summary;
  return described(id);
}

nlohmann::json needs_json(std::span<const Need> needs) {
  auto out = nlohmann::json::array();
  for (auto n : needs) out.push_back(std::string(name(n)));
  return out;
}

nlohmann::json listing() {
  auto rows_json = nlohmann::json::array();
  for (const auto& r : rows) {
    rows_json.push_back({{"id", std::string(r.id)},
                         {"cli", std::string(r.cli)},
                         {"summary", r.summary()},
                         {"read_only", r.read_only()},
                         {"needs", needs_json(r.needs)},
                         {"mcp_tool", r.mcp_tool ? nlohmann::json(std::string(*r.mcp_tool)) : nlohmann::json(nullptr)}});
  }
  return {{"api", 1}, {"operations", std::move(rows_json)}};
}

}  // namespace vornet::control::catalog

namespace vornet::control {

const catalog::Operation* Command::operation() const { return catalog::find(tag()); }

bool Command::mutates() const {
  if (op == Op::RenderOptions) return render_options().any();
  const auto* entry = operation();
  return entry && entry->effect == catalog::Effect::Change;
}

}  // namespace vornet::control
