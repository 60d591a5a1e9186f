// The command arms driven through the windowless session over real files:
// the wren manual (sheets: viewpoints, measuring, cut-outs, exports), a
// SketchUp sample (viewpoints with their look, elements) and a kit-built BIMx
// book (links, labels, rows, zones, elements, link models). Each case checks
// the reply and the state it changed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "agent_session.hpp"
#include "kit/linked_book.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "vornet-base/base64.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using agent_test::AgentSession;
using nlohmann::json;

std::optional<std::filesystem::path> sample_file(const std::string& relative) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / relative)) return std::nullopt;
  return *dir / relative;
}

// The viewer under a home of its own, with one file open.
class AgentArms : public ::testing::Test {
 protected:
  kit::IsolatedHome home;
  std::optional<AgentSession> agent;
  json session;  // the open document's session

  // Starts the viewer, opens `path` and waits for it.
  AgentSession& open_file(const std::filesystem::path& path) {
    AgentSession& s = agent.emplace(KESTRIN_EXE);
    auto open = s.command({{"op", "open"}, {"path", path.string()}, {"target", nullptr}});
    EXPECT_EQ(s.settle(open["result"]["operation"])["status"], "settled") << open;
    session = s.command({{"op", "state"}})["result"]["session"];
    return s;
  }
};

// The failure text of a reply, else the whole reply (so a success shows in the message).
std::string detail(const json& reply) {
  if (reply.contains("error") && reply["error"].contains("detail") && reply["error"]["detail"].is_string()) {
    return reply["error"]["detail"].get<std::string>();
  }
  return reply.dump().substr(0, 600);
}

// The page count pdfinfo reads from a PDF; -1 when it reads none.
int pdf_pages(const std::string& path) {
  auto info = kit::run_process({"/usr/bin/pdfinfo", path}, "", std::chrono::seconds(60));
  const auto at = info.out.find("\nPages:");
  if (at == std::string::npos) return -1;
  return std::stoi(info.out.substr(at + 7));
}

// A read repeated while it loads, for work that takes minutes on a sanitizer build.
json ready_slow(AgentSession& s, const json& command) {
  json reply;
  for (int round = 0; round < 6; ++round) {
    reply = s.ready(command);
    if (!reply["result"].is_object() || reply["result"].value("status", "") != "loading") break;
  }
  return reply;
}

// Every change reply names a queued operation; waits for it to settle.
void settles(AgentSession& s, const json& reply) {
  ASSERT_TRUE(reply.contains("result") && reply["result"].is_object()) << reply;
  ASSERT_EQ(reply["result"]["status"], "queued") << reply;
  EXPECT_EQ(s.settle(reply["result"]["operation"])["status"], "settled") << reply;
}

TEST_F(AgentArms, WrenManualViewpointsMeasuringCutoutsAndExports) {
  const auto pdf = sample_file("pdf/wren-assembly-manual.pdf");
  if (!pdf) GTEST_SKIP() << "no samples";
  AgentSession& s = open_file(*pdf);
  settles(s, s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "sheet"}, {"index", 2}}}}));

  // Viewpoints: the fingerprint is known from the open; restore after a zoom.
  auto read = s.ready({{"op", "viewpoint"}, {"home", false}})["result"];
  ASSERT_TRUE(read.contains("viewpoint")) << read;
  EXPECT_TRUE(read["published_home"].is_null());
  const json vp = read["viewpoint"];
  EXPECT_EQ(vp["entry"], json({{"index", 2}, {"kind", "sheet"}}));
  EXPECT_FALSE(vp.contains("look"));
  const auto before = s.command({{"op", "state"}})["result"]["view"]["value"];
  settles(s, s.command({{"op", "navigate"}, {"action", {{"action", "zoom"}, {"value", 3.0}}}}));
  EXPECT_NE(s.command({{"op", "state"}})["result"]["view"]["value"], before);
  settles(s, s.command({{"op", "viewpoint_set"}, {"viewpoint", vp}}));
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["view"]["value"], before);
  struct Refusal {
    std::function<void(json&)> change;
    std::string text;
  } refusals[] = {
      {[](json& v) { v["fingerprint"] = std::string(64, '0'); },
       "This viewpoint belongs to another file, or the file changed since it was read"},
      {[](json& v) { v["entry"]["index"] = 5; }, "The viewpoint belongs to sheet 5; activate it first"},
      {[](json& v) { v["camera"]["width"] = 0.0; }, "The viewpoint's sheet region is out of range: width 0 must be above 0 and give a zoom within 0.000001..8 "
       "physical pixels per source pixel (it gives 0.067735106), and center [3508, 4960.5] must be finite within "
       "-1e9..1e9 source pixels"},
      {[](json& v) { v["schema"] = 2; }, "Viewpoint format 2 is not supported; this Kestrin reads format 1"},
      {[](json& v) { v["look"] = {{"background", "white"}, {"sun", {{"kind", "fixed"}, {"degrees", {1.0, 2.0}}}}}; },
       "Sheet viewpoints have no look: the viewpoint is of a sheet; leave its look out"},
  };
  for (const auto& r : refusals) {
    json v = vp;
    r.change(v);
    EXPECT_EQ(detail(s.command({{"op", "viewpoint_set"}, {"viewpoint", v}})), r.text) << v;
  }
  EXPECT_EQ(detail(s.command({{"op", "viewpoint"}, {"home", true}})), "Only models have a Home view: sheet 2 is shown; leave home out or false");

  // Zoom to a region of the page.
  const json frame = {{"action", "frame"}, {"value", {{"region", {{"rect", {100, 100, 600, 500}}}}}}};
  settles(s, s.command({{"op", "navigate"}, {"action", frame}}));
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["view"]["value"]["fitted"], false);

  // Measuring: checks first, then a calibration from a known length and a
  // measurement of a known dimension.
  const json target = {{"session", session}, {"occurrence", 2}};
  auto measure = [&](json action) {
    json c = target;
    c["op"] = "measure";
    c["action"] = std::move(action);
    return s.command(c);
  };
  json listing = target;
  listing["op"] = "measurements";
  auto state = s.command(listing)["result"];
  ASSERT_TRUE(state.is_object()) << state;
  EXPECT_EQ(state["measurements"], json::array());
  EXPECT_TRUE(state["draft"].is_null());
  EXPECT_TRUE(state["calibrated_from_m"].is_null());
  const auto width = state["pixels"][0].get<std::uint32_t>();
  const auto height = state["pixels"][1].get<std::uint32_t>();
  ASSERT_GT(width, 1200u);
  ASSERT_GT(height, 300u);
  json many = json::array();
  for (int i = 0; i < 1025; ++i) many.push_back({i % 1000, 10});
  struct Bad {
    json action;
    std::string text;
  } bad[] = {
      {{{"kind", "add"}, {"points", many}}, "Add 1..1024 points: the request gives 1025"},
      {{{"kind", "add"}, {"points", {{1, 1}, {2, 2}, {width, 3}}}}, "Point [" + std::to_string(width) + ", 3] is outside the drawing: its source pixels are columns 0 to " +
           std::to_string(width - 1) + " and rows 0 to " + std::to_string(height - 1)},
      {{{"kind", "calibrate"}, {"from", {10, 10}}, {"to", {20, 10}}, {"metres", 0.0}}, "Use a known length above 0 metres"},
      {{{"kind", "calibrate"}, {"from", {10, 10}}, {"to", {10, 10}}, {"metres", 1.0}},
       "The points and length give no scale from 1:1 to 1:1000000"},
      {{{"kind", "custom_scale"}, {"denominator", 1000000.5}}, "Use a custom scale denominator from 1 to 1000000"},
      {{{"kind", "custom_scale"}, {"denominator", 0.999}}, "Use a custom scale denominator from 1 to 1000000"},
      {{{"kind", "select"}, {"index", 0}},
       "Unknown measurement index; list measurements first: measurement 0 is not one of the sheet's 0 measurements"},
      {{{"kind", "start_calibration"}, {"points", {{1, 1}, {2, 2}, {3, 3}}}}, "A calibration has two points: the request gives 3"},
  };
  for (const auto& b : bad) EXPECT_EQ(detail(measure(b.action)), b.text) << b.action;
  EXPECT_EQ(s.command(listing)["result"]["measurements"], json::array());  // nothing was added
  EXPECT_TRUE(s.command(listing)["result"]["draft"].is_null());
  settles(s, measure({{"kind", "custom_scale"}, {"denominator", 1000000.0}}));
  // A known length: 1000 pixels across is 2.5 m.
  settles(s, measure({{"kind", "calibrate"}, {"from", {100, 200}}, {"to", {1100, 200}}, {"metres", 2.5}}));
  settles(s, measure({{"kind", "add"}, {"points", {{100, 300}, {500, 300}}}, {"finish", true}}));
  state = s.command(listing)["result"];
  EXPECT_EQ(state["scale"]["kind"], "custom") << state["scale"];
  EXPECT_DOUBLE_EQ(state["calibrated_from_m"].get<double>(), 2.5);
  ASSERT_EQ(state["measurements"].size(), 1u) << state;
  const double measured = state["measurements"][0]["total_m"].get<double>();
  EXPECT_NEAR(measured, 1.0, 0.005) << state["measurements"][0];  // 400 of the 1000 pixels
  EXPECT_EQ(state["measurements"][0]["segments_m"].size(), 1u);
  EXPECT_TRUE(state["measurements"][0]["area_m2"].is_null());
  EXPECT_EQ(detail(measure({{"kind", "remove_point"}, {"index", 0}, {"point", 0}})), "A measurement keeps at least two points");
  EXPECT_EQ(detail(measure({{"kind", "insert_point"}, {"index", 0}, {"side", 1}, {"at", {300, 310}}})),
            "Unknown side index: side 1 is not one of the measurement's 1 sides, 0 to 0");
  settles(s, measure({{"kind", "magnifier"}, {"mode", "off"}}));
  EXPECT_EQ(s.command(listing)["result"]["magnifier"], "off");

  // A cut-out of a region, with the measurement drawn in.
  const json cut = {{"op", "cutout"}, {"session", session}, {"occurrence", 2}, {"rect", {0, 0, 1000, 1000}}, {"measurements", true}};
  auto image = s.ready(cut)["result"];
  ASSERT_EQ(image["status"], "ready") << image.dump().substr(0, 400);
  EXPECT_EQ(image["size"], json({1092, 1092}));
  EXPECT_EQ(image["measurements_drawn"], 1);
  EXPECT_NEAR(image["source_px_per_image_px"][0].get<double>(), 1000.0 / 1092, 1e-12);
  auto png = vornet::base64_decode(image["png_base64"].get<std::string>());
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 24u);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) | (std::uint32_t{(*png)[at + 2]} << 8) |
           std::uint32_t{(*png)[at + 3]};
  };
  EXPECT_EQ(be32(16), 1092u);  // IHDR width
  EXPECT_EQ(be32(20), 1092u);  // IHDR height
  if (const char* keep = std::getenv("KESTRIN_KEEP_CUTOUT")) {
    std::ofstream(keep, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  json outside = cut;
  outside["rect"] = {0, 0, width + 1, 10};
  EXPECT_EQ(detail(s.command(outside)).rfind("source.unavailable: rect must lie within the drawing's", 0), 0u)
      << detail(s.command(outside));

  // Exports: sheets 1-3 as one PDF set, never over an existing file.
  const auto out = home.root() / "set.pdf";
  const json exporting = {{"op", "export_sheets"}, {"session", session}, {"sheets", {0, 1, 2}}, {"format", "pdf"},
                          {"path", out.string()}, {"measurements", false}};
  auto started = s.command(exporting)["result"];
  ASSERT_TRUE(started["status"] == "loading" || started["status"] == "ready") << started;
  EXPECT_EQ(started["pages"], 3);
  // A request that fails while the export runs leaves it running.
  json relative = exporting;
  relative["path"] = "rel/x.pdf";
  EXPECT_EQ(detail(s.command(relative)), "export.destination.unavailable: Use an absolute path; rel/x.pdf is relative");
  auto written = ready_slow(s, exporting)["result"];
  ASSERT_EQ(written["status"], "ready") << written;
  EXPECT_EQ(written["pages"], 3);
  EXPECT_EQ(written["path"], out.string());
  auto check = kit::run_process({"/usr/bin/qpdf", "--check", out.string()}, "", std::chrono::seconds(60));
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(pdf_pages(out.string()), 3);
  // Repeating it answers the same file, says it is there, and writes nothing.
  const auto stamp = std::filesystem::last_write_time(out);
  auto repeated = s.command(exporting)["result"];
  EXPECT_EQ(repeated["path"], written["path"]);
  EXPECT_EQ(repeated["status"], "ready");
  EXPECT_EQ(repeated.value("detail", "").rfind(out.string() + " already exists; Kestrin never overwrites files", 0), 0u)
      << repeated;
  EXPECT_EQ(std::filesystem::last_write_time(out), stamp);
  struct ExportCase {
    json sheets;
    std::string format, path, text;
  } refused[] = {
      {{0, 1}, "png", (home.root() / "two.png").string(), "Name one sheet for png, or one or more for pdf"},
      {json::array(), "pdf", (home.root() / "none.pdf").string(), "Name one sheet for png, or one or more for pdf"},
      {{0}, "pdf", "rel/x.pdf", "export.destination.unavailable: Use an absolute path; rel/x.pdf is relative"},
      {{0}, "pdf", out.string(),
       "export.destination.unavailable: " + out.string() + " already exists; Kestrin never overwrites files, choose another name"},
  };
  for (const auto& r : refused) {
    json c = exporting;
    c["sheets"] = r.sheets;
    c["format"] = r.format;
    c["path"] = r.path;
    EXPECT_EQ(detail(s.command(c)), r.text) << c;
  }
  // A refused request left the finished export kept: its file is still reported.
  EXPECT_EQ(s.command(exporting)["result"]["path"], out.string());
  // Repeated indices write each sheet once, and the reply counts the pages written.
  json twice = exporting;
  twice["sheets"] = {5, 2, 5};
  twice["path"] = (home.root() / "twice.pdf").string();
  // The new export replaces the finished one, whose file this reply still names.
  auto replacing = s.command(twice)["result"];
  EXPECT_EQ(replacing["replaced"], json({{"path", out.string()}, {"status", "ready"}})) << replacing;
  auto second = ready_slow(s, twice)["result"];
  ASSERT_EQ(second["status"], "ready") << second;
  EXPECT_EQ(second["pages"], 2);
  EXPECT_EQ(pdf_pages(twice["path"].get<std::string>()), 2);

  // The rest of what a PDF offers.
  auto project = s.command({{"op", "project_info"}, {"session", session}})["result"];
  EXPECT_EQ(project["format"], "pdf");
  EXPECT_TRUE(project["title"].is_null() || project["title"].is_string());
  EXPECT_EQ(project["entries"]["sheets"], 9);
  auto links = s.ready({{"op", "sheet_links"}, {"session", session}, {"occurrence", 4}})["result"];
  EXPECT_TRUE(links["regions"].is_array()) << links;
  EXPECT_EQ(links["total"], links["regions"].size());
  EXPECT_EQ(detail(s.command({{"op", "drawings"}, {"session", session}, {"occurrence", 2}})),
            "No matching active model: drawings act on the displayed 3D model, and sheet 2 is shown while the request "
            "names entry 2; activate_entry that model first");
  EXPECT_EQ(detail(s.command({{"op", "activate_sheet_link"}, {"session", session}, {"occurrence", 2}, {"regions", json::array()}})),
            "activate_sheet_link needs a window; this headless session has none. Use the running Kestrin app instead.");
  EXPECT_EQ(s.finish(), 0);
}

TEST_F(AgentArms, SketchUpViewpointsLookAndElements) {
  const auto skp = sample_file("skp/2021_lc.skp");
  if (!skp) GTEST_SKIP() << "no samples";
  AgentSession& s = open_file(*skp);
  const auto occurrence = s.command({{"op", "state"}})["result"]["view"]["occurrence"];
  auto read = s.ready({{"op", "viewpoint"}, {"home", false}})["result"];
  ASSERT_TRUE(read.contains("viewpoint")) << read;
  const json vp = read["viewpoint"];
  EXPECT_EQ(vp["entry"]["kind"], "model");
  ASSERT_TRUE(vp.contains("look")) << vp;
  EXPECT_TRUE(read["published_home"].is_null());
  EXPECT_TRUE(s.command({{"op", "viewpoint"}, {"home", true}})["result"]["published_home"].is_boolean());
  const auto before = s.command({{"op", "state"}})["result"]["view"]["value"];
  settles(s, s.command({{"op", "navigate"}, {"action", {{"action", "orbit"}, {"value", {0.4, 0.2}}}}}));
  settles(s, s.command({{"op", "lighting"}, {"lit", false}}));
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["lighting"], "unlit");
  // The environment changes the look; the viewpoint brings camera and look back.
  settles(s, s.command({{"op", "environment"}, {"enhanced_shading", nullptr}, {"background", "black"}, {"sun", {90.0, 30.0}},
                        {"shadows", nullptr}, {"quality", nullptr}, {"reset", false}}));
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["environment"]["background"], "black");
  settles(s, s.command({{"op", "viewpoint_set"}, {"viewpoint", vp}}));
  auto restored = s.command({{"op", "state"}})["result"];
  EXPECT_EQ(restored["view"]["value"], before);
  EXPECT_EQ(restored["environment"]["background"], vp["look"]["background"]);
  struct Refusal {
    std::function<void(json&)> change;
    std::string text;
  } refusals[] = {
      {[](json& v) { v["camera"]["angles"][0] = 6.3; },
       "The viewpoint's camera is out of range: yaw 6.3 must be within 0..6.2831855 radians (2 pi itself excluded); "
       "add or subtract 2 pi to bring it there"},
      {[](json& v) { v["camera"]["diagonal_fov"] = 0.01; },
       "The viewpoint's camera is out of range: diagonal_fov 0.01 must be within 0.017453292..2.7925267 radians (1 to "
       "160 degrees), or null"},
      {[](json& v) { v["look"]["background"] = "Gray"; }, "Unknown background Gray: backgrounds are white, black, gray, gradient, sky and environment"},
      {[](json& v) { v["look"]["drawing"] = {{"choice", 99}, {"cut", true}}; }, "The viewpoint's drawing is not in this model: choice 99, and the model has 0 drawing choices (drawings lists them)"},
      {[](json& v) { v["entry"] = {{"kind", "sheet"}, {"index", 0}}; }, "The viewpoint belongs to sheet 0; activate it first"},
  };
  for (const auto& r : refusals) {
    json v = vp;
    r.change(v);
    EXPECT_EQ(detail(s.command({{"op", "viewpoint_set"}, {"viewpoint", v}})), r.text) << v;
  }
  // A refused viewpoint changed nothing.
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["view"]["value"], before);

  // Sunlight: one action, checked before it applies.
  auto noon = s.command({{"op", "sunlight"}, {"instant", nullptr}, {"follow", nullptr}, {"summer_time", nullptr}, {"noon", true}});
  if (noon["result"].is_object()) {
    settles(s, noon);
  } else {
    EXPECT_EQ(detail(noon), "Sunlight requires an active model with published location, north and UTC offset");
  }
  EXPECT_EQ(detail(s.command({{"op", "sunlight"}, {"instant", nullptr}, {"follow", nullptr}, {"summer_time", nullptr},
                              {"now", true}, {"noon", true}})),
            "Choose exactly one Sunlight action: instant, follow, now or noon: this request gives now, noon; "
            "summer_time is an action of its own as well, so send each in a request of its own");

  // Elements: the opened model was prepared for display, so its element table
  // answers searches and element reads.
  const json find = {{"op", "find_elements"}, {"session", session}, {"model", occurrence}};
  auto found = s.ready(find)["result"];
  ASSERT_EQ(found["status"], "ready") << found;
  EXPECT_EQ(found["complete"], true);
  ASSERT_GT(found["total"].get<std::uint64_t>(), 0u) << found;
  EXPECT_EQ(found["scanned"], found["total"]);
  EXPECT_EQ(found["storeys"], json::array());
  std::set<std::string> kinds_seen;
  for (const auto& match : found["entries"]) {
    EXPECT_TRUE(match["type"].is_null() && match["floor"].is_null() && match["layer"].is_null()) << match;
    auto read = s.ready({{"op", "element"}, {"session", session}, {"model", occurrence}, {"element", match["element"]}})["result"];
    ASSERT_EQ(read["status"], "ready") << read;
    const auto& e = read["element"];
    EXPECT_EQ(e["element"], match["element"]);
    EXPECT_EQ(e["name"], match["name"]);
    EXPECT_TRUE(e["type"].is_null() && e["floor"].is_null() && e["layer"].is_null()) << e;
    EXPECT_EQ(e["face"], json::array());
    // Facts: the tag always first; a definition is followed by its placement count.
    const auto& facts = e["facts"];
    ASSERT_FALSE(facts.empty()) << e;
    EXPECT_EQ(facts[0]["fact"], "tag");
    EXPECT_TRUE(facts[0]["value"].is_null() || (facts[0]["value"].is_string() && facts[0]["value"] != "Layer0")) << facts;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      const auto& f = facts[i];
      kinds_seen.insert(f["fact"].get<std::string>());
      EXPECT_FALSE(f.contains("source")) << f;
      if (f["fact"] == "definition") {
        EXPECT_TRUE(f["value"].is_string()) << f;
        ASSERT_LT(i + 1, facts.size()) << facts;
        EXPECT_EQ(facts[i + 1]["fact"], "placements");
        EXPECT_TRUE(facts[i + 1]["value"].is_number_unsigned() && facts[i + 1]["value"].get<std::uint64_t>() >= 1) << facts;
      } else if (f["fact"] == "material") {
        EXPECT_TRUE(f["value"].is_string() && !f["value"].get<std::string>().empty()) << f;
      }
    }
  }
  EXPECT_TRUE(kinds_seen.contains("definition")) << "2021_lc.skp places components";
  const auto unknown = s.ready({{"op", "element"}, {"session", session}, {"model", occurrence},
                               {"element", "00000000-0000-0000-0000-000000000000"}})["result"];
  EXPECT_EQ(unknown, json({{"reason", "No SketchUp element with this identity"}, {"status", "missing"}}));
  auto counted = s.ready({{"op", "summarize_elements"}, {"session", session}, {"model", occurrence}})["result"];
  ASSERT_EQ(counted["status"], "ready") << counted;
  ASSERT_EQ(counted["groups"].size(), 1u);
  EXPECT_EQ(counted["groups"][0]["count"], found["total"]);
  json limit = find;
  limit["limit"] = 101;
  EXPECT_EQ(detail(s.command(limit)),
            "Page limit must be 1..100: limit 101 asks for more rows than one page holds; page on with offset");
  EXPECT_EQ(s.command({{"op", "project_info"}, {"session", session}})["result"]["format"], "sketchup");
  EXPECT_EQ(detail(s.command({{"op", "show_element_in_3d"}, {"session", session}, {"occurrence", occurrence}}))
                .rfind("Sheet links need the active sheet occurrence: links, labels and rows act on the displayed sheet, "
                       "and the 3D model (entry " + occurrence.dump() + ") is shown while the request names entry " +
                       occurrence.dump(), 0),
            0u);
  EXPECT_EQ(s.finish(), 0);
}

TEST_F(AgentArms, KitBookSheetListingsElementsAndLinkModels) {
  namespace book = kit::book;
  // The linked book with one link to the detail drawing, one lost link, one
  // element list and the lobby alone, whose area is published as zero.
  book::Book b = book::linked_book();
  book::Drawing& plan = book::linked::plan(b);
  plan.links.erase(plan.links.begin() + book::linked::kWholeSheetLink);
  plan.element_links = {{"3;3;5;4", {book::guid(500), book::guid(501), book::guid(503)}}};
  plan.zones.resize(1);
  book::linked::lobby(b).properties = {{"Area", "0.00 m2"}, {"Height", "3 m"}};
  b.models.at(0).elements.at(book::linked::kWall).blocks = {
      {"General", {{"Width", "0.9", "m"}}},
      {"Links",
       {{"Maker", "[Maker](https://example.com/w)", ""},
        {"Detail", "[Detail](bimxApplication://Show2DDocument?layoutGuid=" + book::guid(2) + ")", ""},
        {"Gone", "[Gone](bimxApplication://Show2DDocument?layoutGuid=" + book::guid(77) + ")", ""}}}};
  b.project = book::Project{};
  const auto path = home.root() / "library.bimx";
  {
    const auto bytes = book::bxpk(b);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  AgentSession& s = open_file(path);
  auto list = s.ready({{"op", "list"}, {"session", session}})["result"];
  std::optional<std::uint64_t> first_sheet, second_sheet, model_entry;
  for (const auto& e : list["entries"]) {
    if (e["kind"] == "sheet" && !first_sheet) first_sheet = e["index"];
    else if (e["kind"] == "sheet") second_sheet = e["index"];
    if (e["kind"] == "model") model_entry = e["index"];
  }
  ASSERT_TRUE(first_sheet && second_sheet && model_entry) << list;

  // Listings of a sheet that is not displayed: loading, then the lists.
  const json at = {{"session", session}, {"occurrence", *first_sheet}};
  auto ask = [&](const char* op) {
    json c = at;
    c["op"] = op;
    return s.ready(c)["result"];
  };
  auto links = ask("sheet_links");
  ASSERT_EQ(links["total"], 2) << links;
  EXPECT_EQ(links["regions"][0]["destination"]["kind"], "sheet");
  EXPECT_EQ(links["regions"][0]["destination"]["occurrence"], *second_sheet);
  EXPECT_EQ(links["regions"][1]["destination"]["kind"], "unresolved");
  EXPECT_EQ(links["regions"][1]["other_sheets"], json::array());
  auto zones = ask("sheet_zones");
  ASSERT_EQ(zones["total"], 1) << zones;
  EXPECT_EQ(zones["zones"][0]["name"], "Lobby");
  EXPECT_EQ(zones["zones"][0]["zone"], book::guid(502));
  EXPECT_TRUE(zones["zones"][0]["stamp"].is_null());
  EXPECT_EQ(zones["zones"][0]["properties"][0]["unavailable"],
            "The file publishes zero here, not the measured area; read the area from the zone stamp with a cutout");
  EXPECT_FALSE(zones["zones"][0]["properties"][1].contains("unavailable"));
  auto labels = ask("sheet_labels");
  EXPECT_EQ(labels["total"], 2) << labels;
  EXPECT_EQ(labels["shown"], 1);  // the label of an unpublished element is not listed
  ASSERT_EQ(labels["labels"].size(), 1u);
  EXPECT_EQ(labels["labels"][0]["element"], book::guid(500));
  EXPECT_EQ(labels["labels"][0]["models"], json::array({*model_entry}));
  auto rows = ask("sheet_rows");
  ASSERT_EQ(rows["rows"].size(), 1u) << rows;
  EXPECT_EQ(rows["rows"][0]["linked"], 3);
  EXPECT_EQ(rows["rows"][0]["elements"].size(), 2u);  // element 501 is not published

  // Elements of the model, without showing it.
  const json find = {{"op", "find_elements"}, {"session", session}, {"model", *model_entry}, {"kind", "room"}};
  auto found = s.ready(find)["result"];
  ASSERT_EQ(found["status"], "ready") << found;
  ASSERT_EQ(found["total"], 1) << found;
  EXPECT_EQ(found["entries"][0]["element"], book::guid(502));
  EXPECT_EQ(found["entries"][0]["type"], "ROOM");
  EXPECT_EQ(found["storeys"], json({{{"floor", 0}, {"name", "Ground Floor"}}, {{"floor", 1}, {"name", "First Floor"}}}));
  EXPECT_FALSE(found["entries"][0].contains("property"));
  auto wall_info = s.ready({{"op", "element"}, {"session", session}, {"model", *model_entry}, {"element", book::guid(500)}})["result"];
  ASSERT_EQ(wall_info["status"], "ready") << wall_info;
  EXPECT_EQ(wall_info["element"]["type"], "WALL");
  EXPECT_EQ(wall_info["element"]["blocks"][0]["properties"][0], json({{"key", "Width"}, {"unit", "m"}, {"value", "0.9"}}));
  const auto& element_links = wall_info["element"]["links"];
  ASSERT_EQ(element_links.size(), 3u) << wall_info;
  EXPECT_EQ(element_links[0]["kind"], "web");
  EXPECT_FALSE(element_links[0].contains("reason"));
  EXPECT_EQ(element_links[1]["kind"], "layout");
  EXPECT_EQ(element_links[1]["entries"], json::array({*second_sheet}));
  EXPECT_TRUE(element_links[1]["reason"].is_null());
  EXPECT_EQ(element_links[2]["entries"], json::array());
  EXPECT_EQ(element_links[2]["reason"], "This file publishes no sheet with that layout");
  std::string upper = book::guid(500);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(s.ready({{"op", "element"}, {"session", session}, {"model", *model_entry}, {"element", upper}})["result"]["element"]["element"],
            book::guid(500));
  EXPECT_EQ(detail(s.command({{"op", "element"}, {"session", session}, {"model", *model_entry}, {"element", "{" + upper + "}"}})),
            "invalid GUID \"{" + upper + "}\": need 8-4-4-4-12 hexadecimal form");
  const json past = {{"op", "find_elements"}, {"session", session}, {"model", *model_entry}, {"kind", "room"}, {"offset", 2}};
  EXPECT_EQ(detail(s.ready(past)), "Page offset exceeds the matches: offset 2 is past the 1 matches; offsets run 0 to 1 (total in every page)");  // the element request replaced the search
  auto summary = s.ready({{"op", "summarize_elements"}, {"session", session}, {"model", *model_entry}, {"group_by", "type"}})["result"];
  ASSERT_EQ(summary["status"], "ready") << summary;
  EXPECT_EQ(summary["max_groups"], 1000);
  std::uint64_t counted = summary["ungrouped"].get<std::uint64_t>();
  for (const auto& g : summary["groups"]) counted += g["count"].get<std::uint64_t>();
  EXPECT_EQ(counted, 3u) << summary;
  auto project = s.command({{"op", "project_info"}, {"session", session}})["result"];
  EXPECT_EQ(project["format"], "bimx");
  EXPECT_EQ(project["title"], "Riverside Library");
  EXPECT_EQ(project["entries"]["models"], 1);
  EXPECT_EQ(project["entries"]["sheets"], 2);

  // From the displayed sheet to the model: rank, then show the link in 3D.
  settles(s, s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "sheet"}, {"index", *first_sheet}}}}));
  const json ranking = {{"op", "link_models"}, {"session", session}, {"occurrence", *first_sheet}, {"region", 0}};
  auto ranked = s.ready(ranking)["result"];
  ASSERT_TRUE(ranked["status"] == "ready" || ranked["status"] == "failed") << ranked;
  EXPECT_EQ(ranked["target"]["sheet"], *second_sheet);
  json lost_ranking = ranking;
  lost_ranking["occurrence"] = *second_sheet;
  EXPECT_EQ(s.command(lost_ranking)["error"]["code"], "rejected");  // not the displayed sheet
  auto show = s.command({{"op", "show_link_in_3d"}, {"session", session}, {"occurrence", *first_sheet}, {"region", 0}, {"model", *model_entry}});
  ASSERT_EQ(show["result"]["status"], "queued") << show;
  // The kit model carries no readable geometry: the operation ends, failed, with the status line's text.
  auto record = s.settle(show["result"]["operation"]);
  EXPECT_TRUE(record["status"] == "failed" || record["status"] == "settled") << record;
  EXPECT_EQ(s.finish(), 0);
}

}  // namespace
