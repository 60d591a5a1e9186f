// The operation catalog, the classification of decoded commands, and the
// queries the command-line tool makes of the catalog and the schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kit/command_samples.hpp"
#include "vornet-control/catalog.hpp"
#include "vornet-control/command.hpp"
#include "vornet-control/schema.hpp"

namespace vornet::control {
namespace catalog_test {

using nlohmann::json;

// Samples are found by the operation's number, so their order must follow Op. The result is
// dereferenced without a check, so this relies on each sample being a command that decodes.
Command sample(Op op) { return *read_command(json::parse(samples::commands[static_cast<std::size_t>(op)])); }

TEST(Catalog, OneEntryPerOperation) {
  const auto rows = catalog::operations();
  // Fatal, because rows are read by index up to 43 further down. Together with the set of ids also
  // holding 44, it shows that no id occurs twice.
  ASSERT_EQ(rows.size(), 44u);
  std::set<std::string_view> ids, tags;
  for (const auto& r : rows) ids.insert(r.id);
  for (const auto& s : table::ops()) tags.insert(s.tag);
  EXPECT_EQ(ids, tags);
  EXPECT_EQ(ids.size(), 44u);
  // Catalog order differs from the variant order.
  EXPECT_EQ(rows[10].id, "home");
  // Positions are pinned because a listing is read by index too: OperationListing expects state at
  // 1, viewport at 9 and export_sheets at 37.
  EXPECT_EQ(rows[17].id, "render_options");
  EXPECT_EQ(rows[43].id, "show_element_in_3d");

  std::size_t tools = 0;
  for (const auto& r : rows) {
    tools += r.mcp_tool.has_value();
    // The command-line name is the id with dashes, so view_set becomes view-set. Three ids depart
    // from that rule and are spelled out below; a further exception needs its own branch.
    std::string dashed(r.id);
    for (auto& c : dashed)
      if (c == '_') c = '-';
    if (r.id == "operation") {
      EXPECT_EQ(r.cli, "wait");
    } else if (r.id == "show_link_in_3d") {
      EXPECT_EQ(r.cli, "link-3d");
    } else if (r.id == "show_element_in_3d") {
      EXPECT_EQ(r.cli, "element-3d");
    } else {
      EXPECT_EQ(r.cli, dashed);
    }
  }
  EXPECT_EQ(tools, 14u);
  // Compares arrays, so the order of the needs counts. An operation without needs gives an empty
  // array, not null.
  EXPECT_EQ(catalog::needs_json(catalog::find("capture")->needs), json::array({"window", "gpu"}));
  EXPECT_EQ(catalog::needs_json(catalog::find("render_still")->needs), json::array({"gpu", "ray_tracing"}));
  EXPECT_EQ(catalog::needs_json(catalog::find("state")->needs), json::array());
  for (auto id : {"viewport", "activate_sheet_link", "activate_sheet_label", "activate_sheet_row"})
    EXPECT_EQ(catalog::needs_json(catalog::find(id)->needs), json::array({"window"})) << id;
}

TEST(Catalog, ClassifiesDecodedCommands) {
  // Lists the operations that just read. One that is missing here, other than export_sheets, is
  // expected to be a change, so a new reading operation has to be added.
  const std::set<Op> reading = {Op::Capabilities, Op::State,        Op::List,       Op::Viewpoint,   Op::Operation,
                                Op::Capture,      Op::StillStatus,  Op::Diagnostics, Op::Drawings,   Op::LinkModels,
                                Op::Measurements, Op::SheetLinks,   Op::SheetZones, Op::Cutout,      Op::SheetLabels,
                                Op::SheetRows,    Op::FindElements, Op::SummarizeElements, Op::ProjectInfo,
                                Op::Element,      Op::Appearance};
  for (const auto& s : table::ops()) {
    const Command c = sample(s.op);
    ASSERT_NE(c.operation(), nullptr) << s.tag;
    EXPECT_EQ(c.operation()->id, s.tag);
    const auto effect = c.operation()->effect;
    if (s.op == Op::ExportSheets) {
      EXPECT_EQ(effect, catalog::Effect::File);
    } else {
      EXPECT_EQ(effect, reading.contains(s.op) ? catalog::Effect::Read : catalog::Effect::Change) << s.tag;
    }
    // Writing a file does not count as mutating: export_sheets has the File effect and must answer
    // false. For render_options this also requires a sample that sets some option, since the empty
    // command further down does not mutate although its effect is Change.
    EXPECT_EQ(c.mutates(), effect == catalog::Effect::Change) << s.tag;
  }
  EXPECT_FALSE(read_command(json::parse(R"({"op":"render_options"})"))->mutates());
  // Explicit nulls count as options left out, so this command changes nothing either.
  EXPECT_FALSE(
      read_command(json::parse(R"({"op":"render_options","instancing":null,"frustum_culling":null,"occlusion_culling":null,"mipmaps":null})"))
          ->mutates());
  // What counts is that an option is given, not its value: turning mipmaps off mutates as much as
  // turning them on.
  EXPECT_TRUE(read_command(json::parse(R"({"op":"render_options","mipmaps":false})"))->mutates());
  EXPECT_TRUE(read_command(json::parse(R"({"op":"render_options","mipmaps":true})"))->mutates());
  EXPECT_EQ(sample(Op::Operation).operation()->cli, "wait");
}

// The road an operation is answered by agrees with what it does: what is
// answered between frames only reads and needs nothing, a capture needs the
// drawn frame, the still job's operations are the ones about the still, an
// arm needs no renderer, and only changes show an agent acting on the view.
TEST(Catalog, RoadsAndActivitiesAgreeWithEffectsAndNeeds) {
  auto has = [](const catalog::Operation& r, catalog::Need n) {
    return std::ranges::find(r.needs, n) != r.needs.end();
  };
  std::set<std::string_view> stills;
  for (const auto& r : catalog::operations()) {
    switch (r.road) {
      // Both roads share one rule: read, need nothing and show nothing.
      case catalog::Road::Observed:
      case catalog::Road::Listed:
        EXPECT_EQ(r.effect, catalog::Effect::Read) << r.id;
        EXPECT_TRUE(r.needs.empty()) << r.id;
        EXPECT_EQ(r.shown, catalog::Shown::Nothing) << r.id;
        break;
      case catalog::Road::Frame:
        EXPECT_TRUE(has(r, catalog::Need::Window) && has(r, catalog::Need::Gpu)) << r.id;
        break;
      case catalog::Road::Still:
        // Collected here and compared as a set after the loop, which catches an operation missing
        // from this road as well as one too many.
        stills.insert(r.id);
        break;
      case catalog::Road::Arm:
        // An arm answers from the application's state: no renderer takes part.
        EXPECT_FALSE(has(r, catalog::Need::Gpu) || has(r, catalog::Need::RayTracing)) << r.id;
        break;
    }
    // Comparing two booleans makes this hold in both directions: a file effect must show as
    // exporting, and exporting must come from a file effect. The check after it runs one way, so a
    // change may be shown as something else.
    EXPECT_EQ(r.shown == catalog::Shown::Exporting, r.effect == catalog::Effect::File) << r.id;
    if (r.shown == catalog::Shown::Opening || r.shown == catalog::Shown::Showing ||
        r.shown == catalog::Shown::Navigating || r.shown == catalog::Shown::Adjusting ||
        r.shown == catalog::Shown::Measuring) {
      EXPECT_EQ(r.effect, catalog::Effect::Change) << r.id;
    }
  }
  EXPECT_EQ(stills, (std::set<std::string_view>{"render_still", "still_status", "still_cancel"}));
}

TEST(CatalogQueries, LookupsByIdToolAndField) {
  // Three spellings exist side by side: the id view_set, the command-line name view-set and the
  // tool name get_state. find takes ids alone, so the other two give null.
  EXPECT_EQ(catalog::find("view-set"), nullptr);
  EXPECT_EQ(catalog::find("get_state"), nullptr);
  EXPECT_EQ(catalog::find("view_set")->cli, "view-set");
  EXPECT_EQ(catalog::find_tool("get_state")->id, "state");
  // navigate is an operation without a tool, so looking it up as a tool finds nothing.
  EXPECT_EQ(catalog::find_tool("navigate"), nullptr);
  EXPECT_EQ(catalog::read_from("session")->id, "state");
  EXPECT_EQ(catalog::read_from("operation"), nullptr);

  const json odd = {{"oneOf", {{"properties", {{"op", {{"const", "state"}}}}}}},
                    {"anyOf", json::array({{{"properties", {{"op", {{"const", "state"}}}}}}})}};
  // A `oneOf` that is present decides alone: here it is an object and not an array, nothing is
  // found, and the valid `anyOf` beside it is not tried. Without `oneOf` the same `anyOf` is
  // searched.
  EXPECT_EQ(catalog::variant(json{{"oneOf", json::object()}, {"anyOf", odd["anyOf"]}}, "state"), nullptr);
  EXPECT_NE(catalog::variant(json{{"anyOf", odd["anyOf"]}}, "state"), nullptr);
}

TEST(CatalogQueries, ParametersCarryExactlyTheDefinitionsTheyNeed) {
  const json schema = command_schema();
  for (const auto& op : catalog::operations()) {
    const json p = op.parameters();
    // Fatal, because p is const and indexing a const json with an absent key is not allowed. The
    // lines below therefore also rely on `properties` and `required` being there.
    ASSERT_TRUE(p.is_object()) << op.id;
    EXPECT_FALSE(p.contains("description"));
    EXPECT_FALSE(p["properties"].contains("op"));
    for (const auto& r : p["required"]) EXPECT_NE(r, "op");
    // The attached definitions are the closure of the references, nothing more.
    std::set<std::string> wanted;
    // Starts from the names the properties refer to and follows the references of each definition
    // in turn. A name already in `wanted` is skipped, so definitions that refer to themselves or
    // to each other do not keep the loop running.
    std::vector<std::string> pending = catalog::references(p["properties"]);
    while (!pending.empty()) {
      auto n = pending.back();
      pending.pop_back();
      if (!wanted.insert(n).second) continue;
      for (auto& r : catalog::references(schema["$defs"][n])) pending.push_back(r);
    }
    std::set<std::string> attached;
    if (p.contains("$defs"))
      for (const auto& [k, v] : p["$defs"].items()) attached.insert(k);
    EXPECT_EQ(attached, wanted) << op.id;
  }
  std::set<std::string> viewpoint_defs;
  // Kept in a variable because items() just refers to the json it walks. The six names are reached
  // in steps: Viewpoint leads to Target, Camera and Look, and Look leads to Sun and
  // DrawingOverlay.
  const json viewpoint_set = catalog::find("viewpoint_set")->parameters();
  for (const auto& [k, v] : viewpoint_set["$defs"].items()) viewpoint_defs.insert(k);
  EXPECT_EQ(viewpoint_defs, (std::set<std::string>{"Camera", "DrawingOverlay", "Look", "Sun", "Target", "Viewpoint"}));
  // With no references the key is left out altogether, not attached as an empty object.
  EXPECT_FALSE(catalog::find("list")->parameters().contains("$defs"));

  // Covers a definition that refers to itself, a name that is not defined and a reference outside
  // `$defs`. Self is copied once, the other two are passed over without failing, and Other stays
  // out because nothing refers to it.
  json target = {{"a", {{"$ref", "#/$defs/Self"}}}, {"b", {{"$ref", "#/$defs/Missing"}}}, {"c", {{"$ref", "#/x"}}}};
  const json defs = {{"Self", {{"items", {{"$ref", "#/$defs/Self"}}}}}, {"Other", json::object()}};
  catalog::attach_definitions(target, &defs);
  EXPECT_EQ(target["$defs"], json({{"Self", defs["Self"]}}));
}

TEST(CatalogQueries, MissingArgumentsAndSummaries) {
  EXPECT_EQ(catalog::find("list")->missing(json::object()), std::make_pair(std::string("session"), false));
  EXPECT_EQ(catalog::find("drawing")->missing(json{{"session", 1}, {"occurrence", 2}}),
            std::make_pair(std::string("choice"), true));
  // An explicit null answers the question for choice, while leaving it out is reported with true.
  // The required session of list comes with false.
  EXPECT_EQ(catalog::find("drawing")->missing(json{{"session", 1}, {"occurrence", 2}, {"choice", nullptr}}),
            std::nullopt);
  EXPECT_EQ(catalog::find("state")->missing(json::object()), std::nullopt);
  EXPECT_EQ(catalog::find("state")->summary(), "Read a coherent snapshot.");
  // An operation that the schema does not know yields an empty summary and null parameters instead
  // of an exception.
  const catalog::Operation unknown{"nope", "nope", {}, std::nullopt, catalog::Effect::Read};
  EXPECT_EQ(unknown.summary(), "");
  EXPECT_TRUE(unknown.parameters().is_null());
}

TEST(CatalogQueries, OperationListing) {
  const json listing = catalog::listing();
  EXPECT_EQ(listing["api"], 1);
  ASSERT_EQ(listing["operations"].size(), 44u);
  const json& state = listing["operations"][1];
  // json keeps object keys sorted, so the dump is stable and can be compared as one string.
  EXPECT_EQ(state.dump(),
            R"({"cli":"state","id":"state","mcp_tool":"get_state","needs":[],"read_only":true,"summary":"Read a coherent snapshot."})");
  const json& exports = listing["operations"][37];
  EXPECT_EQ(exports["id"], "export_sheets");
  EXPECT_EQ(exports["read_only"], false);
  EXPECT_EQ(exports["mcp_tool"], "export_sheets");
  const json& viewport = listing["operations"][9];
  EXPECT_EQ(viewport["needs"], json::array({"window"}));
  // The key is written even for an operation without a tool, with null as its value.
  EXPECT_TRUE(viewport["mcp_tool"].is_null());
}

}  // namespace
}  // namespace vornet::control
