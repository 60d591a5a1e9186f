// What an agent reads to carry on, through the windowless session: refusals
// that say why and what to do next, the session an open gave its file, the
// newest change in the state, and exports that say what they do.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "agent_session.hpp"
#include "kit/bimx_book.hpp"
#include "kit/complete_book.hpp"
#include "kit/temp_env.hpp"
#include "kestrin_build_paths.hpp"

namespace agent_replies {
namespace {

using agent_test::AgentSession;
using nlohmann::json;

std::string detail(const json& reply) {
  if (reply.contains("error") && reply["error"].contains("detail") && reply["error"]["detail"].is_string())
    return reply["error"]["detail"].get<std::string>();
  return reply.dump().substr(0, 600);
}

// The sited book (one sheet, one model with its place, standard time and,
// unless `dated` is false, the moment of its sun) written into `dir`.
std::filesystem::path sited_book(const std::filesystem::path& dir, const std::string& name, bool dated = true) {
  auto book = kit::book::complete::book();
  book.project = kit::book::Project{};
  book.project->place = std::string("coordinates=\"47.5, 19.04\" northDirection=\"12.5\" timeZone=\"60\" "
                                    "summerTime=\"false\" altitude=\"104\" city=\"Budapest\"") +
                        (dated ? " year=\"2024\" month=\"6\" day=\"21\" hour=\"12\" minute=\"0\" second=\"0\"" : "");
  auto& xml = book.models.at(0).xml;
  if (!xml) xml.emplace();
  xml->home_view = std::string("perspective=\"1\" intrinsicScale=\"1.5707963267948966\" sunAzimuth=\"135\" "
                               "sunAltitude=\"40\" sunGivenByDate=\"0\" sunSummerTime=\"0\"") +
                   (dated ? " sunDateTime=\"2024-06-21T12:00:00\"" : "");
  const auto path = dir / name;
  EXPECT_TRUE(kit::write_file(path, kit::book::bxpk(book)));
  return path;
}

// A book of two large sheets: 6,000 by 4,000 pixels each, 96 tiles to write.
std::filesystem::path large_sheet_book(const std::filesystem::path& dir, const std::string& name) {
  kit::book::Book book;
  book.sheets = {{.seed = 3, .number = "A-1", .name = "Plan", .width = 20, .height = 13.3333, .dpis = {300}},
                 {.seed = 4, .number = "A-2", .name = "Section", .width = 20, .height = 13.3333, .dpis = {300}}};
  const auto path = dir / name;
  EXPECT_TRUE(kit::write_file(path, kit::book::bxpk(book)));
  return path;
}

struct Opened {
  json record;  // the open's operation record once it settled
  json session;
};

Opened open_file(AgentSession& s, const std::filesystem::path& path) {
  auto open = s.command({{"op", "open"}, {"path", path.string()}, {"target", nullptr}});
  auto record = s.settle(open["result"]["operation"]);
  EXPECT_EQ(record["status"], "settled") << record;
  return {record, s.command({{"op", "state"}})["result"]["session"]};
}

std::optional<std::uint64_t> entry_of(AgentSession& s, const json& session, const char* kind) {
  const auto listed = s.ready({{"op", "list"}, {"session", session}});
  for (const auto& e : listed["result"]["entries"])
    if (e["kind"] == kind) return e["index"].get<std::uint64_t>();
  return std::nullopt;
}

// Every open names the session its file was given, and a guessed session
// is refused with the one that is current; the state names the newest change.
TEST(AgentReplies, OpensNameTheirSessionAndTheStateItsNewestChange) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  EXPECT_TRUE(s.command({{"op", "state"}})["result"]["last_operation"].is_null());
  EXPECT_EQ(detail(s.command({{"op", "list"}, {"session", 1}})),
            "Stale document session: no project is open (get_state shows session null); open one with open_file, then "
            "pass the session its reply names");
  const auto first = open_file(s, sited_book(home.root(), "one.bimx"));
  ASSERT_TRUE(first.session.is_number()) << first.session;
  EXPECT_EQ(first.record["session"], first.session) << first.record;
  const auto second = open_file(s, sited_book(home.root(), "two.bimx"));
  ASSERT_TRUE(second.session.is_number()) << second.session;
  EXPECT_NE(second.session, first.session);
  EXPECT_EQ(second.record["session"], second.session) << second.record;
  EXPECT_EQ(detail(s.command({{"op", "list"}, {"session", first.session}})),
            fmt::format("Stale document session: the open project's session is {}, not {}; each file opened gets a new "
                        "number, which get_state and the open's operation record name",
                        second.session.get<std::uint64_t>(), first.session.get<std::uint64_t>()));
  auto state = s.command({{"op", "state"}})["result"];
  EXPECT_EQ(state["last_operation"], json({{"op", "open"}, {"operation", second.record["operation"]}})) << state;
  auto home_shown = s.command({{"op", "home"}});
  EXPECT_EQ(s.command({{"op", "state"}})["result"]["last_operation"],
            json({{"op", "home"}, {"operation", home_shown["result"]["operation"]}}));
  EXPECT_EQ(s.finish(), 0);
}

// Each refusal keeps its first words and says why, with what there is to
// choose from instead.
TEST(AgentReplies, RefusalsSayWhyAndWhatToDoNext) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  const auto opened = open_file(s, sited_book(home.root(), "sited.bimx"));
  const auto session = opened.session;
  const auto model = entry_of(s, session, "model");
  const auto sheet = entry_of(s, session, "sheet");
  ASSERT_TRUE(model && sheet);
  const auto total = s.ready({{"op", "list"}, {"session", session}})["result"]["total"].get<std::uint64_t>();
  const auto open_id = opened.record["operation"].get<std::uint64_t>();
  // The book opens at its sheet: the model is not shown.
  auto shown_sheet = s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "sheet"}, {"index", *sheet}}}});
  ASSERT_EQ(s.settle(shown_sheet["result"]["operation"])["status"], "settled") << shown_sheet;
  const auto missing_folder = home.root() / "no-such-folder";
  struct Case {
    json command;
    std::string text;
  } cases[] = {
      {{{"op", "list"}, {"session", session}, {"offset", 99}},
       fmt::format("Page offset exceeds inventory: offset 99 is past the {} entries; offsets run 0 to {} (total in "
                   "every page)",
                   total, total)},
      {{{"op", "list"}, {"session", session}, {"limit", 0}},
       "Page limit must be 1..100: limit 0 asks for no rows"},
      {{{"op", "sunlight"}, {"instant", 1718964000}},
       fmt::format("Sunlight requires an active model with published location, north and UTC offset: sheet {} is "
                   "shown; activate_entry the 3D model first (entry {})",
                   *sheet, *model)},
      {{{"op", "sunlight"}, {"instant", 1718964000}, {"summer_time", true}},
       "Choose exactly one Sunlight action: instant, follow, now or noon: this request gives instant, summer_time; "
       "summer_time is an action of its own as well, so send each in a request of its own"},
      {{{"op", "cancel"}, {"operation", open_id}},
       fmt::format("Only the identified pending load can be canceled: operation {} (open) is superseded already; only "
                   "an open or activation still loading can be",
                   open_id)},
      {{{"op", "cancel"}, {"operation", shown_sheet["result"]["operation"]}},
       fmt::format("Only the identified pending load can be canceled: operation {} (activate) is settled already; "
                   "only an open or activation still loading can be",
                   shown_sheet["result"]["operation"].get<std::uint64_t>())},
      {{{"op", "cancel"}, {"operation", 999}},
       fmt::format("Unknown/expired operation: 999 is not among the operations kept, 1 to {} (the newest 128 are kept)",
                   shown_sheet["result"]["operation"].get<std::uint64_t>())},
      {{{"op", "export_sheets"}, {"session", session}, {"sheets", {*sheet}}, {"format", "pdf"},
        {"path", (missing_folder / "plan.pdf").string()}, {"measurements", false}},
       fmt::format("export.destination.unavailable: Cannot write {}: the folder {}: No such file or directory",
                   (missing_folder / "plan.pdf").string(), missing_folder.string())},
      {{{"op", "drawings"}, {"session", session}, {"occurrence", *model}},
       fmt::format("No matching active model: drawings act on the displayed 3D model, and sheet {} is shown while the "
                   "request names entry {}; activate_entry that model first",
                   *sheet, *model)},
  };
  for (const auto& c : cases) EXPECT_EQ(detail(s.command(c.command)), c.text) << c.command;
  EXPECT_FALSE(std::filesystem::exists(missing_folder));

  // On the model: a viewpoint whose yaw is out of range names it and the range.
  auto shown = s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "model"}, {"index", *model}}}});
  ASSERT_EQ(s.settle(shown["result"]["operation"])["status"], "settled") << shown;
  auto viewpoint = s.ready({{"op", "viewpoint"}})["result"]["viewpoint"];
  ASSERT_TRUE(viewpoint.is_object()) << viewpoint;
  viewpoint["camera"]["angles"][0] = -3.053;
  EXPECT_EQ(detail(s.command({{"op", "viewpoint_set"}, {"viewpoint", viewpoint}})),
            "The viewpoint's camera is out of range: yaw -3.053 must be within 0..6.2831855 radians (2 pi itself "
            "excluded); add or subtract 2 pi to bring it there");
  EXPECT_EQ(s.finish(), 0);
}

// A summer time chosen before an instant stays chosen when the instant is
// set, as it does the other way round; chosen while no instant is set, it
// changes nothing, and the reply says so and what to do instead.
TEST(AgentReplies, SummerTimeStaysSetWhenAnInstantFollows) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  {
    const auto undated = open_file(s, sited_book(home.root(), "undated.bimx", false)).session;
    const auto model = entry_of(s, undated, "model");
    ASSERT_TRUE(model);
    auto shown = s.command({{"op", "activate"}, {"session", undated}, {"target", {{"kind", "model"}, {"index", *model}}}});
    ASSERT_EQ(s.settle(shown["result"]["operation"])["status"], "settled") << shown;
    ASSERT_TRUE(s.command({{"op", "state"}})["result"]["sunlight"]["instant_utc"].is_null()) << s.command({{"op", "state"}})["result"]["sunlight"];
    auto summer = s.command({{"op", "sunlight"}, {"summer_time", true}})["result"];
    EXPECT_EQ(summer["applied"], "nothing changed") << summer;
    const std::string tail = ": summer time moves the shown instant to keep its local time, and no instant is set "
                             "yet, so summer time stays off; set instant, now or noon first, then summer_time";
    const auto text = summer.value("detail", "");
    EXPECT_EQ(text.rfind("sun.date_unusable", 0), 0u) << summer;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << summer;
    EXPECT_EQ(s.command({{"op", "state"}})["result"]["sunlight"]["summer_time"], false);
  }
  const auto session = open_file(s, sited_book(home.root(), "sited.bimx")).session;
  const auto model = entry_of(s, session, "model");
  ASSERT_TRUE(model);
  auto shown = s.command({{"op", "activate"}, {"session", session}, {"target", {{"kind", "model"}, {"index", *model}}}});
  ASSERT_EQ(s.settle(shown["result"]["operation"])["status"], "settled") << shown;
  const std::int64_t instant = 1718964000;  // 21 June 2024, 10:00 UTC
  for (const auto& steps : {json::array({{{"summer_time", true}}, {{"instant", instant}}}),
                            json::array({{{"instant", instant}}, {{"summer_time", true}}, {{"instant", instant}}})}) {
    for (const auto& step : steps) {
      json c = step;
      c["op"] = "sunlight";
      auto reply = s.command(c);
      ASSERT_EQ(s.settle(reply["result"]["operation"])["status"], "settled") << reply;
      EXPECT_FALSE(reply["result"].contains("detail")) << c << reply;
    }
    const auto sun = s.command({{"op", "state"}})["result"]["sunlight"];
    EXPECT_EQ(sun["summer_time"], true) << steps << sun;
    EXPECT_EQ(sun["instant_utc"], instant) << steps << sun;
    EXPECT_EQ(sun["effective_offset_minutes"], 120) << steps << sun;
    auto off = s.command({{"op", "sunlight"}, {"summer_time", false}});
    ASSERT_EQ(s.settle(off["result"]["operation"])["status"], "settled") << off;
  }
  EXPECT_EQ(s.finish(), 0);
}

// An export reports its progress in pages, the page being written counted
// by the share of its tiles written; once its outcome was told, asking again
// says the file is there and writes nothing, unless the file is gone.
TEST(AgentReplies, ExportsReportPagesAndSayWhenTheFileIsThere) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  const auto session = open_file(s, large_sheet_book(home.root(), "large.bimx")).session;
  struct Case {
    json sheets;
    std::string format;
    std::uint64_t pages;
  } cases[] = {{{0}, "png", 1}, {{0, 1}, "pdf", 2}};
  for (const auto& c : cases) {
    const auto out = home.root() / ("export." + c.format);
    const json exporting = {{"op", "export_sheets"}, {"session", session}, {"sheets", c.sheets}, {"format", c.format},
                            {"path", out.string()}, {"measurements", false}};
    json reply;
    bool within_a_page = false;
    std::uint64_t loading = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    for (;;) {
      reply = s.command(exporting);
      const auto& r = reply["result"];
      if (!r.is_object() || r["status"] != "loading" || std::chrono::steady_clock::now() > end) break;
      ++loading;
      const auto& p = r["progress"];
      ASSERT_EQ(p["unit"], "pages") << r;
      ASSERT_EQ(p["total"], c.pages) << r;
      ASSERT_GE(p["done"].get<double>(), 0) << r;
      ASSERT_LE(p["done"].get<double>(), static_cast<double>(c.pages)) << r;
      const double done = p["done"].get<double>();
      if (done != std::floor(done)) {
        within_a_page = true;
        EXPECT_GT(p["tiles"]["done"].get<std::uint64_t>(), 0u) << r;
      }
      EXPECT_LE(p["tiles"]["done"], p["tiles"]["total"]) << r;
      // As a client asks: a request answered back to back at once takes the
      // processor from the export it asks about.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(reply["result"]["status"], "ready") << reply;
    EXPECT_GT(loading, 0u);
    EXPECT_TRUE(within_a_page) << c.format << ": no reply counted a share of a page in " << loading;
    EXPECT_FALSE(reply["result"].contains("detail")) << reply;
    ASSERT_TRUE(std::filesystem::exists(out));
    const auto stamp = std::filesystem::last_write_time(out);
    auto again = s.command(exporting)["result"];
    EXPECT_EQ(again["status"], "ready") << again;
    EXPECT_EQ(again["path"], out.string());
    EXPECT_EQ(again.value("detail", "").rfind(out.string() + " already exists; Kestrin never overwrites files, choose "
                                                             "another name; this export wrote it",
                                              0),
              0u)
        << again;
    EXPECT_EQ(std::filesystem::last_write_time(out), stamp);
    // The file taken away: the same request writes it again.
    std::filesystem::remove(out);
    auto anew = s.ready(exporting)["result"];
    EXPECT_EQ(anew["status"], "ready") << anew;
    EXPECT_FALSE(anew.contains("detail")) << anew;
    EXPECT_TRUE(std::filesystem::exists(out));
  }
  EXPECT_EQ(s.finish(), 0);
}

// Opening another file while an export runs stops it: the open's reply and
// the export's own request say so, and no file appears.
TEST(AgentReplies, AnOpenCancelsTheRunningExportAndSaysSo) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  const auto session = open_file(s, large_sheet_book(home.root(), "large.bimx")).session;
  const auto out = home.root() / "set.pdf";
  const json exporting = {{"op", "export_sheets"}, {"session", session}, {"sheets", {0, 1}}, {"format", "pdf"},
                          {"path", out.string()}, {"measurements", false}};
  auto started = s.command(exporting)["result"];
  ASSERT_EQ(started["status"], "loading") << started;
  const auto other = sited_book(home.root(), "other.bimx");
  auto open = s.command({{"op", "open"}, {"path", other.string()}, {"target", nullptr}});
  const std::string why = "other.bimx was opened before the export to " + out.string() +
                          " was written; nothing was written there, and exporting again from the new file starts afresh";
  EXPECT_EQ(open["result"]["export"], json({{"detail", why}, {"path", out.string()}, {"status", "canceled"}})) << open;
  ASSERT_EQ(s.settle(open["result"]["operation"])["status"], "settled");
  const auto now = s.command({{"op", "state"}})["result"]["session"];
  EXPECT_EQ(detail(s.command(exporting)),
            fmt::format("Stale document session: the open project's session is {}, not {}; each file opened gets a new "
                        "number, which get_state and the open's operation record name; that session's export to {} "
                        "ended: cancelled: {}",
                        now.get<std::uint64_t>(), session.get<std::uint64_t>(), out.string(), why));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(s.finish(), 0);
}

// A window capture is what the user sees, the model help card over the
// model included; the description agents read says so and how to see the
// model alone.
TEST(AgentReplies, TheCaptureSaysItShowsTheUsersCardsAndHowToSeeTheModelAlone) {
  kit::IsolatedHome home;
  AgentSession s(KESTRIN_EXE);
  const auto commands = s.command({{"op", "capabilities"}})["result"]["commands"].dump();
  EXPECT_NE(commands.find("the model help card \\\"Getting around in 3D\\\" stands over the model\\nuntil the user "
                          "closes it. render_still makes an image of the model alone."),
            std::string::npos)
      << commands.substr(0, 400);
  EXPECT_EQ(s.finish(), 0);
}

}  // namespace
}  // namespace agent_replies
