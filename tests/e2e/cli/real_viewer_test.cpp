// kestrin-cli against the real windowless viewer on real files.
#include <fstream>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "kit/bimx_book.hpp"

using namespace cli_test;

namespace {

std::optional<std::filesystem::path> sample(const std::string& relative) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / relative)) return std::nullopt;
  return *dir / relative;
}

std::vector<nlohmann::json> run(const std::vector<std::string>& steps, int expected_exit) {
  std::vector<std::string> args{"--headless", "--viewer", KESTRIN_EXE, "run", "--keep-going"};
  args.insert(args.end(), steps.begin(), steps.end());
  auto r = cli(args);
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
  EXPECT_EQ(step_detail(out[5]), "Only the identified pending load can be canceled");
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
  EXPECT_EQ(parse(ls[2])["error"]["detail"], "Wrong or missing instance identity");
  EXPECT_EQ(parse(ls[3])["error"]["code"], "transport");
  EXPECT_EQ(parse(ls[4])["error"]["code"], "transport");
  EXPECT_EQ(parse(ls[5])["result"]["api"], 1);
}

}  // namespace
