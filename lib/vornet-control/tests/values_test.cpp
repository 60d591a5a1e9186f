// Every value type written (as a value tree and as compact text) reads back
// as the same value; the written forms leave out what is absent; the range
// checks that run before a value is applied.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <functional>
#include <random>
#include <set>

#include "vornet-base/json.hpp"
#include "vornet-control/catalog.hpp"
#include "vornet-control/command.hpp"
#include "vornet-control/request.hpp"
#include "vornet-control/schema.hpp"

namespace vornet::control {
namespace {

// Sends each value type through its writers and readers and checks the exact text where the layout
// matters. parsed() turns JSON text into the Content that the readers take, and round_trip() uses
// it to take a value through both the tree and the compact form. Further tests cover the ranges of
// navigation steps, requests built from commands, and agent names. The last one provokes refusals
// with an unknown member and compares the names they list with the published schema, so readers
// and schema cannot drift apart unnoticed.
Content parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto c = from_json(*v);
  EXPECT_TRUE(c);
  return *c;
}

// Writes `value` both ways and reads each form back with `read`.
template <typename T, typename Read>
void round_trip(const T& value, Read read) {
  auto tree = read(*from_json(to_value(value)));
  // A failed assertion leaves this helper alone; the calling test goes on with its next value.
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(*tree, value) << to_value(value).dump();
  std::string text;
  // write_compact adds to the end of the text, so it needs an empty string here.
  write_compact(text, value);
  auto compact = read(parsed(text));
  ASSERT_TRUE(compact) << compact.error() << " " << text;
  EXPECT_EQ(*compact, value) << text;
}

// Gives a float by its exact bits. 0x3fc00001 is the next value above 1.5, so a writer that drops
// digits would return 1.5 and fail the comparison.
float bits(std::uint32_t b) { return std::bit_cast<float>(b); }

TEST(ValueTypes, ViewsAndTargetsRoundTrip) {
  round_trip(Target{Target::Kind::Sheet, 4}, read_target);
  // The largest 64-bit value does not fit a double exactly, so a detour through floating point
  // would show.
  round_trip(Target{Target::Kind::Model, std::numeric_limits<std::uint64_t>::max()}, read_target);
  View sheet{1, 7, "abc", 3, {1600, 900}, bits(0x3fc00001), SheetView{true, 0.1f, {-1.5e9f, 3.25f}}};
  round_trip(sheet, read_view);
  View model{2, 8, "", 0, {0, 16384}, 2.0f, ModelView{{6.2831855f, -1.5507964f}, 0.01f, std::nullopt, {1e-7f, 0, -100}, 100}};
  round_trip(model, read_view);
  ModelView bare{{0.3f, 0.2f}, std::nullopt, std::nullopt, {0, 0, 0}, 1};
  round_trip(ViewValue{bare}, read_view_value);
  // Absent optional members are left out, and null reads as absent.
  EXPECT_FALSE(to_value(ViewValue{bare}).contains("distance"));
  auto with_nulls = read_view_value(
      parsed(R"({"kind":"model","angles":[0.3,0.2],"distance":null,"diagonal_fov":null,"target":[0,0,0],"zoom":1})"));
  ASSERT_TRUE(with_nulls);
  EXPECT_EQ(*with_nulls, ViewValue{bare});
}

TEST(ValueTypes, ViewpointsRoundTripBitForBit) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> any;
  // Drawing raw bits reaches the whole range of finite floats, tiny and huge ones included.
  // Infinities and NaNs are drawn again because they are written as null and could not be read
  // back.
  auto f = [&] {
    float x;
    do x = std::bit_cast<float>(any(rng));
    while (!std::isfinite(x));
    return x;
  };
  for (int k = 0; k < 200; ++k) {
    Viewpoint p;
    p.schema = any(rng);
    p.fingerprint = std::string(64, 'a');
    p.entry = {Target::Kind::Model, any(rng)};
    // The two remainders give every mix of the optional values: k = 0 has neither, 1 has both, 2
    // has just the second and 3 just the first. Braced lists are evaluated from left to right, so
    // the random draws keep their order.
    p.camera = ModelCamera{{f(), f()}, {f(), f(), f()}, f(), k % 2 ? std::optional(f()) : std::nullopt,
                           k % 3 ? std::optional(f()) : std::nullopt};
    p.look = Look{"purple", FixedSun{{f(), f()}}, DrawingOverlay{any(rng), k % 2 == 0}};
    round_trip(p, read_viewpoint);
  }
  Viewpoint sheet{1, "ff", {Target::Kind::Sheet, 0}, SheetCamera{false, {12.5f, -3}, 1e6f}, std::nullopt};
  round_trip(sheet, read_viewpoint);
  EXPECT_FALSE(to_value(sheet).contains("look"));
  auto null_look = parsed(
      R"({"schema":1,"fingerprint":"ff","entry":{"kind":"sheet","index":0},"camera":{"kind":"sheet","fitted":false,"center":[12.5,-3],"width":1000000},"look":null})");
  // The whole number 1000000 reads as the same float as 1e6f, and a null look equals an absent
  // one.
  EXPECT_EQ(read_viewpoint(null_look).value(), sheet);
  // This instant lies before 1970 and below the 32-bit minimum of -2147483648, so it needs a
  // signed 64-bit number. The absent summer_time is left out when written, as checked below.
  round_trip(Sun{SiteSun{-4102444800, std::nullopt}}, read_sun);
  round_trip(Sun{SiteSun{1700000000, false}}, read_sun);
  EXPECT_FALSE(to_value(Sun{SiteSun{1, std::nullopt}}).contains("summer_time"));
  // The single-precision digits are written exactly as the widened value.
  EXPECT_EQ(to_value(Sun{FixedSun{{0.1f, 45}}}).dump(), R"({"degrees":[0.10000000149011612,45.0],"kind":"fixed"})");
  std::string compact;
  write_compact(compact, Camera{ModelCamera{{0.1f, 0}, {0, 0, 0}, 1, 2, 3}});
  // The compact form writes the shortest digits that give back the float, 0.1, where the tree
  // shows the widened double. Its members come in writing order, kind first, not in name order.
  // Both forms read back as the same value.
  EXPECT_EQ(compact, R"({"kind":"model","angles":[0.1,0.0],"target":[0.0,0.0,0.0],"zoom":1.0,"distance":2.0,"diagonal_fov":3.0})");
  // Field writers put null where an optional value is absent.
  compact.clear();
  TextWriter fields(compact);
  fields.begin_object();
  // Unlike to_value of a whole viewpoint, which leaves an absent look out, write_field keeps the
  // name and writes null.
  write_field(fields, "look", std::optional<Look>{});
  write_field(fields, "entry", Target{Target::Kind::Model, 1});
  fields.end_object();
  EXPECT_EQ(compact, R"({"look":null,"entry":{"kind":"model","index":1}})");
  // Members written on into an object already open, with or without members.
  for (const bool first : {true, false}) {
    // The flag tells the writer whether the next member is the first and so needs no comma: after
    // "{" it does not, after {"a":1 it does.
    std::string open = first ? "{" : R"({"a":1)";
    {
      auto w = TextWriter::in_object(open, first);
      write_field(w, "look", std::optional<Look>{});
      write_field(w, "entry", Target{Target::Kind::Model, 1});
    }
    // The writer continues an object it did not open, so the closing brace is left to the caller.
    open += '}';
    // compact still holds the text from the field writers above and serves as the expected value,
    // so it must not be cleared in between.
    EXPECT_EQ(open, first ? compact : R"({"a":1,"look":null,"entry":{"kind":"model","index":1}})");
  }
  // A value that is not finite is written as null.
  EXPECT_TRUE(to_value(Sun{FixedSun{{std::numeric_limits<float>::infinity(), 0}}})["degrees"][0].is_null());
}

TEST(ValueTypes, NavigationRoundTrips) {
  using namespace nav;
  // The kind of a region decides whether its rect or its number is written. The other one has to
  // keep its default here, zeros or 0, since the reader cannot recover it and the comparison would
  // fail.
  const Navigation steps[] = {
      {Fit{}},
      {nav::Pixel{}},
      {Reset{}},
      {Pan{{0.25f, -2}}},
      {Orbit{{6.28f, -6.28f}}},
      {Fly{{80, 0, 0}, {0.5f, 0}}},
      {Zoom{0.01f}},
      {Frame{FrameRegion{FrameRegion::Kind::Rect, {1, 2, 3, 4}, 0}, 9, 0.1f}},
      {Frame{FrameRegion{FrameRegion::Kind::Zone, {}, 5}, std::nullopt, std::nullopt}},
      {Frame{FrameRegion{FrameRegion::Kind::Label, {}, 6}, 0, std::nullopt}},
      {ZoomAt{2, {0, 1}}},
  };
  for (const auto& s : steps) round_trip(s, read_navigation);
  // A step without data writes no value member at all; on reading, a null value is accepted for it
  // as well.
  EXPECT_EQ(to_value(Navigation{Fit{}}).dump(), R"({"action":"fit"})");
  std::string compact;
  write_compact(compact, Navigation{Frame{FrameRegion{FrameRegion::Kind::Zone, {}, 5}, std::nullopt, std::nullopt}});
  EXPECT_EQ(compact, R"({"action":"frame","value":{"region":{"zone":5}}})");
  EXPECT_EQ(read_navigation(parsed(R"({"action":"fit","value":null})")).value(), Navigation{Fit{}});
  // The value arrives before the action that says how to read it, so the reader may not depend on
  // member order.
  EXPECT_EQ(read_navigation(parsed(R"({"value":[0.25,0],"action":"pan"})")).value(), (Navigation{Pan{{0.25f, 0}}}));
  auto frame = read_navigation(parsed(R"({"action":"frame","value":{"region":{"label":2},"sheet":null}})"));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(std::get<Frame>(frame->step).sheet);
}

// Limits are tried at and just beyond their edges, through valid(), which is separate from
// reading: a step can be built or decoded and still be out of range.
TEST(ValueTypes, NavigationRanges) {
  using namespace nav;
  auto rect = [](std::uint32_t l, std::uint32_t t, std::uint32_t r, std::uint32_t b, std::optional<float> margin) {
    return Navigation{Frame{FrameRegion{FrameRegion::Kind::Rect, {l, t, r, b}, 0}, std::nullopt, margin}};
  };
  // NaN fails every ordered comparison, so valid() has to refuse it explicitly or ask whether a
  // value is inside the range, not whether it is outside.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zoom runs from 0.01 to 100 with both ends allowed, and a rect needs its left edge strictly
  // before its right. Fly bounds its axes together: 60 and 60 are each below 80, but their
  // combined length is about 84.9. A margin of -0.0 passes because it compares equal to 0. Zone 99
  // passes because a step alone cannot tell which zones exist.
  const std::pair<Navigation, bool> cases[] = {
      {{Fit{}}, true},
      {{Pan{{2, -2}}}, true},
      {{Pan{{2.001f, 0}}}, false},
      {{Pan{{nan, 0}}}, false},
      {{Orbit{{6.28f, -6.28f}}}, true},
      {{Orbit{{6.3f, 0}}}, false},
      {{Fly{{80, 0, 0}, {0, 0}}}, true},
      {{Fly{{60, 60, 0}, {0, 0}}}, false},
      {{Fly{{0, 0, 0}, {0.5f, 0}}}, true},
      {{Fly{{0, 0, 0}, {7, 0}}}, false},
      {{Zoom{0.01f}}, true},
      {{Zoom{100}}, true},
      {{Zoom{0.0099f}}, false},
      {{Zoom{0}}, false},
      {{Zoom{-1}}, false},
      {{Zoom{100.5f}}, false},
      {rect(10, 10, 10, 20, std::nullopt), false},
      {rect(20, 10, 10, 20, std::nullopt), false},
      {rect(0, 0, 10, 20, 0.0f), true},
      {rect(0, 0, 10, 20, 1.0f), true},
      {rect(0, 0, 10, 20, -0.0f), true},
      {rect(0, 0, 10, 20, -0.1f), false},
      {rect(0, 0, 10, 20, 1.5f), false},
      {{Frame{FrameRegion{FrameRegion::Kind::Zone, {}, 99}, std::nullopt, std::nullopt}}, true},
      {{ZoomAt{1, {0, 0}}}, true},
      {{ZoomAt{1, {1, 1}}}, true},
      {{ZoomAt{1, {1.01f, 0.5f}}}, false},
      {{ZoomAt{1, {-0.01f, 0.5f}}}, false},
      {{ZoomAt{101, {0.5f, 0.5f}}}, false},
  };
  for (const auto& [step, valid] : cases) EXPECT_EQ(step.valid(), valid) << to_value(step).dump();
}

TEST(ValueTypes, MeasureActionsRoundTrip) {
  using namespace measure;
  // Covers each action, with the largest 32-bit coordinate in Add and both an absent and a set
  // index in Select.
  const MeasureAction actions[] = {
      {Add{{{10, 20}, {4294967295u, 0}}, true, false}},
      {Mode{true}},
      {Select{std::nullopt}},
      {Select{3}},
      {SelectPoint{1, 2}},
      {MovePoint{1, 2, {3, 4}}},
      {InsertPoint{1, 2, {5, 6}}},
      {RemovePoint{1, 2}},
      {Delete{7}},
      {Clear{}},
      {CustomScale{0.5}},
      {StartCalibration{}},
      {StartCalibration{{{1, 1}, {2, 2}, {3, 3}}}},
      {CancelCalibration{}},
      {Calibrate{{0, 0}, {10, 0}, 2.5}},
      {Magnifier{MagnifierMode::AtPointer}},
  };
  for (const auto& a : actions) round_trip(a, read_measure_action);
  // Defaults are written out; an absent selection as null.
  EXPECT_EQ(to_value(MeasureAction{Add{{}, false, false}}).dump(), R"({"close":false,"finish":false,"kind":"add","points":[]})");
  EXPECT_EQ(to_value(MeasureAction{Select{}}).dump(), R"({"index":null,"kind":"select"})");
  // A missing index means the same as the null that is written for it.
  EXPECT_EQ(read_measure_action(parsed(R"({"kind":"select"})")).value(), MeasureAction{Select{}});
  // A whole number is accepted where a double is kept.
  EXPECT_EQ(read_measure_action(parsed(R"({"kind":"custom_scale","denominator":100})")).value(),
            MeasureAction{CustomScale{100.0}});
  // The points come before the kind, and the omitted close and finish read as false.
  EXPECT_EQ(read_measure_action(parsed(R"({"points":[[1,2]],"kind":"add"})")).value(),
            (MeasureAction{Add{{{1, 2}}, false, false}}));
}

TEST(ValueTypes, ChoicesAndOptionsRoundTrip) {
  for (auto b : {Background::White, Background::Black, Background::Gray, Background::Gradient, Background::Sky,
                 Background::Environment})
    round_trip(b, read_background);
  for (auto f : {ExportFormat::Pdf, ExportFormat::Png}) round_trip(f, read_export_format);
  for (auto g : {GroupBy::Type, GroupBy::Name, GroupBy::Floor, GroupBy::Property}) round_trip(g, read_group_by);
  round_trip(ShadowQuality{std::string("very-high")}, read_shadow_quality);
  // The reader takes any text, even an empty one, so a quality that came through it has not been
  // checked against the published names.
  round_trip(ShadowQuality{std::string("")}, read_shadow_quality);
  round_trip(ShadowQuality{16384u}, read_shadow_quality);
  // The numeric form stays a number; written as the text "16384" it would read back as the other
  // alternative and no longer be equal.
  EXPECT_TRUE(to_value(ShadowQuality{16384u}).is_number_unsigned());
  round_trip(MagnifierMode::Off, read_magnifier_mode);

  StillOptions empty;
  // Being empty depends on which members are set, not on their values: denoise set to false below
  // already makes the options non-empty.
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(to_value(empty).dump(), "{}");
  StillOptions only_denoise;
  only_denoise.denoise = false;
  EXPECT_FALSE(only_denoise.is_empty());
  std::string compact;
  write_compact(compact, only_denoise);
  EXPECT_EQ(compact, R"({"denoise":false})");
  // The values follow the order of the members, as the text below shows. A midtones value of 0 is
  // still written, because it is set.
  StillOptions all{std::array<std::uint32_t, 2>{2100, 1400}, 512, true, -4, 24, 4, 4, 2, 2.2f, -2, 0, 2, -1};
  round_trip(all, read_still_options);
  compact.clear();
  write_compact(compact, all);
  EXPECT_EQ(compact,
            R"({"size":[2100,1400],"samples":512,"denoise":true,"exposure":-4.0,"max_bounces":24,"sky_light":4.0,)"
            R"("indirect_light":4.0,"sun_strength":2.0,"sun_softness":2.2,"shadows":-2.0,"midtones":0.0,)"
            R"("highlights":2.0,"white_balance":-1.0})");
}

TEST(ValueTypes, CommandsRoundTripThroughRequests) {
  Command open = Command::make(Op::Open);
  open.set("path", std::string("/p/a b.bimx"));
  Command find = Command::make(Op::FindElements);
  find.set("session", std::uint64_t{3});
  find.set("model", std::uint64_t{0});
  Command options = Command::make(Op::RenderOptions);
  options.set("mipmaps", true);
  Command still = Command::make(Op::RenderStill);
  still.set("operation", std::uint64_t{5});
  Command cutout = Command::make(Op::Cutout);
  cutout.set("session", std::uint64_t{1});
  cutout.set("occurrence", std::uint64_t{2});
  cutout.set("rect", std::vector<std::uint32_t>{0, 0, 5, 5});

  auto compact = [](const Command& c) {
    std::string s;
    write_compact(s, c);
    return s;
  };
  // What happens to a member that was not set depends on the member. The target of open is written
  // as null, offset and limit as their defaults 0 and 100, and the size of cutout or the options
  // of render_still are left out.
  EXPECT_EQ(compact(open), R"({"op":"open","path":"/p/a b.bimx","target":null})");
  EXPECT_EQ(compact(find), R"({"op":"find_elements","session":3,"model":0,"offset":0,"limit":100})");
  EXPECT_EQ(compact(options),
            R"({"op":"render_options","instancing":null,"frustum_culling":null,"occlusion_culling":null,"mipmaps":true})");
  EXPECT_EQ(compact(still), R"({"op":"render_still","operation":5})");
  EXPECT_EQ(compact(cutout), R"({"op":"cutout","session":1,"occurrence":2,"rect":[0,0,5,5],"measurements":false})");

  Request request;
  request.command = open;
  std::string line;
  write_compact(line, request);
  // Absent instance and revision are written as null, but an absent agent is left out entirely.
  EXPECT_EQ(line, R"({"api":1,"instance":null,"revision":null,"command":{"op":"open","path":"/p/a b.bimx","target":null}})");
  request.instance = "42-7";
  request.revision = 9;
  // The quotes and the line break must be escaped, or the request would no longer be a single
  // valid line.
  request.agent = Agent{"claude \"code\"", "s\n1"};
  for (const auto& c : {open, find, options, still, cutout}) {
    request.command = c;
    // Without clearing, the next request would be appended to the previous one.
    line.clear();
    write_compact(line, request);
    auto back = read_request(line);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, request) << line;
    // The same command must also survive as a value tree, which takes a different path from the
    // text above.
    auto from_tree = read_command(to_value(c));
    ASSERT_TRUE(from_tree) << from_tree.error();
    EXPECT_EQ(*from_tree, c);
  }
}

TEST(Agents, PrintableNamesOfAtMost64Characters) {
  const std::string a64(64, 'a');
  std::string e64;
  // Each of the 64 characters takes two bytes in UTF-8, so the 128-byte name passes only if
  // characters are counted, not bytes.
  for (int k = 0; k < 64; ++k) e64 += "\u00e9";
  // An empty message means the agent is accepted. Spaces may lead a name but not make up all of
  // it, and U+3000 counts as a space. Control characters, U+0085 among them, and invalid UTF-8 are
  // refused. With both fields empty the name is reported, so it is checked first.
  const std::pair<Agent, std::string> cases[] = {
      {{"claude", "s"}, ""},
      {{a64, "s"}, ""},
      {{a64 + "a", "s"}, "Agent name must be 1\u201364 printable characters"},
      {{e64, "s"}, ""},
      {{"   ", "s"}, "Agent name must be 1\u201364 printable characters"},
      {{"", "s"}, "Agent name must be 1\u201364 printable characters"},
      {{"a\tb", "s"}, "Agent name must be 1\u201364 printable characters"},
      {{"a\x7f", "s"}, "Agent name must be 1\u201364 printable characters"},
      {{"a\u0085", "s"}, "Agent name must be 1\u201364 printable characters"},
      {{"\u3000\u3000", "s"}, "Agent name must be 1\u201364 printable characters"},
      {{"  lead", "s"}, ""},
      {{"claude", ""}, "Agent session must be 1\u201364 printable characters"},
      {{"", ""}, "Agent name must be 1\u201364 printable characters"},
      {{"a\xff", "s"}, "Agent name must be 1\u201364 printable characters"},
  };
  for (const auto& [agent, message] : cases) {
    auto r = agent.validate();
    EXPECT_EQ(r ? std::string() : r.error(), message) << agent.name;
  }
}

}  // namespace
}  // namespace vornet::control

namespace vornet::control {
namespace {

// The names a reader lists when it refuses an unknown member.
std::set<std::string> listed_names(const std::string& message) {
  std::set<std::string> names;
  // Starting at this phrase skips the refused name, which is quoted before it. From "unknown field
  // `zzz`, expected one of `a`, `b`" the result is a and b.
  const auto at = message.find(", expected ");
  // A refusal that lists no names gives an empty set.
  if (at == std::string::npos) return names;
  for (std::size_t open = message.find('`', at); open != std::string::npos; open = message.find('`', open)) {
    const auto close = message.find('`', open + 1);
    names.insert(message.substr(open + 1, close - open - 1));
    // Continues behind the closing mark; otherwise it would be taken for the next opening one.
    open = close + 1;
  }
  return names;
}

std::set<std::string> properties(const nlohmann::json& schema, std::string_view tag = {}) {
  std::set<std::string> names;
  // The tag member is left out because the readers do not name it among the fields they expect.
  for (const auto& [k, v] : schema["properties"].items())
    if (k != tag) names.insert(k);
  return names;
}

// The hand-written readers of the value types accept exactly the members
// their published definitions list.
TEST(ValueTypes, ReadersAcceptWhatTheirDefinitionsPublish) {
  using Reader = std::function<std::expected<bool, std::string>(const Content&)>;
  // The readers return different types, so each is wrapped to report just success or its message
  // and can then sit in one table.
  auto as_bool = [](auto read) -> Reader {
    return [read](const Content& c) -> std::expected<bool, std::string> {
      auto r = read(c);
      if (!r) return std::unexpected(r.error());
      return true;
    };
  };
  const std::pair<std::string, Reader> records[] = {
      {"View", as_bool(read_view)},
      {"Viewpoint", as_bool(read_viewpoint)},
      {"Look", as_bool(read_look)},
      {"DrawingOverlay", as_bool(read_drawing_overlay)},
      {"StillOptions", as_bool(read_still_options)},
  };
  for (const auto& [name, read] : records) {
    // The records also have required members, so the unknown name must be refused before a missing
    // one is reported; only that refusal lists the accepted names.
    auto refusal = read(parsed(R"({"zzz":1})"));
    ASSERT_FALSE(refusal) << name;
    EXPECT_EQ(listed_names(refusal.error()), properties(definition(name))) << name;
  }
  const std::pair<std::string, Reader> tagged[] = {
      {"ViewValue", as_bool(read_view_value)},
      {"Camera", as_bool(read_camera)},
      {"Sun", as_bool(read_sun)},
      {"MeasureAction", as_bool(read_measure_action)},
  };
  for (const auto& [name, read] : tagged) {
    const auto def = definition(name);
    // Each alternative has its own member list, so the probe carries the kind taken from the
    // schema and reaches the reader for exactly that kind.
    for (const auto& alternative : def["oneOf"]) {
      const std::string kind = alternative["properties"]["kind"]["const"];
      auto refusal = read(parsed(R"({"kind":")" + kind + R"(","zzz":1})"));
      ASSERT_FALSE(refusal) << name << " " << kind;
      EXPECT_EQ(listed_names(refusal.error()), properties(alternative, "kind")) << name << " " << kind;
    }
  }
  const auto navigation = definition("Navigation");
  for (const auto& alternative : navigation["oneOf"]) {
    const std::string action = alternative["properties"]["action"]["const"];
    // The choice between a member and a fresh null yields a temporary copy, which the reference
    // keeps alive for the rest of the pass.
    const auto& value = alternative["properties"].contains("value") ? alternative["properties"]["value"] : nlohmann::json();
    // Steps without a value, or with an array or a number as value, have no member names to
    // compare.
    if (!value.is_object() || value.value("type", "") != "object") continue;
    auto refusal = read_navigation(parsed(R"({"action":")" + action + R"(","value":{"zzz":1}})"));
    ASSERT_FALSE(refusal) << action;
    EXPECT_EQ(listed_names(refusal.error()), properties(value)) << action;
  }
  // The member table and the published operations agree member for member.
  const auto schema = command_schema();
  for (const auto& op : table::ops()) {
    auto refusal = read_command(parsed(R"({"op":")" + std::string(op.tag) + R"(","zzz":1})"));
    ASSERT_FALSE(refusal) << op.tag;
    if (op.flattened) continue;  // its refusal lists nothing
    EXPECT_EQ(listed_names(refusal.error()), properties(*catalog::variant(schema, op.tag), "op")) << op.tag;
  }
}

}  // namespace
}  // namespace vornet::control
