// `kestrin --agent-stdio`: the windowless agent session fed request lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "agent_session.hpp"
#include "host/headless.hpp"
#include "vornet-desktop/opening.hpp"
#include "vornet-content/session.hpp"
#include "sheet/surround.hpp"
#include "vornet-control/line_io.hpp"
#include "vornet-desktop/history_store.hpp"
#include "vornet-desktop/settings_store.hpp"
#include "../../kestrin-pdf/tests/pdf_fixture.hpp"
#include "kit/bimx_book.hpp"
#include "kit/complete_book.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using agent_test::AgentSession;
using nlohmann::json;

std::vector<json> lines_of(const std::string& text) {
  std::vector<json> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(json::parse(text.substr(at, nl - at), nullptr, false));
    at = nl + 1;
  }
  return out;
}

std::optional<std::filesystem::path> sample(const std::string& relative) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / relative)) return std::nullopt;
  return *dir / relative;
}

TEST(AgentStdio, EndOfInputAtOnceExitsZeroWithNothingWritten) {
  kit::IsolatedHome home;
  auto r = kit::run_process({KESTRIN_EXE, "--agent-stdio"}, "", std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// Between frames the loop sleeps for as long as nothing asks for a frame; a
// request that arrives then is answered at once, not when the sleep ends: with
// the sleep an hour long, each request still comes back.
TEST(AgentStdio, ARequestWakesTheIdleLoop) {
  kit::IsolatedHome home;
  int to[2], from[2];
  ASSERT_EQ(::pipe2(to, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from, O_CLOEXEC), 0);
  const auto wakes = vornet::host::headless::wakes();
  auto control = vornet::control::exec::Control::pipes(to[0], from[1], wakes.wake);
  ASSERT_TRUE(control) << control.error();
  std::thread loop([&] { EXPECT_TRUE(vornet::host::headless::serve(*control, wakes, nullptr, std::chrono::hours(1))); });
  vornet::control::io::LineReader replies(from[0]);
  const std::string line = "{\"api\":1,\"command\":{\"op\":\"state\"}}\n";
  for (int k = 0; k < 3; ++k) {
    // Long enough for the loop to finish its frames and fall asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(to[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    pollfd p{from[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "request " << k << " was not answered";
    auto reply = replies.read_line(1 << 20);
    ASSERT_TRUE(reply);
    auto value = json::parse(*reply, nullptr, false);
    EXPECT_EQ(value["result"]["diagnostics"]["backend"], "Headless (no window or renderer)") << *reply;
  }
  // The end of input closes the control and ends the loop.
  ::close(to[1]);
  loop.join();
  for (int fd : {to[0], from[0], from[1]}) ::close(fd);
}

TEST(AgentStdio, EveryLineIsAnsweredBeforeTheSessionEnds) {
  kit::IsolatedHome home;
  const std::string input =
      "{\"api\":1,\"command\":{\"op\":\"capabilities\"}}\n"
      "not json\n"
      "{\"api\":1,\"command\":{\"op\":\"nope\"}}\n"
      "{\"api\":1,\"command\":{\"op\":\"home\"}}\n"
      "{\"api\":1,\"command\":{\"op\":\"diagnostics\"}}\n";
  auto r = kit::run_process({KESTRIN_EXE, "--agent-stdio"}, input, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), 5u) << r.out;
  const json limits = {{"capture_pixels", 4000000}, {"capture_png_bytes", 16777216},
                       {"clients_served_concurrently", 1}, {"dispatch_deadline_ms", 30000},
                       {"flight_travel_metres", 80}, {"operation_history", 128},
                       {"page", 100}, {"queue", 16}, {"reply_bytes", 25165824},
                       {"request_bytes", 65536}, {"viewport_side_physical", {64, 2048}}};
  EXPECT_EQ(replies[0]["result"]["limits"], limits);
  EXPECT_EQ(replies[0]["result"]["build"], "1.2.0");
  for (int i : {1, 2}) EXPECT_EQ(replies[i]["error"]["code"], "transport") << replies[i];
  EXPECT_EQ(replies[3]["error"]["detail"].get<std::string>().rfind(
                "Wrong or missing instance identity: this viewer is instance " + replies[3]["instance"].get<std::string>() +
                    " and the request names ",
                0),
            0u)
      << replies[3];
  EXPECT_EQ(replies[4]["result"]["backend"], "Headless (no window or renderer)");
  // One identity for the whole session.
  EXPECT_EQ(replies[0]["instance"], replies[4]["instance"]);
}

TEST(AgentStdio, AnOverlongLineIsRefusedAndEndsTheSession) {
  kit::IsolatedHome home;
  std::string input = "{\"api\":1,\"command\":{\"op\":\"state\"}}\n" + std::string(70000, ' ') + "\n" +
                      "{\"api\":1,\"command\":{\"op\":\"state\"}}\n";
  auto r = kit::run_process({KESTRIN_EXE, "--agent-stdio"}, input, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), 2u) << r.out;
  EXPECT_EQ(replies[1]["error"]["detail"], "Request exceeds 64 KiB");
}

TEST(AgentStdio, OpeningRefusesWhatIsNoRegularFile) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  ASSERT_FALSE(s.instance().empty());
  const auto fifo = home.root() / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = home.root() / "big.pdf";
  {
    std::ofstream(big) << "x";
    std::filesystem::resize_file(big, 8'589'934'593ULL);  // sparse: one byte over 8 GiB
  }
  struct Case {
    std::filesystem::path path;
    std::string detail_part;
  } cases[] = {
      {home.root() / "missing.pdf", "source.unavailable"},
      {home.root(), "Choose a regular local source file"},
      {fifo, "Choose a regular local source file"},
      {big, "source exceeds automation's 8 GiB hash/read bound"},
  };
  for (const auto& c : cases) {
    auto reply = s.command({{"op", "open"}, {"path", c.path.string()}, {"target", nullptr}});
    ASSERT_EQ(reply["result"]["status"], "queued") << reply;
    auto record = s.settle(reply["result"]["operation"]);
    EXPECT_EQ(record["status"], "failed") << c.path;
    EXPECT_NE(record["detail"].dump().find(c.detail_part), std::string::npos) << record;
    EXPECT_FALSE(record["reason"].is_null()) << record;
  }
  // The session serves on.
  EXPECT_TRUE(s.command({{"op", "state"}})["result"].is_object());
  EXPECT_EQ(s.finish(), 0);
}

TEST(AgentStdio, OpensTheWrenManualAndListsEveryPage) {
  const auto pdf = sample("pdf/wren-assembly-manual.pdf");
  if (!pdf) GTEST_SKIP() << "no samples";
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  auto open = s.command({{"op", "open"}, {"path", pdf->string()}, {"target", nullptr}});
  ASSERT_EQ(open["result"]["status"], "queued") << open;
  auto record = s.settle(open["result"]["operation"]);
  ASSERT_EQ(record["status"], "settled") << record;
  auto state = s.command({{"op", "state"}})["result"];
  ASSERT_TRUE(state["session"].is_number()) << state;
  EXPECT_EQ(state["view"]["fingerprint"].get<std::string>().size(), 64u);  // known from the open itself
  auto list = s.ready({{"op", "list"}, {"session", state["session"]}})["result"];
  ASSERT_EQ(list["total"], 9) << list;
  for (std::size_t i = 0; i < 9; ++i) {
    const auto& e = list["entries"][i];
    EXPECT_EQ(e["kind"], "sheet");
    EXPECT_EQ(e["page"], json::array({i + 1, 9}));
    EXPECT_EQ(e["title"], std::to_string(i + 1));  // the PDF has no page labels
    EXPECT_EQ(e["readability"], "unknown until activation");
  }
  EXPECT_EQ(s.command({{"op", "list"}, {"session", state["session"]}, {"limit", 0}})["error"]["detail"],
            "Page limit must be 1..100: limit 0 asks for no rows");
  EXPECT_EQ(s.command({{"op", "list"}, {"session", state["session"]}, {"offset", 10}})["error"]["detail"],
            "Page offset exceeds inventory: offset 10 is past the 9 entries; offsets run 0 to 9 (total in every page)");
  EXPECT_EQ(s.command({{"op", "list"}, {"session", state["session"]}, {"offset", 9}})["result"]["entries"].size(), 0u);

  // Activate page 3, then zoom in: each change is followed to its end.
  auto third = s.command({{"op", "activate"}, {"session", state["session"]}, {"target", {{"kind", "sheet"}, {"index", 2}}}});
  ASSERT_EQ(s.settle(third["result"]["operation"])["status"], "settled");
  auto zoom = s.command({{"op", "navigate"}, {"action", {{"action", "zoom"}, {"value", 2.0}}}});
  ASSERT_EQ(zoom["result"]["status"], "queued") << zoom;
  EXPECT_EQ(s.settle(zoom["result"]["operation"])["status"], "settled");
  auto view = s.command({{"op", "state"}})["result"]["view"];
  EXPECT_EQ(view["occurrence"], 2);
  EXPECT_EQ(view["value"]["kind"], "sheet");
  EXPECT_EQ(view["value"]["fitted"], false) << view;

  // The view read back restores exactly; a wrong occurrence is refused.
  auto restored = s.command({{"op", "view_set"}, {"view", view}});
  EXPECT_EQ(restored["result"]["status"], "queued") << restored;
  view["occurrence"] = 3;
  EXPECT_EQ(s.command({{"op", "view_set"}, {"view", view}})["error"]["detail"],
            "View source/session/occurrence/viewport/schema mismatch: occurrence 3 (now 2); read the view again from get_state");
  EXPECT_EQ(s.finish(), 0);
}

TEST(AgentStdio, OpensAModelAndNavigatesIt) {
  const auto skp = sample("skp/2021_lc.skp");
  if (!skp) GTEST_SKIP() << "no samples";
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  auto open = s.command({{"op", "open"}, {"path", skp->string()}, {"target", nullptr}});
  ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled");
  auto state = s.command({{"op", "state"}})["result"];
  ASSERT_EQ(state["view"]["value"]["kind"], "model") << state["view"];
  EXPECT_FALSE(state["model_source_mapping"].is_null());
  const auto before = state["view"]["value"];
  auto orbit = s.command({{"op", "navigate"}, {"action", {{"action", "orbit"}, {"value", {0.3, 0.1}}}}});
  ASSERT_EQ(s.settle(orbit["result"]["operation"])["status"], "settled");
  EXPECT_NE(s.command({{"op", "state"}})["result"]["view"]["value"], before);
  struct Case {
    json action;
    std::string detail;
  } refused[] = {
      {{{"action", "zoom_at"}, {"value", {{"factor", 2.0}, {"anchor", {0.5, 0.5}}}}},
       "Pixel/anchored zoom are sheet-only: the 3D model (entry 0) is shown; in 3D use zoom, which zooms about the "
       "viewport's centre"},
      {{{"action", "pixel"}},
       "Pixel/anchored zoom are sheet-only: the 3D model (entry 0) is shown; in 3D use zoom, which zooms about the "
       "viewport's centre"},
      {{{"action", "zoom"}, {"value", 0.0}},
       "Nonfinite/out-of-range navigation: zoom 0: the factor must be finite and within 0.01..100"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(s.command({{"op", "navigate"}, {"action", c.action}})["error"]["detail"], c.detail) << c.action;
  }
  // The environment: every input checked before anything changes.
  const json env = {{"op", "environment"}, {"enhanced_shading", nullptr}, {"background", nullptr}, {"sun", nullptr},
                    {"shadows", nullptr}, {"quality", nullptr}, {"reset", false}};
  auto bad_quality = env;
  bad_quality["quality"] = 3000;
  bad_quality["sun"] = {100.0, 20.0};
  EXPECT_EQ(s.command(bad_quality)["error"]["detail"],
            "Shadow quality must be low, medium, high, very-high, ultra or extreme (numeric aliases: 2048, 4096, 8192, "
            "16384)");
  EXPECT_NE(s.command({{"op", "state"}})["result"]["environment"]["sun_degrees"], json::array({100.0, 20.0}));
  auto sun = env;
  sun["sun"] = {200.0, 40.0};
  sun["quality"] = 8192;
  auto moved = s.command(sun);
  ASSERT_EQ(s.settle(moved["result"]["operation"])["status"], "settled") << moved;
  const auto environment = s.command({{"op", "state"}})["result"]["environment"];
  EXPECT_EQ(environment["sun_degrees"], json::array({200.0, 40.0}));
  EXPECT_EQ(environment["shadow_quality"], "ultra");
  EXPECT_EQ(s.command({{"op", "sunlight"}, {"instant", nullptr}, {"follow", nullptr}, {"summer_time", nullptr}})
                ["error"]["detail"],
            "Choose exactly one Sunlight action: instant, follow, now or noon: this request gives none; summer_time "
            "is an action of its own as well, so send each in a request of its own");
  // Render options: a read without members, a change with one.
  EXPECT_EQ(s.command({{"op", "render_options"}})["result"]["requested"]["mipmaps"], true);
  auto no_mips = s.command({{"op", "render_options"}, {"mipmaps", false}});
  ASSERT_EQ(no_mips["result"]["status"], "queued") << no_mips;
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["render_options"]["requested"],
            json({{"frustum_culling", true}, {"instancing", true}, {"mipmaps", false}, {"occlusion_culling", true}}));
  const auto occurrence = s.command({{"op", "state"}})["result"]["view"]["occurrence"];
  const auto session = s.command({{"op", "state"}})["result"]["session"];
  auto look = s.command({{"op", "appearance"}, {"session", session}, {"occurrence", occurrence}})["result"];
  EXPECT_EQ(look["provenance"],
            "normalized source appearance; unknown shader/glass/cutout semantics remain unsupported");
  EXPECT_EQ(look["materials"].size(), std::min<std::size_t>(look["material_total"].get<std::size_t>(), std::size_t{100}));
  EXPECT_EQ(s.command({{"op", "appearance"}, {"session", session}, {"occurrence", occurrence.get<std::uint64_t>() + 1}})
                ["error"]["detail"],
            "No matching active model: appearance reads the displayed 3D model, and the 3D model (entry " +
                occurrence.dump() + ") is shown while the request names entry " +
                std::to_string(occurrence.get<std::uint64_t>() + 1) + "; activate_entry that model first");
  auto unlit = s.command({{"op", "lighting"}, {"lit", false}});
  ASSERT_EQ(s.settle(unlit["result"]["operation"])["status"], "settled");
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["lighting"], "unlit");
  auto home_op = s.command({{"op", "home"}});
  EXPECT_EQ(s.settle(home_op["result"]["operation"])["status"], "settled");
  EXPECT_TRUE(s.command({{"op", "state"}})["result"]["view"].is_null());
  EXPECT_EQ(s.finish(), 0);
}

// The kit book's model carries no readable geometry: activating it is accepted,
// and its operation then fails with the status line's text and code.
TEST(AgentStdio, ABookOpensAtItsEntryAndAnUnreadableModelFailsItsOperation) {
  kit::IsolatedHome home;
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  const auto path = home.root() / "house.bimx";
  {
    const auto bytes = kit::book::bxpk(book);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  AgentSession s(KESTRIN_EXE);
  auto open = s.command({{"op", "open"}, {"path", path.string()}, {"target", nullptr}});
  ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled");
  auto session = s.command({{"op", "state"}})["result"]["session"];
  auto list = s.ready({{"op", "list"}, {"session", session}})["result"];
  std::optional<std::uint64_t> model;
  for (const auto& e : list["entries"]) {
    if (e["kind"] == "model") model = e["index"];
  }
  ASSERT_TRUE(model) << list;
  EXPECT_EQ(s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "sheet"}, {"index", *model}}}})
                ["error"]["detail"],
            "Target kind/index is unavailable: entry " + std::to_string(*model) + " is a 3D model, not a sheet (list_entries)");
  auto shown = s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "model"}, {"index", *model}}}});
  auto shown_record = s.settle(shown["result"]["operation"]);
  ASSERT_EQ(shown_record["status"], "failed") << shown_record;
  EXPECT_EQ(shown_record["reason"], "content.unsupported");
  EXPECT_EQ(shown_record["detail"], s.command({{"op", "state"}})["result"]["status"]);
  EXPECT_EQ(s.command({{"op", "list"}, {"session", session.get<std::uint64_t>() + 1}})
                ["error"]["detail"],
            fmt::format("Stale document session: the open project's session is {}, not {}; each file opened gets a "
                        "new number, which get_state and the open's operation record name",
                        session.get<std::uint64_t>(), session.get<std::uint64_t>() + 1));
  EXPECT_EQ(s.finish(), 0);
}

// A kit book of one sheet and one model, written into `dir`.
std::filesystem::path write_book(const std::filesystem::path& dir) {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  const auto path = dir / "house.bimx";
  const auto bytes = kit::book::bxpk(book);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Opens the book at `path` and shows its one model; the session and the
// model's entry, or what went wrong.
std::expected<std::pair<json, std::uint64_t>, std::string> show_model(AgentSession& s, const std::filesystem::path& path) {
  auto open = s.command({{"op", "open"}, {"path", path.string()}, {"target", nullptr}});
  if (s.settle(open["result"]["operation"])["status"] != "settled") return std::unexpected("open: " + open.dump());
  const auto session = s.command({{"op", "state"}})["result"]["session"];
  std::optional<std::uint64_t> model;
  const auto listed = s.ready({{"op", "list"}, {"session", session}});
  for (const auto& e : listed["result"]["entries"])
    if (e["kind"] == "model") model = e["index"];
  if (!model) return std::unexpected("no model in " + listed.dump());
  auto shown = s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "model"}, {"index", *model}}}});
  if (s.settle(shown["result"]["operation"])["status"] != "settled") return std::unexpected("activate: " + shown.dump());
  return std::pair{session, *model};
}

// A model that publishes its site has a sun study in the private session as
// in the window: its place is reported, an instant is shown, and following
// the clock settles on the current instant.
TEST(AgentStdio, SunlightOfAModelWithItsSite) {
  kit::IsolatedHome home;
  auto book = kit::book::complete::book();
  book.project = kit::book::Project{};
  const auto path = home.root() / "sited.bimx";
  ASSERT_TRUE(kit::write_file(path, kit::book::bxpk(book)));
  AgentSession s(KESTRIN_EXE);
  const auto shown = show_model(s, path);
  ASSERT_TRUE(shown) << shown.error();
  const auto [session, model] = *shown;
  auto sun = s.command({{"op", "state"}})["result"]["sunlight"];
  EXPECT_EQ(sun["latitude"], 47.5) << sun;
  EXPECT_EQ(sun["longitude"], 19.04) << sun;
  EXPECT_EQ(sun["effective_offset_minutes"], 120) << sun;
  const std::int64_t instant = 1718964000;  // 21 June 2024, 10:00 UTC
  auto set = s.command({{"op", "sunlight"}, {"instant", instant}});
  ASSERT_EQ(s.settle(set["result"]["operation"])["status"], "settled") << set;
  sun = s.command({{"op", "state"}})["result"]["sunlight"];
  EXPECT_EQ(sun["instant_utc"], instant) << sun;
  EXPECT_EQ(sun["geographic"], true) << sun;
  auto follow = s.command({{"op", "sunlight"}, {"follow", true}});
  ASSERT_EQ(s.settle(follow["result"]["operation"])["status"], "settled") << follow;
  sun = s.command({{"op", "state"}})["result"]["sunlight"];
  EXPECT_EQ(sun["following"], true) << sun;
  EXPECT_LE(std::llabs(sun["instant_utc"].get<std::int64_t>() - static_cast<std::int64_t>(std::time(nullptr))), 120)
      << "following the clock shows the current instant: " << sun;
  EXPECT_EQ(s.finish(), 0);
}

// A drawing shown over the model in the private session is placed, cut and
// made as an image on the processor, as the window does it on its GPU: the
// change settles and the viewpoint carries it.
TEST(AgentStdio, ADrawingStandsOverTheModel) {
  kit::IsolatedHome home;
  const auto path = home.root() / "complete.bimx";
  ASSERT_TRUE(kit::write_file(path, kit::book::bxpk(kit::book::complete::book())));
  AgentSession s(KESTRIN_EXE);
  const auto shown = show_model(s, path);
  ASSERT_TRUE(shown) << shown.error();
  const auto [session, model] = *shown;
  const auto choices = s.command({{"op", "drawings"}, {"session", session}, {"occurrence", model}})["result"]["choices"];
  ASSERT_FALSE(choices.empty()) << choices;
  auto placed = s.command({{"op", "drawing"}, {"session", session}, {"occurrence", model}, {"choice", 0}, {"cut", true}});
  ASSERT_EQ(placed["result"]["status"], "queued") << placed;
  const auto record = s.settle(placed["result"]["operation"]);
  EXPECT_EQ(record["status"], "settled") << record;
  const auto look = s.ready({{"op", "viewpoint"}})["result"]["viewpoint"]["look"];
  EXPECT_EQ(look["drawing"], (json{{"choice", 0}, {"cut", true}})) << look;
  EXPECT_EQ(s.finish(), 0);
}

// A session that ends while the opened file's preview is still being made
// for the home screen (a book of many sheets takes a while) leaves that
// worker cancelled, not waited for by any frame; the program still ends
// cleanly, its globals not torn down under the worker.
TEST(AgentStdio, ASessionEndingWhileThePreviewIsMadeExitsCleanly) {
  kit::IsolatedHome home;
  const auto book = home.root() / "many-sheets.bimx";
  const auto bytes = kit::book::bxpk(kit::book::small_sheets(1'000));
  std::ofstream(book, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  for (int round = 0; round < 3; ++round) {
    AgentSession s(KESTRIN_EXE);
    auto open = s.command({{"op", "open"}, {"path", book.string()}, {"target", nullptr}});
    ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled") << open;
    // A few frames more, for the idle session to start making the preview.
    for (int k = 0; k < 3; ++k) s.command({{"op", "state"}});
    EXPECT_EQ(s.finish(), 0) << "round " << round;
  }
}

// Every file below `root`, as path and contents.
std::map<std::string, std::vector<unsigned char>> files_below(const std::filesystem::path& root) {
  std::map<std::string, std::vector<unsigned char>> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out[it->path().string()] = kit::read_file(it->path());
  return out;
}

// A private session is not the user's viewer: it starts from the default
// settings, whatever the stored ones say, and leaves the user's settings,
// recent files and caches as they were, even an unreadable history, while
// it opens and shows a file.
TEST(AgentStdio, ThePrivateSessionLeavesTheUsersFilesAlone) {
  const std::vector<unsigned char> damaged{'{', 'n', 'o', 't'};
  for (bool readable_history : {true, false}) {
    kit::IsolatedHome home;
    const auto settings = home.config() / "vornet" / "settings.json";
    vornet::app::settings::Settings base;
    auto changed = base;
    changed.show_fps = !base.show_fps;
    changed.frame_limit = base.frame_limit == 60 ? 30 : 60;
    std::filesystem::create_directories(settings.parent_path());
    ASSERT_TRUE((vornet::desktop::settings_store::Update{settings, nullptr, changed, base}.write()));
    const auto history = home.state() / "vornet" / "recents.json";
    std::filesystem::create_directories(history.parent_path());
    if (readable_history) {
      const std::string earlier = "{\"data\":{\"entries\":[{\"bytes\":\"2f612e706466\",\"encoding\":\"unix-hex\"}]},"
                                  "\"schema_version\":1,\"store\":\"recents\"}";
      ASSERT_TRUE(kit::write_file(history, std::vector<unsigned char>(earlier.begin(), earlier.end())));
      ASSERT_TRUE(vornet::desktop::history_store::load(history)) << "a history the window reads";
    } else {
      ASSERT_TRUE(kit::write_file(history, damaged));
    }
    const auto book = write_book(home.root());
    const auto before = {files_below(home.config()), files_below(home.state()), files_below(home.cache())};

    AgentSession s(KESTRIN_EXE);
    auto diagnostics = s.command({{"op", "diagnostics"}})["result"];
    EXPECT_EQ(diagnostics["show_fps"], base.show_fps) << diagnostics;
    EXPECT_EQ(diagnostics["frame_limit_fps"], base.frame_limit) << diagnostics;
    auto open = s.command({{"op", "open"}, {"path", book.string()}, {"target", nullptr}});
    ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled") << open;
    auto shown = s.command({{"op", "state"}})["result"];
    EXPECT_EQ(shown["home"], false) << shown;
    EXPECT_EQ(s.finish(), 0);

    const auto after = {files_below(home.config()), files_below(home.state()), files_below(home.cache())};
    EXPECT_TRUE(std::ranges::equal(before, after)) << "readable history: " << readable_history;
  }
}

// The interface is laid out at 1280 x 800 points around the shown sheet: the
// content view the control reports is the desk's, inside that area and below
// its toolbar, while the window it reports stays 1280 x 720 pixels.
TEST(AgentStdio, TheDeskLaysOutTheShownSheet) {
  kit::IsolatedHome home;
  const auto book = write_book(home.root());
  AgentSession s(KESTRIN_EXE);
  auto open = s.command({{"op", "open"}, {"path", book.string()}, {"target", nullptr}});
  ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled") << open;
  auto state = s.command({{"op", "state"}})["result"];
  EXPECT_EQ(state["window_physical"], json::array({1280, 720})) << state;
  const auto& rect = state["viewport_rect_physical"];
  ASSERT_TRUE(rect.is_array() && rect.size() == 4) << state;
  const double left = rect[0], top = rect[1], width = rect[2], height = rect[3];
  EXPECT_GE(left, 0);
  EXPECT_GT(top, 0) << "below the desk's toolbar";
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_LE(left + width, 1280);
  EXPECT_LE(top + height, 800);
  EXPECT_NE(rect, json::array({0, 0, 1280, 720})) << "not the window description";
  EXPECT_EQ(s.finish(), 0);
}

// Workers the session leaves running go on past its end, into the program's
// exit. The paper emboss of a zoomed sheet is decoded by one; it composes
// with the paper grain the canvas decoded before it. Here that worker is held
// until the exit's clean-up has run: a handler registered before the session
// runs after everything the session left for the exit to destroy, and only
// then lets the worker read.
namespace late_worker {

std::atomic<bool> entered{false}, released{false};

void gate() {
  entered = true;
  while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

[[noreturn]] void fail(int code, const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(code);
}

// Runs late in the exit: the worker reads now, and its pictures must be whole.
void release_and_wait() {
  released = true;
  auto art = vornet::ui::surround::art();
  if (!art) fail(3, "the emboss worker failed: " + art.error());
  if ((*art)->grain.size() != 256u * 256u * 4u) fail(4, "the emboss worker read a grain of the wrong size");
}

// One session over a kit book: its sheet zoomed away from the fitted view,
// so that the emboss worker starts, then the end of input.
int zoomed_session() {
  kit::IsolatedHome home;
  const auto path = write_book(home.root());
  AgentSession s([](int in, int out) { return vornet::host::headless::run(in, out) ? 0 : 1; });
  auto open = s.command({{"op", "open"}, {"path", path.string()}, {"target", nullptr}});
  if (s.settle(open["result"]["operation"])["status"] != "settled") fail(5, "the book did not open: " + open.dump());
  auto zoom = s.command({{"op", "navigate"}, {"action", {{"action", "zoom"}, {"value", 2.0}}}});
  if (s.settle(zoom["result"]["operation"])["status"] != "settled") fail(6, "the zoom did not settle: " + zoom.dump());
  const auto view = s.command({{"op", "state"}})["result"]["view"];
  if (view["value"]["kind"] != "sheet" || view["value"]["fitted"] != false) fail(7, "no zoomed sheet: " + view.dump());
  for (int waited = 0; !entered.load(); ++waited) {
    if (waited == 30'000) fail(8, "the emboss worker never started");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s.finish();
}

}  // namespace late_worker

// An opening may still be under way when the session ends: the reader's, or
// the warming of the opened file's preview, each left to finish on its own.
// After the session's own opening of a PDF, the handler registered before it
// takes the same road once more, late in the exit, as such a worker would:
// the PDF engine must still be found.
namespace late_opening {

// Kept past the test's scope on purpose: the handler reads it, then removes it.
kit::IsolatedHome* home = nullptr;

std::filesystem::path drawing() { return home->root() / "drawing.pdf"; }

void open_again() {
  const std::atomic<bool> never{false};
  auto session = vornet::desktop::opening::source(drawing(), nullptr).opener(never);
  if (!session) late_worker::fail(3, "the late opening failed: " + session.error().text());
  session = std::unexpected(vornet::app::Failure(vornet::app::FailureCode::Cancelled));
  delete home;
}

int opened_session() {
  home = new kit::IsolatedHome;
  const auto bytes = kestrin_pdf::testing::black_pages(2, 200, 100);
  std::ofstream(drawing(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  AgentSession s([](int in, int out) { return vornet::host::headless::run(in, out) ? 0 : 1; });
  auto open = s.command({{"op", "open"}, {"path", drawing().string()}, {"target", nullptr}});
  const auto record = s.settle(open["result"]["operation"]);
  if (record["status"] != "settled") late_worker::fail(5, "no opening: " + open.dump() + " " + record.dump());
  return s.finish();
}

}  // namespace late_opening

TEST(AgentStdio, AWorkerStillRunningAtTheExitFindsWhatItReads) {
  // A fresh process, so that the handler is registered before anything the
  // session makes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(late_worker::release_and_wait);
        vornet::ui::surround::set_decoder_gate(late_worker::gate);
        // As the program ends after the session: leaving through the exit.
        std::exit(late_worker::zoomed_session());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AgentStdio, AnOpeningStillRunningAtTheExitFindsWhatItReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(late_opening::open_again);
        std::exit(late_opening::opened_session());
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The first `length` bytes of `from`, written to `to`: a file cut short.
std::filesystem::path cut_copy(const std::filesystem::path& from, std::size_t length, const std::filesystem::path& to) {
  auto bytes = kit::read_file(from);
  bytes.resize(std::min(bytes.size(), length));
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
  return to;
}

}  // namespace

// The wren manual cut after 60 kB keeps its page tree and only its last page's
// content (the file holds the pages' content in reverse order). Every lost page
// fails with the damaged-content code, the opening of the file as much as the
// activation of one of its pages, and the status says so; the page that
// survived shows. The whole file opens those pages.
TEST(AgentStdio, APdfCutShortSaysItsPagesAreDamaged) {
  const auto pdf = sample("pdf/wren-assembly-manual.pdf");
  if (!pdf) GTEST_SKIP() << "no samples";
  kit::IsolatedHome home;
  const auto cut = cut_copy(*pdf, 60'000, home.root() / "cut.pdf");
  AgentSession s(KESTRIN_EXE);

  // Opened as it comes, at its first page: the opening fails, and says why.
  auto open = s.command({{"op", "open"}, {"path", cut.string()}, {"target", nullptr}});
  auto record = s.settle(open["result"]["operation"]);
  ASSERT_EQ(record["status"], "failed") << record;
  EXPECT_EQ(record["reason"], "content.damaged");
  EXPECT_NE(record["detail"].get<std::string>().find("page 1"), std::string::npos) << record;
  EXPECT_EQ(record["detail"], s.command({{"op", "state"}})["result"]["status"]);

  // At the page that survived: shown, with no word of damage.
  auto last = s.command({{"op", "open"}, {"path", cut.string()}, {"target", {{"kind", "sheet"}, {"index", 8}}}});
  ASSERT_EQ(s.settle(last["result"]["operation"])["status"], "settled");
  auto state = s.command({{"op", "state"}})["result"];
  EXPECT_EQ(state["view"]["occurrence"], 8) << state;
  EXPECT_TRUE(state["diagnostics"]["detail"].is_null()) << state["diagnostics"];

  // A lost page: its activation fails with the damaged-content code, the page
  // shown stays, and the status carries the failure.
  auto lost = s.command({{"op", "activate"}, {"session", state["session"]}, {"target", {{"kind", "sheet"}, {"index", 7}}}});
  auto lost_record = s.settle(lost["result"]["operation"]);
  ASSERT_EQ(lost_record["status"], "failed") << lost_record;
  EXPECT_EQ(lost_record["reason"], "content.damaged");
  EXPECT_NE(lost_record["detail"].get<std::string>().find("page 8"), std::string::npos) << lost_record;
  state = s.command({{"op", "state"}})["result"];
  EXPECT_EQ(state["status"], lost_record["detail"]);
  EXPECT_EQ(state["view"]["occurrence"], 8);

  // The whole file shows the same page.
  auto whole = s.command({{"op", "open"}, {"path", pdf->string()}, {"target", {{"kind", "sheet"}, {"index", 7}}}});
  ASSERT_EQ(s.settle(whole["result"]["operation"])["status"], "settled");
  state = s.command({{"op", "state"}})["result"];
  EXPECT_EQ(state["view"]["occurrence"], 7);
  EXPECT_TRUE(state["diagnostics"]["detail"].is_null()) << state["diagnostics"];
  EXPECT_EQ(s.finish(), 0);
}

// A letter page whose /UserUnit is no positive number opens at the size of its
// box: 612 x 792 points make a finest level of 5100 x 6600 pixels, as without
// the entry, neither three times larger nor a page without area.
TEST(AgentStdio, APageWithAnInvalidUnitHasTheSizeOfItsBox) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  for (const std::string unit : {"/UserUnit -3", "/UserUnit 0"}) {
    SCOPED_TRACE(unit);
    const auto bytes = kestrin_pdf::testing::black_pages(1, 612, 792, [&](int, const std::vector<int>&) { return unit; });
    const auto file = home.root() / "unit.pdf";
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto open = s.command({{"op", "open"}, {"path", file.string()}, {"target", nullptr}});
    auto record = s.settle(open["result"]["operation"]);
    ASSERT_EQ(record["status"], "settled") << record;
    const auto status = s.command({{"op", "state"}})["result"]["status"].get<std::string>();
    EXPECT_NE(status.find("5100 x 6600 source px"), std::string::npos) << status;
  }
  EXPECT_EQ(s.finish(), 0);
}

// The helpers of a session: the kestrin-pdf children of the viewer process.
std::vector<pid_t> pdf_helpers_of(pid_t viewer) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    if (line.substr(open + 1, close - open - 1) == "kestrin-pdf" && (rest >> state >> ppid) && ppid == viewer) {
      found.push_back(static_cast<pid_t>(std::atol(line.c_str())));
    }
  }
  return found;
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// A page whose drawing takes half a minute: a helper drawing it when the
// session ends (its standard input closes) or when the viewer is killed does
// not draw on by itself for anyone; it ends within a few seconds.
TEST(AgentStdio, AHelperDrawingForAViewerThatIsGoneEnds) {
  kit::IsolatedHome home;
  std::mt19937 random(1);
  std::string path = "0 0 m\n";
  for (int i = 0; i < 200000; ++i) {
    path += std::to_string(random() % 612) + " " + std::to_string(random() % 792) + " l\n";
  }
  path += "S";
  kestrin_pdf::testing::PdfBuilder pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve(), content = pdf.add_stream(path);
  const int page = pdf.add("<< /Type /Page /Parent " + kestrin_pdf::testing::ref(pages) +
                           " /MediaBox [0 0 612 792] /Contents " + kestrin_pdf::testing::ref(content) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + kestrin_pdf::testing::ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + kestrin_pdf::testing::ref(pages) + " >>");
  const auto bytes = pdf.finish(catalog);
  const auto file = home.root() / "slow.pdf";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  for (const bool kill_viewer : {false, true}) {
    SCOPED_TRACE(kill_viewer ? "viewer killed" : "session ended");
    AgentSession s(KESTRIN_EXE);
    auto open = s.command({{"op", "open"}, {"path", file.string()}, {"target", nullptr}});
    ASSERT_EQ(open["result"]["status"], "queued") << open;
    // The open is answered at once; its first picture is what takes long.
    std::vector<pid_t> helpers;
    for (int i = 0; i < 100 && helpers.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      helpers = pdf_helpers_of(s.pid());
    }
    ASSERT_FALSE(helpers.empty());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (kill_viewer) ::kill(s.pid(), SIGKILL);
    s.finish();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (pid_t helper : helpers) {
      while (running(helper) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_FALSE(running(helper)) << "helper " << helper << " still draws";
      if (running(helper)) ::kill(helper, SIGKILL);
    }
  }
}
