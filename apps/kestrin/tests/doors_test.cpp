// What the viewer refuses, and how it says so, at each of its doors: the
// command line, the windowless session's request lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_session.hpp"
#include "cli.hpp"
#include "kit/bimx_book.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using agent_test::AgentSession;
using nlohmann::json;
namespace fs = std::filesystem;

// No display of any kind: a window that is started by mistake fails at once
// instead of running unseen.
struct NoDisplay {
  kit::ScopedEnv display{"DISPLAY", std::nullopt};
  kit::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  kit::ScopedEnv driver{"SDL_VIDEODRIVER", std::nullopt};
};

kit::ProcessResult run_viewer(std::vector<std::string> args) {
  args.insert(args.begin(), KESTRIN_EXE);
  return kit::run_process(args, {}, std::chrono::seconds(60));
}

// A book of one sheet ("A-1 Plan" in the catalogue, "Plan" on its layout) and
// one model, and the catalogue indices of both.
struct Book {
  fs::path path;
  std::uint64_t sheet = 0;
  std::uint64_t model = 0;
  json entries;
};

Book write_book(const kit::IsolatedHome& home) {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  Book out;
  out.path = home.root() / "house.bimx";
  EXPECT_TRUE(kit::write_file(out.path, kit::book::bxpk(book)));
  auto listed = run_viewer({"--list", out.path.string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  out.entries = json::parse(listed.out)["entries"];
  for (const auto& e : out.entries) {
    if (e["kind"] == "sheet") out.sheet = e["index"];
    if (e["kind"] == "model") out.model = e["index"];
  }
  return out;
}

std::string usage_error(const std::string& message) {
  return "Kestrin: " + message + "\n" + std::string(vornet::cli::usage_text()) + "\n";
}

TEST(KestrinDoors, AnOccurrenceTheFileDoesNotHoldIsAUsageError) {
  kit::IsolatedHome home;
  NoDisplay no_display;
  const auto book = write_book(home);
  ASSERT_NE(book.sheet, book.model);
  struct Case {
    std::string option;
    std::uint64_t index;
    std::string message;
  } cases[] = {
      {"--model", 100000, "3D model 100000 cannot be opened in this project"},
      {"--sheet", 100000, "Content 100000 is unavailable in this project"},
      {"--model", book.sheet, "3D model " + std::to_string(book.sheet) + " cannot be opened in this project"},
      {"--sheet", book.model, "Content " + std::to_string(book.model) + " is unavailable in this project"},
      {"--sheet", book.entries.size(), "Content " + std::to_string(book.entries.size()) + " is unavailable in this project"},
  };
  for (const auto& c : cases) {
    auto r = run_viewer({c.option, std::to_string(c.index), "--json-events", book.path.string()});
    EXPECT_EQ(r.exit_code, 2) << c.option << " " << c.index << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, usage_error(c.message));
  }
  // A PDF's pages count from zero: the ninth page of nine is index 8.
  const auto samples = kit::samples_dir();
  if (samples && fs::exists(*samples / "pdf/wren-assembly-manual.pdf")) {
    auto r = run_viewer({"--sheet", "9", (*samples / "pdf/wren-assembly-manual.pdf").string()});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err, usage_error("Content 9 is unavailable in this project"));
  }
}

// Without a display the window cannot be seen: it is refused with the
// graphics failure, never run on a driver that draws nowhere.
TEST(KestrinDoors, AWindowNeedsADisplayServer) {
  kit::IsolatedHome home;
  const auto book = write_book(home);
  for (const auto& driver : {std::optional<std::string>(), std::optional<std::string>("offscreen"),
                                                  std::optional<std::string>("dummy")}) {
    NoDisplay no_display;
    kit::ScopedEnv forced("SDL_VIDEODRIVER", driver);
    auto r = run_viewer({"--json-events", book.path.string()});
    EXPECT_FALSE(r.timed_out) << "the window ran unseen with driver " << driver.value_or("(default)");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // (The window system's own probes may say something first.)
    EXPECT_NE(r.err.find("Kestrin: startup/display/graphics failure: Window system could not start: no display server"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Check the graphical session (DISPLAY or WAYLAND_DISPLAY)"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"event\":\"error\""), std::string::npos) << r.out;
  }
}

// An agent's open naming an occurrence the file does not hold: the open's
// operation fails with the refusal, and the session serves on.
TEST(KestrinDoors, AnAgentOpenOfAMissingOccurrenceFailsItsOperation) {
  kit::IsolatedHome home;
  const auto book = write_book(home);
  AgentSession s(KESTRIN_EXE);
  struct Case {
    json target;
    std::string detail;
  } cases[] = {
      {{{"kind", "model"}, {"index", 100000}}, "3D model 100000 cannot be opened in this project"},
      {{{"kind", "sheet"}, {"index", 100000}}, "Content 100000 is unavailable in this project"},
      {{{"kind", "model"}, {"index", book.sheet}},
       "3D model " + std::to_string(book.sheet) + " cannot be opened in this project"},
  };
  for (const auto& c : cases) {
    auto open = s.command({{"op", "open"}, {"path", book.path.string()}, {"target", c.target}});
    ASSERT_EQ(open["result"]["status"], "queued") << open;
    auto record = s.settle(open["result"]["operation"]);
    EXPECT_EQ(record["status"], "failed") << record;
    EXPECT_EQ(record["detail"], c.detail) << record;
    auto state = s.command({{"op", "state"}})["result"];
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["status"], c.detail);
  }
  // The catalogue is open: the sheet that is there opens.
  auto open = s.command({{"op", "open"}, {"path", book.path.string()},
                         {"target", {{"kind", "sheet"}, {"index", book.sheet}}}});
  EXPECT_EQ(s.settle(open["result"]["operation"])["status"], "settled");
  EXPECT_EQ(s.finish(), 0);
}

// A NUL inside a path would cut it short where the system reads it: such a
// path names no file, and is refused wherever an agent can give one.
TEST(KestrinDoors, APathHoldingANulIsRefused) {
  kit::IsolatedHome home;
  const auto book = write_book(home);
  AgentSession s(KESTRIN_EXE);
  auto cut = s.command({{"op", "open"}, {"path", book.path.string() + std::string(1, '\0') + ".skp"}, {"target", nullptr}});
  ASSERT_EQ(cut["result"]["status"], "queued") << cut;
  auto record = s.settle(cut["result"]["operation"]);
  EXPECT_EQ(record["status"], "failed") << record;
  EXPECT_EQ(record["reason"], "source.unavailable") << record;
  EXPECT_NE(record["detail"].get<std::string>().find("file name contained an unexpected NUL byte"), std::string::npos)
      << record;
  EXPECT_TRUE(s.command({{"op", "state"}})["result"]["session"].is_null());

  auto open = s.command({{"op", "open"}, {"path", book.path.string()}, {"target", nullptr}});
  ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled");
  const auto session = s.command({{"op", "state"}})["result"]["session"];
  const fs::path out = home.root() / "nul";
  auto exported = s.command({{"op", "export_sheets"}, {"session", session}, {"sheets", {book.sheet}}, {"format", "pdf"},
                             {"path", out.string() + std::string(1, '\0') + ".pdf"}});
  EXPECT_EQ(exported["error"]["detail"].get<std::string>().rfind("export.destination.unavailable: Cannot write ", 0), 0u)
      << exported;
  EXPECT_NE(exported["error"]["detail"].get<std::string>().find("file name contained an unexpected NUL byte"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(s.finish(), 0);
}

// The listing's titles are the catalogue's, as `kestrin --list` prints them
// (a sheet's layout name is the window's label, not the entry's title), and a
// model's title carries the kind of its geometry.
TEST(KestrinDoors, ListingTitlesAreTheCatalogueEntries) {
  kit::IsolatedHome home;
  const auto book = write_book(home);
  AgentSession s(KESTRIN_EXE);
  auto open = s.command({{"op", "open"}, {"path", book.path.string()}, {"target", nullptr}});
  ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled");
  const auto session = s.command({{"op", "state"}})["result"]["session"];
  auto list = s.command({{"op", "list"}, {"session", session}})["result"];
  ASSERT_EQ(list["entries"].size(), book.entries.size()) << list;
  for (std::size_t i = 0; i < book.entries.size(); ++i) {
    const auto& catalogue = book.entries[i];
    const auto& listed = list["entries"][i];
    std::string title = catalogue["title"].is_string() ? catalogue["title"].get<std::string>() : std::string();
    if (catalogue["format"].is_string()) title += " (" + catalogue["format"].get<std::string>() + ")";
    EXPECT_EQ(listed["title"], title) << listed;
  }
  EXPECT_EQ(list["entries"][book.sheet]["title"], "A-1 Plan");
  EXPECT_EQ(s.finish(), 0);
}

// The catalogue is known from the moment the document opened: a listing made
// while a sheet is being read answers with it, never with "loading".
TEST(KestrinDoors, ListingAnswersWhileASheetIsRead) {
  const auto samples = kit::samples_dir();
  if (!samples || !fs::exists(*samples / "pdf/wren-assembly-manual.pdf")) GTEST_SKIP() << "no samples";
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  auto open = s.command({{"op", "open"}, {"path", (*samples / "pdf/wren-assembly-manual.pdf").string()}, {"target", nullptr}});
  ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled");
  const auto session = s.command({{"op", "state"}})["result"]["session"];
  for (std::uint64_t page = 8; page > 0; --page) {
    auto activated = s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "sheet"}, {"index", page}}}});
    ASSERT_EQ(activated["result"]["status"], "queued") << activated;
    auto list = s.command({{"op", "list"}, {"session", session}, {"limit", 3}})["result"];
    EXPECT_EQ(list["total"], 9) << "page " << page << ": " << list;
    EXPECT_EQ(list["entries"].size(), 3u) << list;
    s.settle(activated["result"]["operation"]);
  }
  EXPECT_EQ(s.finish(), 0);
}

}  // namespace
