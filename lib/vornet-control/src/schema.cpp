/*
 * Builds the JSON Schema of the commands from the operation table. command_schema makes one object
 * schema per operation, going down from operation to member to shape to primitive kind, with named
 * types written as references. It then gathers the definitions those references need, following
 * references inside definitions too. Names tie the steps together: what named_type returns must be
 * a key in definition(), or the reference gets no entry under $defs.
 */
#include "vornet-control/schema.hpp"

#include <map>
#include <string>
#include <vector>

#include "vornet-control/catalog.hpp"
#include "vornet-control/choices.hpp"
#include "vornet-control/measure.hpp"
#include "vornet-control/navigation.hpp"
#include "vornet-control/options.hpp"
#include "vornet-control/table.hpp"
#include "vornet-control/view.hpp"
#include "vornet-control/viewpoint.hpp"
#include "schema_kit.hpp"

namespace vornet::control {

namespace {

using namespace schema;
using table::Kind;

std::string_view named_type(table::Named n) {
  switch (n) {
    case table::Named::Target: return "Target";
    case table::Named::Navigation: return "Navigation";
    case table::Named::View: return "View";
    case table::Named::Viewpoint: return "Viewpoint";
    case table::Named::MeasureAction: return "MeasureAction";
    case table::Named::StillOptions: return "StillOptions";
    case table::Named::Background: return "Background";
    case table::Named::ExportFormat: return "ExportFormat";
    case table::Named::GroupBy: return "GroupBy";
    case table::Named::ShadowQuality: return "ShadowQuality";
  }
  return "";
}

json kind_schema(Kind k) {
  switch (k) {
    case Kind::U64: return uint64();
    case Kind::Index: return uint();
    case Kind::U32: return uint32();
    case Kind::I32: return int32();
    case Kind::I64: return int64();
    case Kind::F32: return float32();
    case Kind::Bool: return boolean();
    case Kind::Text: return text();
    // An empty schema, which accepts every value.
    default: return json::object();
  }
}

json shape_schema(const table::Shape& s) {
  switch (s.kind) {
    // The items are primitive kinds. F32 with length 3 gives an array of numbers whose minItems
    // and maxItems are both 3.
    case Kind::Fixed: return fixed(kind_schema(s.item), s.length);
    case Kind::List: return list(kind_schema(s.item));
    case Kind::Named: return ref(named_type(s.named));
    default: return kind_schema(s.kind);
  }
}

json member_schema(const table::MemberSpec& m) {
  json s = shape_schema(m.shape);
  // Comes before the description and the default because nullable() may wrap a reference in
  // "anyOf"; both then sit on the outer schema instead of inside one branch.
  if (m.presence == table::Presence::Nullable || m.presence == table::Presence::Optional) s = nullable(std::move(s));
  s = described(std::move(s), m.description);
  switch (m.fallback) {
    case table::Default::Zero: s["default"] = 0; break;
    case table::Default::Hundred: s["default"] = 100; break;
    case table::Default::False: s["default"] = false; break;
    case table::Default::Null: s["default"] = nullptr; break;
    case table::Default::None:
    case table::Default::Empty: break;
  }
  return s;
}

json operation_schema(const table::OpSpec& op) {
  json s = {{"type", "object"}, {"additionalProperties", false}};
  json properties = json::object();
  auto required = json::array({"op"});
  for (const auto& m : op.members) {
    properties[std::string(m.name)] = member_schema(m);
    // `op` already leads the list and is required for each operation; the table decides about the
    // rest.
    if (table::schema_required(m)) required.push_back(std::string(m.name));
  }
  properties["op"] = tag(op.tag);
  s["properties"] = std::move(properties);
  s["required"] = std::move(required);
  return described(std::move(s), op.description);
}

}  // namespace

nlohmann::json definition(std::string_view name) {
  // Holds functions, not finished schemas, so each call builds a fresh value. An unknown name
  // gives null, which command_schema uses to pass over it.
  static const std::map<std::string_view, json (*)()> defs = {
      {"Background", background_schema},
      {"Camera", camera_schema},
      {"DrawingOverlay", drawing_overlay_schema},
      {"ExportFormat", export_format_schema},
      {"FrameRegion", frame_region_schema},
      {"GroupBy", group_by_schema},
      {"Look", look_schema},
      {"MagnifierMode", magnifier_mode_schema},
      {"MeasureAction", measure_action_schema},
      {"Navigation", navigation_schema},
      {"ShadowQuality", shadow_quality_schema},
      {"StillOptions", still_options_schema},
      {"Sun", sun_schema},
      {"Target", target_schema},
      {"View", view_schema},
      {"ViewValue", view_value_schema},
      {"Viewpoint", viewpoint_schema},
  };
  auto it = defs.find(name);
  return it == defs.end() ? json(nullptr) : it->second();
}

nlohmann::json command_schema() {
  json root = {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
               {"title", "Command"},
               {"description", "Strict allowlist. All pages are limited to 100 entries."}};
  auto one_of = json::array();
  for (const auto& op : table::ops()) one_of.push_back(operation_schema(op));
  root["oneOf"] = std::move(one_of);
  // Every named type reachable from the operations, each once.
  json defs = json::object();
  std::vector<std::string> pending = catalog::references(root);
  while (!pending.empty()) {
    auto name = std::move(pending.back());
    pending.pop_back();
    // A name can be waiting more than once, and definitions may refer to each other; skipping
    // finished names keeps each entry single and lets the loop end.
    if (defs.contains(name)) continue;
    json d = definition(name);
    if (d.is_null()) continue;
    // Must come before `d` is moved into `defs`, since the references are read from it.
    for (auto& r : catalog::references(d)) pending.push_back(std::move(r));
    defs[name] = std::move(d);
  }
  root["$defs"] = std::move(defs);
  return root;
}

}  // namespace vornet::control
