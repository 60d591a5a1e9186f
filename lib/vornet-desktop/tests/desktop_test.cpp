// Opening through the dialog, a drop and the command line; settings and
// recent files under private XDG folders; two viewers sharing one home.
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "vornet-desktop/launch.hpp"
#include "vornet-desktop/history_store.hpp"
#include "vornet-desktop/paths.hpp"

namespace runtime_test {
namespace {

namespace command = app::application::command;
using desktop::Desktop;
namespace file_action = desktop::file_action;

std::vector<std::string> stored_recents() {
  const auto location = desktop::paths::default_history_location();
  auto history = desktop::history_store::load(*location);
  return history ? history->entries() : std::vector<std::string>{"unreadable"};
}

TEST(Desktop, OpensFromDialogDropAndCommandLineIntoRecentFiles) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  kit::IsolatedHome home;
  std::vector<fs::path> files;
  for (const char* name : {"dialog.skp", "dropped.skp", "argument.skp"}) {
    files.push_back(home.root() / "projects" / name);
    fs::create_directories(files.back().parent_path());
    fs::copy_file(*cube, files.back());
  }
  const auto dialog = answering_dialog(home.root(), "zenity", files[0].native());
  auto app = make_app();
  {
    Desktop desktop(desktop::Persistence::standard(), desktop::pickers({dialog}), quiet_tools());
    desktop.start(app, nullptr);
    desktop::services::Host host;
    frame(desktop, app, host, file_action::PromptOpen{{"Open", "Projects"}});
    EXPECT_TRUE(desktop.dialog_open());
    ASSERT_TRUE(run_until(desktop, app, [&] { return app.state().recents.entries().size() == 1 && settled(desktop, app); }));

    const fs::path drops[] = {files[1], home.root() / "never-opened.skp"};
    EXPECT_TRUE(desktop.requests.submit(drops));
    ASSERT_TRUE(run_until(desktop, app, [&] { return app.state().recents.entries().size() == 2 && settled(desktop, app); }));

    desktop::launch::Launch launch({files[2], std::nullopt, false, true});
    launch.start(app, desktop.persistence.disk_cache());
    std::vector<nlohmann::json> events;
    ASSERT_TRUE(run_until(desktop, app, [&] {
      if (auto event = launch.event(app)) events.push_back(*event);
      return app.state().recents.entries().size() == 3 && settled(desktop, app) && !launch.pending();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "read");
    EXPECT_EQ(events[0]["kind"], "model");
    EXPECT_EQ(events[0]["occurrence"], 0);
    EXPECT_TRUE(events[0]["materials"].is_number());
  }
  const std::vector<std::string> expected = {fs::canonical(files[2]).native(), fs::canonical(files[1]).native(),
                                             fs::canonical(files[0]).native()};
  EXPECT_EQ(stored_recents(), expected);

  // A restart finds the recent files.
  auto again = make_app();
  Desktop restarted(desktop::Persistence::standard(), desktop::pickers({dialog}), quiet_tools());
  restarted.start(again, nullptr);
  EXPECT_EQ(again.state().recents.entries(), expected);
}

// The open dialog offers the kinds the viewer opens under the desk's filter
// name, and every file besides.
TEST(Desktop, OpenDialogGetsTheFilter) {
  kit::IsolatedHome home;
  auto app = make_app();
  desktop::services::Host host;
  const fs::path log = home.root() / "arguments";
  const auto dialog = script(home.root() / "zenity", "printf '%s\\n' \"$@\" > '" + log.native() + "'; exit 1");
  Desktop desktop(desktop::Persistence(), desktop::pickers({dialog}), quiet_tools());
  desktop.start(app, nullptr);
  frame(desktop, app, host, file_action::PromptOpen{{"Open a local BIMx, SketchUp or PDF file", "BIMx, SketchUp and PDF files"}});
  ASSERT_TRUE(run_until(desktop, app, [&] { return !desktop.dialog_open(); }));
  EXPECT_EQ(read_text(log),
            "--file-selection\n--title=Open a local BIMx, SketchUp or PDF file\n"
            "--file-filter=BIMx, SketchUp and PDF files | *.bimx *.BIMX *.skp *.SKP *.pdf *.PDF\n--file-filter=*\n");
}

// The licence and the notices are where the viewer looks for them in the
// build tree (share/kestrin beside bin/), so About lists both.
TEST(Desktop, BuildTreeShipsTheLicenceAndTheNotices) {
  desktop::Tools tools = quiet_tools();
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error);
  tools.executable = self.parent_path().parent_path() / "bin" / "kestrin";
  Desktop desktop(desktop::Persistence(), desktop::pickers({"/nonexistent/zenity"}), tools);
  using desktop::bundled_documents::Document;
  EXPECT_EQ(desktop.documents(), (std::vector<Document>{Document::LicenseAgreement, Document::Notices}));
  const auto eula = desktop::bundled_documents::find(Document::LicenseAgreement, tools.executable);
  const auto notices = desktop::bundled_documents::find(Document::Notices, tools.executable);
  ASSERT_TRUE(eula && notices);
  EXPECT_NE(read_text(*eula).find("GNU Affero General Public License"), std::string::npos);
  const std::string text = read_text(*notices);
  for (const char* name : {"{fmt}", "nlohmann/json", "libpng", "libjpeg-turbo", "zlib", "astcenc", "Expat", "FreeType", "ICU",
                           "SDL2", "libepoxy", "Embree", "MuPDF", "Inter typeface", "Droid Sans Fallback", "Noto Sans CJK"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
}

TEST(Desktop, DialogCancelAndFailure) {
  kit::IsolatedHome home;
  auto app = make_app();
  desktop::services::Host host;
  const auto cancel = script(home.root() / "cancel", "exit 1");
  Desktop cancelled(desktop::Persistence(), desktop::pickers({cancel}), quiet_tools());
  cancelled.start(app, nullptr);
  frame(cancelled, app, host, file_action::PromptOpen{{"Open", ""}});
  ASSERT_TRUE(run_until(cancelled, app, [&] { return !cancelled.dialog_open(); }));
  EXPECT_FALSE(app.state().reader.last_failure().has_value());

  for (const auto& [name, body, cause] :
       {std::tuple{"crash", std::string("kill -SEGV $$"), std::string("picker exited with signal: 11")},
        std::tuple{"garbage", std::string("printf 'not a path'"), std::string("picker answered no file path")}}) {
    const auto program = script(home.root() / name, body);
    Desktop desktop(desktop::Persistence(), desktop::pickers({program}), quiet_tools());
    frame(desktop, app, host, file_action::PromptOpen{{"Open", ""}});
    ASSERT_TRUE(run_until(desktop, app, [&] { return !desktop.dialog_open(); }));
    ASSERT_TRUE(app.state().reader.last_failure().has_value());
    EXPECT_EQ(app.state().reader.last_failure()->text(), "picker.failed: " + cause);
  }
  Desktop missing(desktop::Persistence(), desktop::pickers({"/nonexistent/zenity"}), quiet_tools());
  frame(missing, app, host, file_action::PromptOpen{{"Open", ""}});
  EXPECT_FALSE(missing.dialog_open());
  EXPECT_EQ(app.state().reader.last_failure()->code(), "picker.failed");
}

TEST(Services, RepaintOnlyWhileWorkIsPending) {
  kit::IsolatedHome home;
  auto app = make_app();
  const auto slow = script(home.root() / "slow", "exec sleep 30");
  Desktop desktop(desktop::Persistence(), desktop::pickers({slow}), quiet_tools());
  desktop.start(app, nullptr);
  desktop::services::Host host;
  frame(desktop, app, host);  // reports the unavailable storage once
  EXPECT_FALSE(frame(desktop, app, host).repaint.after.has_value());
  // An open dialog keeps the frames coming: at once after the frame that opened it, then every 16 ms.
  const auto opened = frame(desktop, app, host, file_action::PromptOpen{{"Open", ""}});
  EXPECT_EQ(opened.repaint.after, desktop::services::Duration(0));
  const auto waiting = frame(desktop, app, host);
  EXPECT_TRUE(waiting.shown.dialog_open);
  EXPECT_LE(waiting.repaint.after, desktop::services::Duration(16ms));
  frame(desktop, app, host, file_action::CancelPicker{});
  EXPECT_FALSE(desktop.dialog_open());
  EXPECT_FALSE(frame(desktop, app, host).repaint.after.has_value());
}

TEST(Desktop, OpenRequestsKeepOnlyTheLatestFirstPath) {
  desktop::open_requests::OpenRequests requests;
  const fs::path three[] = {"/a", "/b", "/c"};
  const fs::path later[] = {"/d"};
  EXPECT_FALSE(requests.submit({}));
  EXPECT_TRUE(requests.submit(three));
  EXPECT_TRUE(requests.submit(later));
  EXPECT_EQ(requests.take(), fs::path("/d"));
  EXPECT_FALSE(requests.take().has_value());
}

TEST(Desktop, WindowlessSessionHasNoStorage) {
  kit::IsolatedHome home;
  auto app = make_app();
  Desktop desktop;
  desktop.tools.probe = false;
  desktop.start(app, nullptr);
  ASSERT_TRUE(app.state().settings_failure.has_value());
  EXPECT_EQ(app.state().settings_failure->text(), "state.unreadable: Settings storage is unavailable");
  app.dispatch(command::RememberRecent{"/somewhere/plan.pdf"});
  desktop::services::Host host;
  frame(desktop, app, host);
  ASSERT_TRUE(app.state().history_failure.has_value());
  EXPECT_EQ(app.state().history_failure->text(), "state.unreadable: Recent-file storage is unavailable");
  EXPECT_EQ(app.state().recents.entries(), std::vector<std::string>{"/somewhere/plan.pdf"});
  EXPECT_TRUE(fs::is_empty(home.state()) || !fs::exists(home.state() / "vornet"));
}

TEST(Desktop, UnwritableStateKeepsTheListInMemory) {
  kit::IsolatedHome home;
  write_text(home.root() / "blocked", "a file where a folder should be");
  kit::ScopedEnv state("XDG_STATE_HOME", (home.root() / "blocked").native());
  kit::ScopedEnv config("XDG_CONFIG_HOME", (home.root() / "blocked").native());
  auto app = make_app();
  Desktop desktop(desktop::Persistence::standard(), desktop::pickers(), quiet_tools());
  desktop.start(app, nullptr);
  for (int i = 0; i < 3; ++i) app.dispatch(command::RememberRecent{"/p/" + std::to_string(i) + ".pdf"});
  ASSERT_TRUE(run_until(desktop, app, [&] { return settled(desktop, app); }));
  ASSERT_TRUE(app.state().history_failure.has_value());
  EXPECT_EQ(app.state().recents.entries().size(), 3u);
}

// Two viewer processes remembering files at the same time lose none.
TEST(Desktop, TwoProcessesSharingRecentFilesLoseNothing) {
  kit::IsolatedHome home;
  constexpr int kEach = 25;
  const auto remember = [](const std::string& prefix) {
    auto app = make_app();
    Desktop desktop(desktop::Persistence::standard(), desktop::pickers(), quiet_tools());
    desktop.start(app, nullptr);
    desktop::services::Host host;
    for (int i = 0; i < kEach; ++i) {
      app.dispatch(command::RememberRecent{prefix + std::to_string(i) + ".pdf"});
      frame(desktop, app, host);
    }
    // Dropping the desktop finishes the last writes.
  };
  const pid_t child = ::fork();
  if (child == 0) {
    remember("/child/");
    ::_exit(0);
  }
  remember("/parent/");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto entries = stored_recents();
  EXPECT_EQ(entries.size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    for (const char* prefix : {"/child/", "/parent/"}) {
      const std::string path = prefix + std::to_string(i) + ".pdf";
      EXPECT_NE(std::find(entries.begin(), entries.end(), path), entries.end()) << path;
    }
  }
}

}  // namespace
}  // namespace runtime_test
