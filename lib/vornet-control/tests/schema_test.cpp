// The published command schema: its shape, the members it draws from the
// member table, and its validity under a real draft 2020-12 validator.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "kit/temp_env.hpp"
#include "kit/command_samples.hpp"
#include "vornet-base/json.hpp"
#include "vornet-control/catalog.hpp"
#include "vornet-control/command.hpp"
#include "vornet-control/schema.hpp"

namespace vornet::control {
namespace schema_test {

using nlohmann::json;

// Holds the generated command schema against literal expectations, against the member table and
// against an outside validator. op_schema() picks one operation's alternative and returns a
// reference into the schema passed in, so that schema must outlive the result. The first two tests
// pin the root, the definitions and chosen members, and the third counts members for the
// positional form. The last decodes the sample commands, writes schema and samples to a temporary
// directory and lets a Python script report each disagreement.
const json& op_schema(const json& schema, std::string_view id) {
  const auto* v = catalog::variant(schema, id);
  EXPECT_NE(v, nullptr) << id;
  // Static, so that the reference returned for an unknown id stays valid after the call.
  static const json none;
  return v ? *v : none;
}

TEST(CommandSchema, RootAndDefinitions) {
  const json s = command_schema();
  // Compared as a set, so an extra root key fails the test just as a missing one does.
  std::set<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"$defs", "$schema", "description", "oneOf", "title"}));
  EXPECT_EQ(s["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(s["title"], "Command");
  EXPECT_EQ(s["description"], "Strict allowlist. All pages are limited to 100 entries.");
  // The loop below indexes 44 alternatives, so a wrong count must stop the test here. A new
  // operation means changing both numbers.
  ASSERT_EQ(s["oneOf"].size(), 44u);
  std::set<std::string> defs;
  for (const auto& [k, v] : s["$defs"].items()) defs.insert(k);
  EXPECT_EQ(defs, (std::set<std::string>{"Background", "Camera", "DrawingOverlay", "ExportFormat", "FrameRegion",
                                         "GroupBy", "Look", "MagnifierMode", "MeasureAction", "Navigation",
                                         "ShadowQuality", "StillOptions", "Sun", "Target", "View", "ViewValue",
                                         "Viewpoint"}));
  // Every operation names itself at /properties/op/const, in variant order.
  for (std::size_t k = 0; k < 44; ++k) {
    const json& alt = s["oneOf"][k];
    // The k-th alternative is matched with the k-th table entry, so both lists have to keep the
    // same order.
    EXPECT_EQ(alt["/properties/op/const"_json_pointer], table::ops()[k].tag);
    EXPECT_EQ(alt["type"], "object");
    EXPECT_EQ(alt["additionalProperties"], false);
    EXPECT_EQ(alt["required"][0], "op");
    EXPECT_TRUE(alt["description"].is_string());
    for (const auto& [name, member] : alt["properties"].items())
      if (name != "op") {
        EXPECT_TRUE(member.contains("description")) << table::ops()[k].tag << "." << name;
      }
  }
  // Every reference names a definition.
  for (const auto& name : catalog::references(s)) EXPECT_TRUE(s["$defs"].contains(name)) << name;
}

// Takes operations that differ in how a member may be absent: required, optional with a default,
// optional without one, and nullable yet required. Clients see these differences, so each is
// checked separately.
TEST(CommandSchema, MembersAsPublished) {
  const json s = command_schema();
  EXPECT_EQ(op_schema(s, "capabilities")["properties"].size(), 1u);
  EXPECT_EQ(op_schema(s, "capabilities")["required"], json::array({"op"}));

  const json& list = op_schema(s, "list");
  // offset and limit have defaults, so they are not listed as required and a bare session is
  // enough.
  EXPECT_EQ(list["required"], json::array({"op", "session"}));
  EXPECT_EQ(list["properties"]["offset"],
            json::parse(R"({"type":"integer","format":"uint","minimum":0,"default":0,"description":"Zero-based page offset."})"));
  EXPECT_EQ(list["properties"]["limit"]["default"], 100);
  EXPECT_EQ(list["properties"]["session"]["format"], "uint64");

  const json& drawing = op_schema(s, "drawing");
  // choice accepts null but must still be written out: it is required and has no default. cut,
  // with its default of false, may be left out.
  EXPECT_EQ(drawing["required"], json::array({"op", "session", "occurrence", "choice"}));
  EXPECT_EQ(drawing["properties"]["choice"]["type"], json::array({"integer", "null"}));
  EXPECT_FALSE(drawing["properties"]["choice"].contains("default"));
  EXPECT_EQ(drawing["properties"]["cut"]["default"], false);

  // A reference cannot take a null type beside it, so the optional target is an anyOf of the
  // definition and null. Simple types list null in their type array instead, as mipmaps does
  // below.
  EXPECT_EQ(op_schema(s, "open")["properties"]["target"],
            json::parse(R"({"anyOf":[{"$ref":"#/$defs/Target"},{"type":"null"}],"description":"Optional exact publishing target."})"));
  EXPECT_EQ(op_schema(s, "open")["required"], json::array({"op", "path"}));

  const json& render = op_schema(s, "render_options");
  EXPECT_EQ(render["required"], json::array({"op"}));
  EXPECT_EQ(render["properties"].size(), 5u);
  EXPECT_EQ(render["properties"]["mipmaps"],
            json::parse(R"({"type":["boolean","null"],"description":"Use texture mip levels."})"));
  EXPECT_EQ(render["description"], "Query or update persistent model optimization preferences.");

  EXPECT_EQ(op_schema(s, "export_sheets")["required"], json::array({"op", "session", "sheets", "format", "path"}));
  const json& cutout = op_schema(s, "cutout");
  EXPECT_EQ(cutout["required"], json::array({"op", "session", "occurrence", "rect"}));
  EXPECT_EQ(cutout["properties"]["size"]["type"], json::array({"array", "null"}));
  EXPECT_EQ(cutout["properties"]["size"]["items"]["format"], "uint32");
  // Two entries exactly describe a size, four a rect; the limits are what keeps a longer array
  // out.
  EXPECT_EQ(cutout["properties"]["size"]["minItems"], 2);
  EXPECT_FALSE(cutout["properties"]["size"].contains("default"));
  EXPECT_EQ(cutout["properties"]["rect"]["maxItems"], 4);

  const json& still = op_schema(s, "render_still");
  // A direct reference, without the null alternative that the target of open has; the member is
  // optional because required does not list it.
  EXPECT_EQ(still["properties"]["options"]["$ref"], "#/$defs/StillOptions");
  EXPECT_FALSE(still["properties"]["options"].contains("default"));
  EXPECT_EQ(still["required"], json::array({"op", "operation"}));

  // model publishes an explicit null default, while kind in the next check has no default at all.
  // The two are different schemas even though both members may be omitted.
  EXPECT_EQ(op_schema(s, "show_link_in_3d")["properties"]["model"]["default"], nullptr);
  EXPECT_FALSE(op_schema(s, "find_elements")["properties"]["kind"].contains("default"));
  EXPECT_EQ(op_schema(s, "find_elements")["properties"]["floor"]["type"], json::array({"integer", "null"}));
  // Signed, so instants before 1970 can be given.
  EXPECT_EQ(op_schema(s, "sunlight")["properties"]["instant"]["format"], "int64");
  EXPECT_EQ(op_schema(s, "environment")["properties"]["sun"]["items"]["format"], "float");
  EXPECT_EQ(op_schema(s, "viewpoint")["description"],
            "Read the current position and look as a portable viewpoint, or with `home`\n"
            "the active model's opening (published Home) view. Reports `loading` while\n"
            "the open file is fingerprinted the first time.");

  // The definitions as their own types publish them; keys print in byte order.
  EXPECT_EQ(s["$defs"]["ShadowQuality"].dump(),
            R"({"anyOf":[{"description":"low, medium, high, very-high, ultra or extreme.","enum":["low","medium","high","very-high","ultra","extreme"],"type":"string"},)"
            R"({"description":"Legacy alias: 2048 selects low, 4096 high, 8192 ultra, 16384 extreme.","format":"uint32","minimum":0,"type":"integer"}],)"
            R"("description":"Named quality preset or compatible numeric shadow-resolution alias."})");
  EXPECT_EQ(s["$defs"]["Target"]["oneOf"][1].dump(),
            R"({"additionalProperties":false,"description":"Sheet occurrence.","properties":{"index":{"format":"uint","minimum":0,"type":"integer"},"kind":{"const":"sheet","type":"string"}},"required":["kind","index"],"type":"object"})");
  EXPECT_EQ(s["$defs"]["MeasureAction"]["oneOf"].size(), 14u);
  // Alternatives are addressed by position, so putting a new action before these shifts the
  // indices.
  EXPECT_EQ(s["$defs"]["MeasureAction"]["oneOf"][2]["required"], json::array({"kind"}));
  EXPECT_EQ(s["$defs"]["MeasureAction"]["oneOf"][10]["properties"]["points"]["default"], json::array());
  EXPECT_EQ(s["$defs"]["Navigation"]["oneOf"].size(), 9u);
  EXPECT_EQ(s["$defs"]["StillOptions"]["properties"].size(), 13u);
  // None of the 13 members is required, which makes an empty object a valid set of options.
  EXPECT_FALSE(s["$defs"]["StillOptions"].contains("required"));
  EXPECT_EQ(s["$defs"]["Look"]["properties"]["sun"], json::parse(R"({"$ref":"#/$defs/Sun"})"));
}

// The member table's presence rules agree with the positional counts that
// clients rely on (required / all values after the tag).
TEST(CommandSchema, PositionalCountsFollowTheTable) {
  // Each pair is the number of required values and of all values, the tag not counted. List is 1
  // and 3: session, then offset and limit with defaults. Open is 2 and 2 although its schema
  // requires path alone, so by position the target has to be given too.
  const std::pair<Op, std::pair<int, int>> counts[] = {
      {Op::List, {1, 3}},         {Op::Open, {2, 2}},          {Op::Viewpoint, {0, 1}},
      {Op::Environment, {5, 6}},  {Op::Sunlight, {3, 5}},      {Op::RenderStill, {1, 2}},
      {Op::Drawing, {3, 4}},      {Op::ShowLinkIn3d, {3, 4}},  {Op::Cutout, {3, 5}},
      {Op::ExportSheets, {4, 5}}, {Op::ActivateSheetRow, {3, 4}}, {Op::ShowElementIn3d, {2, 3}},
      {Op::FindElements, {2, 10}}, {Op::SummarizeElements, {2, 11}}, {Op::Appearance, {2, 4}},
  };
  for (const auto& [op, expected] : counts) {
    int required = 0;
    // Adds one for each member that the positional form cannot do without.
    for (const auto& m : table::definition(op).members) required += table::positional_required(m);
    EXPECT_EQ(required, expected.first) << table::tag(op);
    EXPECT_EQ(static_cast<int>(table::definition(op).members.size()), expected.second) << table::tag(op);
  }
}

// Runs the draft 2020-12 validator of python3-jsonschema over the schema and
// over sample requests.
TEST(CommandSchema, ValidatesUnderDraft202012) {
  // Must live until the script has finished, as the files it reads lie in this temporary
  // directory.
  kit::IsolatedHome home;
  const auto dir = home.tmp();
  json valid = json::array();
  for (auto text : samples::commands) {
    auto c = json::parse(text);
    ASSERT_TRUE(read_command(c)) << text;  // every sample decodes too
    valid.push_back(c);
    // The written forms validate as well.
    valid.push_back(to_value(*read_command(c)));
  }
  // Each sample breaks one rule, such as an unknown member, a missing session, a number below the
  // minimum, a third entry in a pair or a capital in an enum name. The drawing sample lacks
  // choice, which may be null but not absent.
  json invalid = json::array({
      json::parse(R"({"op":"state","session":1})"),
      json::parse(R"({"op":"list"})"),
      json::parse(R"({"op":"list","session":-1})"),
      json::parse(R"({"op":"open","path":"/a","target":{"kind":"model","index":0,"page":1}})"),
      json::parse(R"({"op":"viewport","size":[1,2,3]})"),
      json::parse(R"({"op":"environment","quality":"Ultra"})"),
      json::parse(R"({"op":"get_state"})"),
      json::parse(R"({"op":"drawing","session":1,"occurrence":2})"),
      json::parse(R"({"op":"measure","session":1,"occurrence":2,"action":{"kind":"clear","index":0}})"),
  });
  {
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the script opens them.
    std::ofstream(dir / "schema.json") << command_schema().dump();
    std::ofstream(dir / "samples.json") << json{{"valid", valid}, {"invalid", invalid}}.dump();
    // A missing module ends the script with SKIP and status 0, which tells it apart from a schema
    // that fails.
    std::ofstream(dir / "check.py") << R"(import json, sys
try:
    import jsonschema
except ImportError:
    print("SKIP")
    sys.exit(0)
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
samples = json.load(open(sys.argv[2]))
for s in samples["valid"]:
    for e in validator.iter_errors(s):
        print("REFUSED", json.dumps(s), e.message)
        break
for s in samples["invalid"]:
    if validator.is_valid(s):
        print("ACCEPTED", json.dumps(s))
print("DONE")
)";
  }
  // Skipping leaves the test at this point; the decoding of the samples above has already been
  // checked.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  // Error output is merged into the same stream, so a traceback, for instance from check_schema,
  // shows up in the failed comparison.
  const std::string cmd = "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "schema.json").string() +
                          " " + (dir / "samples.json").string() + " 2>&1";
  std::string out;
  // If the process cannot be started, out stays empty and the final comparison fails.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with SKIP.
  if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << "python3 module jsonschema is missing (Debian python3-jsonschema)";
  EXPECT_EQ(out, "DONE\n");
}

}  // namespace
}  // namespace vornet::control
