// kestrin-cli against the real windowless viewer on real files.
#include <fstream>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "kit/bimx_book.hpp"
#include "kit/complete_book.hpp"
#include "kestrin_build_paths.hpp"

using namespace cli_test;

namespace {

std::optional<std::filesystem::path> sample(const std::string& relative) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / relative)) return std::nullopt;
  return *dir / relative;
}

std::vector<nlohmann::json> run(const std::vector<std::string>& steps, int expected_exit,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<std::string> args{"--headless", "--viewer", KESTRIN_EXE, "run", "--keep-going"};
  args.insert(args.end(), steps.begin(), steps.end());
  auto r = cli(args, {}, limit);
  EXPECT_EQ(r.exit_code, expected_exit) << r.out << r.err;
  std::vector<nlohmann::json> out;
  for (const auto& l : lines(r.out)) out.push_back(parse(l));
  EXPECT_EQ(out.size(), steps.size() - static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), [](const auto& s) {
                                          return s.find('=') != std::string::npos;
                                        })))
      << r.out;
  return out;
}

std::string step_detail(const nlohmann::json& step) { return step["error"]["error"]["detail"].get<std::string>(); }

TEST(RealViewer, SessionOperationsAndWindowOnlyRefusals) {
  const auto pdf = sample("pdf/wren-assembly-manual.pdf");
  if (!pdf) GTEST_SKIP() << "no samples";
  World w;
  auto out = run({"capabilities", "open", "path=" + pdf->string(), "target=null", "state", "list", "operation", "operation=1",
                  "cancel", "operation=1", "diagnostics", "render_still", "operation=1", "still_status", "job=1",
                  "viewport", "size=[800,600]", "home"},
                 1);
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out[0]["result"]["result"]["build"], "1.2.0");
  EXPECT_EQ(out[1]["result"]["wait"]["result"]["status"], "settled") << out[1];
  EXPECT_EQ(out[2]["result"]["result"]["home"], false);
  EXPECT_EQ(out[3]["result"]["result"]["total"], 9);
  EXPECT_EQ(out[4]["result"]["result"]["status"], "settled");
  EXPECT_EQ(step_detail(out[5]), "Only the identified pending load can be canceled: operation 1 (open) is settled "
                                 "already; only an open or activation still loading can be");
  EXPECT_EQ(out[6]["result"]["result"]["backend"], "Headless (no window or renderer)");
  EXPECT_EQ(step_detail(out[7]),
            "render_still needs a GPU renderer; this headless session has none. Use the running Kestrin app instead.");
  EXPECT_EQ(step_detail(out[8]), "Headless sessions run no ray-traced stills");
  EXPECT_EQ(step_detail(out[9]), "viewport needs a window; this headless session has none. Use the running Kestrin app instead.");
  EXPECT_EQ(out[10]["result"]["wait"]["result"]["status"], "settled") << out[10];
}

TEST(RealViewer, OpensASketchUpModelAndABook) {
  const auto skp = sample("skp/Cube.skp");
  if (!skp) GTEST_SKIP() << "no samples";
  World w;
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}, {.seed = 2, .number = "A-2", .name = "Section"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  const auto path = w.home.root() / "house.bimx";
  const auto bytes = kit::book::bxpk(book);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto out = run({"open", "path=" + skp->string(), "target=null", "state", "open", "path=" + path.string(), "target=null", "list"}, 0);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["result"]["wait"]["result"]["status"], "settled") << out[0];
  EXPECT_EQ(out[1]["result"]["result"]["view"]["value"]["kind"], "model") << out[1];
  EXPECT_EQ(out[2]["result"]["wait"]["result"]["status"], "settled") << out[2];
  std::vector<std::string> kinds;
  for (const auto& e : out[3]["result"]["result"]["entries"]) kinds.push_back(e["kind"]);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "sheet"), 2);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "model"), 1);
}

// A change the viewer could not carry out fails its operation, also when the
// model it was asked of stays on screen: a drawing whose sheet publishes no
// picture cannot be placed over the model; the model stays.
TEST(RealViewer, AChangeThatFailsOverTheShownModelEndsFailed) {
  World w;
  const auto path = w.home.root() / "building.bimx";
  auto building = kit::book::complete::book();
  building.sheets.at(0).dpis.clear();
  const auto bytes = kit::book::bxpk(building);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto out = run({"open", "path=" + path.string(), R"(target={"kind":"model","index":1})", "drawing", "choice=0",
                  "cut=false", "state", "activate", R"(target={"kind":"model","index":1})"},
                 1);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["result"]["wait"]["result"]["status"], "settled") << out[0];
  ASSERT_FALSE(out[1]["ok"].get<bool>()) << out[1];
  EXPECT_EQ(out[1]["error"]["error"]["code"], "operation_terminal") << out[1];
  const auto& last = out[1]["error"]["wait"]["last_known"]["result"];
  EXPECT_EQ(last["status"], "failed") << out[1];
  EXPECT_EQ(last["detail"].get<std::string>().rfind("viewer.failed: A-101 Ground Floor / Ground Floor Plan: ", 0), 0u) << last;
  EXPECT_EQ(last["reason"], "viewer.failed") << last;
  EXPECT_EQ(out[2]["result"]["result"]["view"]["value"]["kind"], "model") << out[2];
  // Reading the model again is a change that the viewer does carry out.
  EXPECT_EQ(out[3]["result"]["wait"]["result"]["status"], "settled") << out[3];
}

// A busy machine whose memory stalls every task for a while, with most of it
// free, is no reason to refuse a file; the same stalls with little memory left
// are. The kernel's figures are replaced inside a private mount namespace.
TEST(RealViewer, MemoryStallsRefuseAnOpenOnlyWhileMemoryIsShort) {
  const auto skp = sample("skp/Cube.skp");
  if (!skp) GTEST_SKIP() << "no samples";
  if (!std::filesystem::exists("/proc/pressure/memory") || !std::filesystem::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "no memory pressure figures here";
  World w;
  const auto stalls = w.home.root() / "pressure";
  std::ofstream(stalls) << "some avg10=40.00 avg60=20.00 avg300=5.00 total=9000\n"
                           "full avg10=30.00 avg60=10.00 avg300=2.00 total=5000\n";
  auto with_memory = [&](const std::string& available_kib) {
    const auto meminfo = w.home.root() / ("meminfo-" + available_kib);
    std::ofstream(meminfo) << "MemTotal: 16000000 kB\nMemFree: 100000 kB\nMemAvailable: " << available_kib << " kB\n";
    return kit::run_process({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                             "mount --bind \"$1\" /proc/pressure/memory && mount --bind \"$2\" /proc/meminfo || exit 77; "
                             "shift 2; exec \"$@\"",
                             "sh", stalls.string(), meminfo.string(), KESTRIN_CLI_EXE, "--headless", "--viewer", KESTRIN_EXE,
                             "run", "--keep-going", "open", "path=" + skp->string(), "target=null", "state"},
                            {}, std::chrono::seconds(60));
  };
  auto roomy = with_memory("8000000");
  if (roomy.exit_code == 77) GTEST_SKIP() << "no private mount namespace: " << roomy.err;
  auto steps = lines(roomy.out);
  ASSERT_EQ(steps.size(), 2u) << roomy.out << roomy.err;
  EXPECT_EQ(roomy.exit_code, 0) << roomy.err;
  EXPECT_EQ(parse(steps[0])["result"]["wait"]["result"]["status"], "settled") << steps[0];
  EXPECT_EQ(parse(steps[1])["result"]["result"]["view"]["value"]["kind"], "model") << steps[1];

  auto tight = with_memory("800000");
  steps = lines(tight.out);
  ASSERT_EQ(steps.size(), 2u) << tight.out << tight.err;
  EXPECT_EQ(parse(steps[0])["ok"], false) << steps[0];
  const auto state = parse(steps[1])["result"]["result"];
  EXPECT_TRUE(state["view"].is_null()) << state;
  EXPECT_NE(state["status"].get<std::string>().find("Critical system memory pressure"), std::string::npos) << state;
}

TEST(RealViewer, HostileLinesAreAnsweredAndTheViewerServesOn) {
  World w;
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string input = "{\"api\":1,\"command\":{\"op\":\"state\"}\n" +  // half a line
                            std::string("{\"api\":2,\"command\":{\"op\":\"state\"}}\n") +
                            "{\"api\":1,\"instance\":\"1-1\",\"command\":{\"op\":\"state\"}}\n" +
                            "{\"api\":1,\"command\":{\"op\":\"bogus\"}}\n" + deep + "\n" +
                            "{\"api\":1,\"command\":{\"op\":\"capabilities\"}}\n";
  auto r = kit::run_process({KESTRIN_EXE, "--agent-stdio"}, input, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto ls = lines(r.out);
  ASSERT_EQ(ls.size(), 6u) << r.out;
  EXPECT_EQ(parse(ls[0])["error"]["code"], "transport");
  EXPECT_EQ(parse(ls[1])["error"]["detail"], "Kestrin 1.2.0 speaks control API 1; use the kestrin-cli installed with it");
  EXPECT_EQ(parse(ls[2])["error"]["detail"].get<std::string>().rfind(
                "Wrong or missing instance identity: this viewer is instance " +
                    parse(ls[2])["instance"].get<std::string>() + " and the request names ",
                0),
            0u)
      << ls[2];
  EXPECT_EQ(parse(ls[3])["error"]["code"], "transport");
  EXPECT_EQ(parse(ls[4])["error"]["code"], "transport");
  EXPECT_EQ(parse(ls[5])["result"]["api"], 1);
}

}  // namespace

namespace {

// An agent's flow on the wren manual through `kestrin-cli --headless run`:
// page 3, a zoom to a region, a calibrated measurement of a known length and
// a cut-out.
TEST(RealViewer, AgentFlowOnTheWrenManual) {
  const auto pdf = sample("pdf/wren-assembly-manual.pdf");
  if (!pdf) GTEST_SKIP() << "no samples";
  World w;
  auto out = run({"open", "path=" + pdf->string(), "target=null", "activate", R"(target={"kind":"sheet","index":2})",
                  "navigate", R"(action={"action":"frame","value":{"region":{"rect":[100,100,600,500]}}})",
                  "measure", "occurrence=2", R"(action={"kind":"calibrate","from":[100,200],"to":[1100,200],"metres":2.5})",
                  "measure", "occurrence=2", R"(action={"kind":"add","points":[[100,300],[500,300]],"finish":true})",
                  "measurements", "occurrence=2", "cutout", "occurrence=2", "rect=[0,0,1000,1000]"},
                 0);
  ASSERT_EQ(out.size(), 7u);
  for (std::size_t i : {0u, 1u, 2u, 3u, 4u}) EXPECT_EQ(out[i]["result"]["wait"]["result"]["status"], "settled") << out[i];
  const auto& listing = out[5]["result"]["result"];
  EXPECT_EQ(listing["calibrated_from_m"], 2.5);
  ASSERT_EQ(listing["measurements"].size(), 1u) << listing;
  EXPECT_NEAR(listing["measurements"][0]["total_m"].get<double>(), 1.0, 0.005);
  EXPECT_EQ(out[6]["result"]["result"]["size"], nlohmann::json::array({1092, 1092})) << out[6].dump().substr(0, 300);
}

// Exporting three of the manual's large pages can outlast one step's repeat
// window; the agent repeats the identical step, which reads the same export
// (with its progress) until the file is written, and never starts it again.
TEST(RealViewer, AgentExportsTheWrenSetByRepeatingTheStep) {
  const auto pdf = sample("pdf/wren-assembly-manual.pdf");
  if (!pdf) GTEST_SKIP() << "no samples";
  World w;
  const auto out_pdf = w.home.root() / "wren-set.pdf";
  constexpr std::size_t kRepeats = 8;
  std::vector<std::string> steps{"open", "path=" + pdf->string(), "target=null"};
  for (std::size_t i = 0; i < kRepeats; ++i) {
    steps.insert(steps.end(), {"export_sheets", "sheets=[0,1,2]", "format=pdf", "path=" + out_pdf.string()});
  }
  auto out = run(steps, 0, std::chrono::seconds(280));
  ASSERT_EQ(out.size(), 1 + kRepeats);
  bool written = false;
  for (std::size_t i = 1; i < out.size(); ++i) {
    ASSERT_TRUE(out[i]["ok"].get<bool>()) << out[i];
    const auto& r = out[i]["result"]["result"];
    EXPECT_EQ(r["pages"], 3) << r;
    if (r["status"] == "loading") {
      // Still running: no step after the file was written goes back to loading.
      EXPECT_FALSE(written) << r;
      const auto total = r["progress"]["total"].get<std::uint64_t>();
      EXPECT_TRUE(total == 0 || total == 3) << r;  // zero until the writer has started
      EXPECT_LE(r["progress"]["done"].get<std::uint64_t>(), total) << r;
    } else {
      ASSERT_EQ(r["status"], "ready") << r;
      EXPECT_EQ(r["path"], out_pdf.string());
      written = true;
    }
  }
  ASSERT_TRUE(written) << "the export did not finish within " << kRepeats << " repeat windows";
  auto check = kit::run_process({"/usr/bin/qpdf", "--check", out_pdf.string()}, "", std::chrono::seconds(60));
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  auto pages = kit::run_process({"/usr/bin/qpdf", "--show-npages", out_pdf.string()}, "", std::chrono::seconds(60));
  EXPECT_EQ(pages.out, "3\n") << pages.err;
}

// A SketchUp sample: a viewpoint read in one session restores in the next,
// whose open fingerprints the same file; sunlight and lighting change.
TEST(RealViewer, AgentFlowOnASketchUpModel) {
  const auto skp = sample("skp/2021_lc.skp");
  if (!skp) GTEST_SKIP() << "no samples";
  World w;
  auto first = run({"open", "path=" + skp->string(), "target=null", "viewpoint", "state"}, 0);
  ASSERT_EQ(first.size(), 3u);
  const auto vp = first[1]["result"]["result"]["viewpoint"];
  ASSERT_TRUE(vp.is_object()) << first[1];
  const auto shown = first[2]["result"]["result"]["view"]["value"];
  auto second = run({"open", "path=" + skp->string(), "target=null", "navigate", R"(action={"action":"orbit","value":[0.5,0.2]})",
                     "viewpoint_set", "viewpoint=" + vp.dump(), "state", "lighting", "lit=false", "sunlight", "noon=true",
                     "state"},
                    0);
  ASSERT_EQ(second.size(), 7u);
  EXPECT_EQ(second[2]["result"]["wait"]["result"]["status"], "settled") << second[2];
  EXPECT_EQ(second[3]["result"]["result"]["view"]["value"], shown);
  EXPECT_EQ(second[4]["result"]["wait"]["result"]["status"], "settled") << second[4];
  // The sample publishes its site (its sun study stands here as in the
  // window) but no date: solar noon of no study day is refused, and the
  // reply says so while the change is made.
  ASSERT_TRUE(second[5]["ok"].get<bool>()) << second[5];
  EXPECT_EQ(second[5]["result"]["result"]["detail"], "sun.date_unusable") << second[5];
  EXPECT_EQ(second[6]["result"]["result"]["lighting"], "unlit");
}

// A kit book: follow a sheet link to its destination sheet, list the
// elements, then show the link's drawing in 3D.
TEST(RealViewer, AgentFlowOnAKitBook) {
  World w;
  namespace book = kit::book;
  book::Book b;
  book::Sheet source{.seed = 1, .number = "A-101", .name = "Ground"};
  book::Drawing plan;
  plan.id = book::guid(70);
  book::LinkSpot link;
  link.guid = book::guid(88);
  plan.links = {link};
  plan.labels = {book::Label{book::guid(500), "2;2;3;3", std::nullopt}};
  source.drawings = {plan};
  book::Sheet target{.seed = 2, .number = "A-201", .name = "Detail"};
  book::Drawing detail_drawing;
  detail_drawing.id = book::guid(88);
  target.drawings = {detail_drawing};
  b.sheets = {source, target};
  book::Model model;
  model.xml = book::ModelXml{};
  book::Element wall;
  wall.id = book::guid(500);
  model.elements = {wall};
  b.models = {model};
  const auto path = w.home.root() / "linked.bimx";
  const auto bytes = book::bxpk(b);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto first = run({"open", "path=" + path.string(), "target=null", "list"}, 0);
  ASSERT_EQ(first.size(), 2u);
  std::vector<std::uint64_t> sheets;
  std::optional<std::uint64_t> model_entry;
  for (const auto& e : first[1]["result"]["result"]["entries"]) {
    if (e["kind"] == "sheet") sheets.push_back(e["index"]);
    if (e["kind"] == "model") model_entry = e["index"];
  }
  ASSERT_EQ(sheets.size(), 2u);
  ASSERT_TRUE(model_entry);
  const auto from = std::to_string(sheets[0]);
  const auto out_pdf = w.home.root() / "set.pdf";
  // A name longer than the file system keeps (255 bytes on the usual ones).
  const auto long_pdf = w.home.root() / (std::string(300, 'x') + ".pdf");
  auto out = run({"open", "path=" + path.string(), "target=" + nlohmann::json({{"kind", "sheet"}, {"index", sheets[0]}}).dump(),
                  "sheet_links", "occurrence=" + from, "open_sheet_link", "occurrence=" + from, "region=0", "state",
                  "find_elements", "model=" + std::to_string(*model_entry), "activate",
                  "target=" + nlohmann::json({{"kind", "sheet"}, {"index", sheets[0]}}).dump(), "export_sheets",
                  "sheets=" + nlohmann::json(sheets).dump(), "format=pdf", "path=" + out_pdf.string(), "export_sheets",
                  "sheets=[" + from + "]", "format=pdf", "path=" + out_pdf.string(), "export_sheets",
                  "sheets=[" + from + "]", "format=pdf", "path=" + long_pdf.string(), "show_link_in_3d",
                  "occurrence=" + from, "region=0", "model=" + std::to_string(*model_entry)},
                 1);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[1]["result"]["result"]["total"], 1) << out[1];
  EXPECT_EQ(out[2]["result"]["wait"]["result"]["status"], "settled") << out[2];
  EXPECT_EQ(out[3]["result"]["result"]["view"]["occurrence"], sheets[1]) << out[3];
  EXPECT_EQ(out[4]["result"]["result"]["entries"][0]["element"], book::guid(500)) << out[4];
  EXPECT_EQ(out[5]["result"]["wait"]["result"]["status"], "settled") << out[5];
  // Both sheets as a PDF set, checked by qpdf; never over the file it wrote.
  const auto& written = out[6]["result"]["result"];
  ASSERT_EQ(written["status"], "ready") << out[6];
  EXPECT_EQ(written["pages"], 2);
  EXPECT_EQ(written["path"], out_pdf.string());
  auto check = kit::run_process({"/usr/bin/qpdf", "--check", out_pdf.string()}, "", std::chrono::seconds(60));
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(step_detail(out[7]), "export.destination.unavailable: " + out_pdf.string() +
                                " already exists; Kestrin never overwrites files, choose another name");
  // Refused with the other checks of the destination, before any page is made.
  EXPECT_EQ(step_detail(out[8]), "export.destination.unavailable: Cannot write " + long_pdf.string() +
                                ": File name too long");
  // The operation is accepted; the kit model has no readable geometry, so it
  // ends failed with the status line's text rather than showing a model.
  EXPECT_EQ(out[9]["error"]["result"]["status"], "queued") << out[9];
  const auto& last = out[9]["error"]["wait"]["last_known"]["result"];
  EXPECT_EQ(last["status"], "failed") << out[9];
  EXPECT_EQ(last["detail"].get<std::string>().rfind("content.unsupported", 0), 0u) << last;
}

}  // namespace
