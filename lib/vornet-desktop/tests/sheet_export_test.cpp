// Sheet exports through the save dialog, and still images through theirs:
// nothing is ever replaced unless the user chose and confirmed it, a BIMx
// project never, and a file that appears meanwhile never.
#include <sys/stat.h>

#include <cstdlib>

#include "fixture.hpp"
#include "kit/bxpk_writer.hpp"
#include "vornet-desktop/sheet_export_details.hpp"
#include "vornet-app/sheet_export.hpp"
#include "vornet-image/bounded.hpp"

namespace runtime_test {
namespace {

using desktop::Desktop;
namespace file_action = desktop::file_action;
namespace status = desktop::sheet_export::status;
namespace exports = app::reader::sheet_export;

struct Opened {
  kit::IsolatedHome home;
  Application app = make_app();
  std::unique_ptr<Desktop> desktop;
  fs::path dialog_answer;

  explicit Opened(const fs::path& pdf) {
    const fs::path copy = home.root() / "manual.pdf";
    fs::copy_file(pdf, copy);
    dialog_answer = home.root() / "answer";
    // The dialog answers whatever path the test wrote into the answer file.
    const auto dialog = script(home.root() / "zenity", "cat '" + dialog_answer.native() + "'");
    desktop = std::make_unique<Desktop>(desktop::Persistence(), desktop::pickers({dialog}), quiet_tools());
    desktop->start(app, nullptr);
    desktop->load(app, copy);
  }
  void answer(const fs::path& path) { write_text(dialog_answer, path.native() + "\n"); }
  std::uint64_t session() const { return app.state().reader.project()->session->number; }
  void request(exports::SheetExport request) {
    desktop::services::Host host;
    frame(*desktop, app, host, file_action::ExportSheets{std::move(request), "Export", "Manual", "Drawings"});
  }
  // A set of the project's first sheet: one page keeps the test quick.
  std::expected<exports::SheetExport, app::Failure> first_sheet() {
    const auto& rows = app.state().reader.project()->rows;
    for (std::uint64_t k = 0; k < rows.size(); ++k) {
      if (rows[k].kind == app::reader::Row::Kind::Sheet) {
        return exports::export_set(app.state().reader, std::vector<std::uint64_t>{k}, {});
      }
    }
    return std::unexpected(app::Failure(app::FailureCode::ExportNothing));
  }
  desktop::sheet_export::Status wait_status() {
    run_until(*desktop, app, [&] {
      const auto s = desktop->exports.status();
      return !std::holds_alternative<status::Choosing>(s) && !std::holds_alternative<status::Writing>(s);
    }, 300s);
    return desktop->exports.status();
  }
};

std::string describe(const desktop::sheet_export::Status& s) {
  if (const auto* f = std::get_if<status::Failed>(&s)) return f->failure.text();
  if (const auto* w = std::get_if<status::Writing>(&s)) {
    return "writing " + std::to_string(w->done) + "/" + std::to_string(w->total);
  }
  return "status " + std::to_string(s.index());
}

bool qpdf_clean(const fs::path& file) {
  const std::string command = "qpdf --check '" + file.native() + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(SheetExport, DrawingSetThroughTheSaveDialog) {
  const auto wren = sample("pdf/wren-assembly-manual.pdf");
  if (!wren) GTEST_SKIP() << "samples absent";
  Opened opened(*wren);
  ASSERT_TRUE(run_until(*opened.desktop, opened.app, [&] { return opened.app.state().reader.project().has_value() &&
                                                                   opened.app.state().reader.idle(); }));
  auto set = opened.first_sheet();
  ASSERT_TRUE(set.has_value()) << set.error().text();

  // The dialog's name gets its extension; the file is a clean PDF, readable
  // as the user's file-creation mask allows (as other programs' saves are).
  opened.answer(opened.home.root() / "out" / "set");
  fs::create_directories(opened.home.root() / "out");
  const mode_t mask = ::umask(027);
  opened.request(*set);
  auto done = opened.wait_status();
  ::umask(mask);
  ASSERT_TRUE(std::holds_alternative<status::Done>(done)) << describe(done);
  const fs::path written = std::get<status::Done>(done).path;
  EXPECT_EQ(written, opened.home.root() / "out" / "set.pdf");
  EXPECT_TRUE(qpdf_clean(written));
  struct stat st {};
  ASSERT_EQ(::stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << std::oct << (st.st_mode & 07777);
  EXPECT_TRUE(fs::directory_iterator(opened.home.root() / "out")->path() == written);  // no temporary left

  // The same name again is an existing file: the user must confirm, then it is replaced.
  const auto before = fs::last_write_time(written);
  opened.request(*set);
  auto asked = opened.wait_status();
  ASSERT_TRUE(std::holds_alternative<status::ConfirmReplace>(asked));
  EXPECT_EQ(fs::last_write_time(written), before);
  desktop::services::Host host;
  frame(*opened.desktop, opened.app, host, file_action::ConfirmReplacement{});
  ASSERT_TRUE(std::holds_alternative<status::Done>(opened.wait_status()));
  EXPECT_TRUE(qpdf_clean(written));

  // An agent's new-file destination refuses a name that exists.
  auto agent = desktop::Destination::new_file(written);
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error().text(), "export.destination.unavailable: " + written.native() +
                                      " already exists; Kestrin never overwrites files, choose another name");

  // "Show in folder" opens the folder that holds the file, and the opener is reaped.
  const fs::path log = opened.home.root() / "revealed";
  opened.desktop->exports.set_opener(script(opened.home.root() / "opener", "printf '%s' \"$1\" > '" + log.native() + "'"));
  frame(*opened.desktop, opened.app, host, file_action::RevealExport{});
  EXPECT_TRUE(opened.desktop->exports.revealing());
  ASSERT_TRUE(run_until(*opened.desktop, opened.app, [&] { return !opened.desktop->exports.revealing(); }));
  EXPECT_FALSE(opened.desktop->exports.reveal_failed());
  EXPECT_EQ(read_text(log), (opened.home.root() / "out").native());
}

TEST(SheetExport, NeverReplacesAProjectOrAFileThatAppeared) {
  const auto wren = sample("pdf/wren-assembly-manual.pdf");
  if (!wren) GTEST_SKIP() << "samples absent";
  Opened opened(*wren);
  ASSERT_TRUE(run_until(*opened.desktop, opened.app, [&] { return opened.app.state().reader.project().has_value() &&
                                                                   opened.app.state().reader.idle(); }));
  auto set = opened.first_sheet();
  ASSERT_TRUE(set.has_value());

  // A BIMx package under a ".pdf" name is a project: refused, never replaced.
  const fs::path project = opened.home.root() / "project.pdf";
  kit::bxpk::Writer package;
  package.add("a", kit::bxpk::text("aaaa"));
  const auto bytes = package.build();
  const std::string original(bytes.begin(), bytes.end());
  write_text(project, original);
  opened.answer(project);
  opened.request(*set);
  auto refused = opened.wait_status();
  ASSERT_TRUE(std::holds_alternative<status::Failed>(refused));
  EXPECT_EQ(std::get<status::Failed>(refused).failure.code(), "export.destination.unavailable");
  EXPECT_EQ(read_text(project), original);

  // A file created at a new destination while the export runs is left alone.
  const fs::path target = opened.home.root() / "late.pdf";
  opened.answer(target);
  opened.request(*set);
  ASSERT_TRUE(run_until(*opened.desktop, opened.app, [&] {
    return std::holds_alternative<status::Writing>(opened.desktop->exports.status()) ||
           std::holds_alternative<status::Done>(opened.desktop->exports.status());
  }));
  ASSERT_TRUE(std::holds_alternative<status::Writing>(opened.desktop->exports.status()));
  write_text(target, "someone else's file");
  auto late = opened.wait_status();
  ASSERT_TRUE(std::holds_alternative<status::Failed>(late)) << describe(late);
  EXPECT_NE(std::get<status::Failed>(late).failure.text().find(
                " already exists; Kestrin never overwrites files, choose another name"),
            std::string::npos)
      << std::get<status::Failed>(late).failure.text();
  EXPECT_EQ(read_text(target), "someone else's file");

  // Closing the project while writing cancels without a failure and publishes nothing.
  const fs::path closed = opened.home.root() / "closed.pdf";
  opened.answer(closed);
  opened.request(*set);
  ASSERT_TRUE(run_until(*opened.desktop, opened.app, [&] {
    return std::holds_alternative<status::Writing>(opened.desktop->exports.status());
  }));
  opened.app.dispatch(app::application::command::ShowHome{});
  opened.desktop->load(opened.app, opened.home.root() / "manual.pdf");
  EXPECT_TRUE(std::holds_alternative<status::Idle>(opened.wait_status()));
  EXPECT_FALSE(fs::exists(closed));
}

TEST(SheetExportDetails, HeldPerKeyAndRefusedAtOnce) {
  const auto wren = sample("pdf/wren-assembly-manual.pdf");
  if (!wren) GTEST_SKIP() << "samples absent";
  Opened opened(*wren);
  ASSERT_TRUE(run_until(*opened.desktop, opened.app, [&] { return opened.app.state().reader.project().has_value() &&
                                                                   opened.app.state().reader.idle(); }));
  const auto& reader = opened.app.state().reader;
  const auto& rows = reader.project()->rows;
  std::optional<std::uint64_t> sheet;
  for (std::uint64_t k = 0; k < rows.size() && !sheet; ++k) {
    if (rows[k].kind == app::reader::Row::Kind::Sheet) sheet = k;
  }
  ASSERT_TRUE(sheet.has_value());
  desktop::sheet_export_details::Details details;
  // A row past the list is refused at once, without a thread.
  const auto refused = details.poll(reader, opened.session(), rows.size() + 5);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error().code(), "export.nothing");
  std::optional<desktop::sheet_export_details::Result> got;
  for (int i = 0; i < 30000 && !got; ++i) {
    got = details.poll(reader, opened.session(), *sheet);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value()) << got->error().text();
  EXPECT_NE((*got)->plan, nullptr);
  EXPECT_GT((*got)->page[0], 800.0);  // A3 in points
  // Asked again, the held result comes back at once.
  EXPECT_TRUE(details.poll(reader, opened.session(), *sheet).has_value());
}

desktop::still_save::Image still(std::uint32_t w, std::uint32_t h) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i);
  return {w, h, pixels};
}

void settle_save(desktop::still_save::Save& save) {
  for (int i = 0; i < 2000; ++i) {
    save.poll();
    const auto s = save.state();
    if (s != desktop::still_save::State::Choosing && s != desktop::still_save::State::Saving) return;
    std::this_thread::sleep_for(2ms);
  }
}

TEST(StillSave, WritesThroughTheSameRules) {
  kit::IsolatedHome home;
  using desktop::still_save::State;
  namespace action = desktop::still_save::action;
  const fs::path answer = home.root() / "answer";
  const auto dialog = script(home.root() / "zenity", "cat '" + answer.native() + "'");
  auto pickers = desktop::pickers({dialog});
  desktop::still_save::Save save(pickers.save_png, desktop::still_save::png_encoder());

  const fs::path shot = home.root() / "shot.PNG";
  write_text(answer, shot.native());
  save.apply(action::Request{"Save", still(3, 2)});
  settle_save(save);
  ASSERT_EQ(save.state(), State::Saved);
  const std::string png = read_text(shot);
  auto decoded = image::decode_thumbnail(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 3u);

  // An existing file waits for the user: Keep leaves it, Replace writes it.
  save.apply(action::Request{"Save", still(5, 5)});
  settle_save(save);
  ASSERT_EQ(save.state(), State::ConfirmReplace);
  save.apply(action::Keep{});
  EXPECT_EQ(save.state(), State::Idle);
  EXPECT_EQ(read_text(shot), png);
  save.apply(action::Request{"Save", still(5, 5)});
  settle_save(save);
  save.apply(action::Replace{});
  settle_save(save);
  EXPECT_EQ(save.state(), State::Saved);
  EXPECT_NE(read_text(shot), png);

  // Only ".png" names.
  write_text(answer, (home.root() / "shot.jpg").native());
  save.apply(action::Request{"Save", still(2, 2)});
  settle_save(save);
  EXPECT_EQ(save.state(), State::Failed);
  EXPECT_FALSE(fs::exists(home.root() / "shot.jpg"));
}

TEST(StillSave, ClosingWaitsForTheSaveInFlight) {
  kit::IsolatedHome home;
  namespace action = desktop::still_save::action;
  const fs::path shot = home.root() / "slow.png";
  const auto dialog = answering_dialog(home.root(), "zenity", shot.native());
  auto pickers = desktop::pickers({dialog});
  const auto slow = [inner = desktop::still_save::png_encoder()](desktop::ExportWriter& out,
                                                                 const desktop::still_save::Image& image) {
    std::this_thread::sleep_for(400ms);
    return inner(out, image);
  };
  {
    desktop::still_save::Save save(pickers.save_png, slow);
    save.apply(action::Request{"Save", still(4, 4)});
    for (int i = 0; i < 2000 && save.state() != desktop::still_save::State::Saving; ++i) {
      save.poll();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(save.state(), desktop::still_save::State::Saving);
  }
  // The viewer closed while writing; the file the user chose is there, complete.
  EXPECT_TRUE(fs::exists(shot));
  const std::string png = read_text(shot);
  EXPECT_TRUE(image::decode_thumbnail(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()))
                  .has_value());
}

}  // namespace
}  // namespace runtime_test
