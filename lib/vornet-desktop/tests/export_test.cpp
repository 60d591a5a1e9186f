#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "kit/temp_env.hpp"
#include "test_util.hpp"
#include "vornet-desktop/export_destination.hpp"

namespace vornet::desktop {
namespace {

namespace fs = std::filesystem;
using export_destination::suggested_name;
using testing::names_with_prefix;
using testing::read_text;
using testing::write_text;

const ProjectCheck kNeverProject = [](content::source::ReadAt&) -> std::expected<bool, std::string> { return false; };
// Stands in for the BIMx recogniser: a project starts with "BXPK".
const ProjectCheck kMagicProject = [](content::source::ReadAt& source) -> std::expected<bool, std::string> {
  std::vector<std::uint8_t> head(4);
  if (source.length() < 4) return false;
  if (auto r = source.read_exact_at(0, head); !r) return std::unexpected(r.error().detail);
  return std::string(head.begin(), head.end()) == "BXPK";
};

TEST(ExportNames, SuggestedFromTitles) {
  const std::string sixty_cjk = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\xE5\xB9\xB3";  // 平
    return s;
  }();
  const std::string sixty_one_cjk = sixty_cjk + "\xE5\xB9\xB3";
  struct Case {
    std::string title;
    bool png;
    std::string expected;
  };
  const Case cases[] = {
      {"Level 1: Plan / North", false, "Level 1_ Plan _ North.pdf"},
      {" . . ", false, "Sheet.pdf"},
      {"", true, "Sheet.png"},
      {"a\tb\nc", true, "a_b_c.png"},
      {"\"*<>?\\|", false, "_______.pdf"},
      {"\xC2\x85x\xC2\xA0", false, "_x.pdf"},  // U+0085 is replaced, U+00A0 trimmed
      {"..name..", false, "name.pdf"},
      {sixty_cjk, false, sixty_cjk + ".pdf"},
      {sixty_one_cjk, false, sixty_cjk + ".pdf"},
      {std::string(179, 'a') + "\xC3\xA9", false, std::string(179, 'a') + ".pdf"},
      {std::string(178, 'a') + "\xC3\xA9" + "z", false, std::string(178, 'a') + "\xC3\xA9" + ".pdf"},
      {std::string(179, 'a') + " b", false, std::string(179, 'a') + ".pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_name(c.title, "Sheet", c.png), c.expected) << c.title;
}

TEST(ExportDestination, SelectRepairsTheExtension) {
  kit::IsolatedHome home;
  const auto selected = [&](const char* name, bool png) {
    auto d = Destination::select(home.root() / name, png, kNeverProject);
    return d ? d->path().filename().string() : std::string(d.error().text());
  };
  EXPECT_EQ(selected("plan.PDF", false), "plan.PDF");
  EXPECT_EQ(selected("plan", false), "plan.pdf");
  EXPECT_EQ(selected("plan.png", false), "plan.png.pdf");
  EXPECT_EQ(selected(".pdf", false), ".pdf.pdf");
  EXPECT_EQ(selected("shot.Png", true), "shot.Png");

  auto wrong = Destination::select_exact(home.root() / "still.jpg", true, kNeverProject);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "export.destination.extension");
  EXPECT_EQ(*wrong.error().detail(), "png");
}

TEST(ExportDestination, AgentPathsMustBeAbsoluteAndFree) {
  kit::IsolatedHome home;
  EXPECT_EQ(Destination::new_file("out.pdf").error().text(),
            "export.destination.unavailable: Use an absolute path; out.pdf is relative");
  const fs::path taken = home.root() / "taken.pdf";
  write_text(taken, "mine");
  EXPECT_EQ(Destination::new_file(taken).error().text(),
            "export.destination.unavailable: " + taken.string() +
                " already exists; Kestrin never overwrites files, choose another name");
  fs::create_symlink(home.root() / "nowhere", home.root() / "dangling.pdf");
  EXPECT_FALSE(Destination::new_file(home.root() / "dangling.pdf"));
  EXPECT_EQ(read_text(taken), "mine");
  EXPECT_TRUE(Destination::new_file(home.root() / "free.pdf"));
}

TEST(ExportDestination, ChosenExistingFiles) {
  kit::IsolatedHome home;
  write_text(home.root() / "project.pdf", "BXPK....");
  auto project = Destination::select(home.root() / "project.pdf", false, kMagicProject);
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().text(), "export.destination.unavailable");

  fs::create_directory(home.root() / "dir.pdf");
  EXPECT_EQ(Destination::select(home.root() / "dir.pdf", false, kNeverProject).error().text(),
            "export.not_saved: Choose a regular file as the export destination");
  fs::create_symlink(home.root() / "project.pdf", home.root() / "link.pdf");
  EXPECT_EQ(Destination::select(home.root() / "link.pdf", false, kNeverProject).error().text(),
            "export.not_saved: Choose a regular file as the export destination");

  // Replacing a chosen PNG works while it is unchanged.
  const fs::path shot = home.root() / "shot.png";
  write_text(shot, "old");
  auto chosen = Destination::select_exact(shot, true, kMagicProject);
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(chosen->replaces());
  auto written = export_destination::write_still(*chosen, [](ExportWriter& w) { return w.write("new"); });
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(read_text(shot), "new");

  // Modified between the choice and the publication: the export fails, the file stays.
  auto again = Destination::select_exact(shot, true, kMagicProject);
  ASSERT_TRUE(again);
  auto refused = export_destination::write_still(*again, [&](ExportWriter& w) {
    write_text(shot, "edited elsewhere");
    return w.write("newer");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "export.not_saved");
  EXPECT_EQ(read_text(shot), "edited elsewhere");
  EXPECT_TRUE(names_with_prefix(home.root(), ".kestrin-export-").empty());
}

TEST(ExportDestination, NewFileWrittenWholeWithNothingLeftBehind) {
  kit::IsolatedHome home;
  const fs::path out = home.root() / "sheet.pdf";
  auto destination = Destination::new_file(out);
  ASSERT_TRUE(destination);
  std::string expected;
  auto written = export_destination::write_sheet(
      *destination,
      [&](ExportWriter& w) -> std::expected<void, app::Failure> {
        for (int i = 0; i < 3000; ++i) {
          const std::string chunk = std::to_string(i) + (i % 7 == 0 ? std::string(9000, 'x') : ",");
          expected += chunk;
          if (auto r = w.write(chunk); !r) return std::unexpected(app::Failure(app::FailureCode::ExportNotSaved));
        }
        return {};
      },
      [] { return std::expected<void, app::Failure>{}; }, CancelCheck{});
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, out);
  EXPECT_EQ(read_text(out), expected);
  EXPECT_TRUE(names_with_prefix(home.root(), ".kestrin-export-").empty());
}

TEST(ExportDestination, FailuresLeaveNeitherDestinationNorTemporary) {
  kit::IsolatedHome home;
  const fs::path out = home.root() / "sheet.pdf";
  const auto writer = [](ExportWriter& w) -> std::expected<void, app::Failure> {
    (void)w.write("partial");
    return {};
  };
  const auto ok_source = [] { return std::expected<void, app::Failure>{}; };

  CancelToken token;
  token.cancel();
  auto cancelled = export_destination::write_sheet(*Destination::new_file(out), writer, ok_source, check_of(token));
  EXPECT_EQ(cancelled.error().text(), "cancelled");

  auto changed = export_destination::write_sheet(
      *Destination::new_file(out), writer,
      [] { return std::expected<void, app::Failure>(std::unexpected(app::Failure(app::FailureCode::SourceChanged))); },
      CancelCheck{});
  EXPECT_EQ(changed.error().text(), "source.changed");

  auto writer_failed = export_destination::write_sheet(
      *Destination::new_file(out),
      [](ExportWriter&) -> std::expected<void, app::Failure> {
        return std::unexpected(app::Failure(app::FailureCode::ExportNothing));
      },
      ok_source, CancelCheck{});
  EXPECT_EQ(writer_failed.error().text(), "export.nothing");

  auto still_failed = export_destination::write_still(
      *Destination::new_file(out), [](ExportWriter&) -> std::expected<void, content::exporting::IoError> {
        return std::unexpected(content::exporting::IoError{content::exporting::IoKind::Other, "png encoder refused"});
      });
  EXPECT_EQ(still_failed.error().text(), "export.not_saved: png encoder refused");

  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(names_with_prefix(home.root(), ".kestrin-export-").empty());

  // A folder that is not there is refused with the destination, naming it.
  const auto gone = home.root() / "gone";
  auto no_folder = Destination::new_file(gone / "x.png");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), "export.destination.unavailable: Cannot write " + (gone / "x.png").string() +
                                          ": the folder " + gone.string() + ": No such file or directory");
  // One taken away after the destination was chosen is named when the file is made.
  fs::create_directory(gone);
  auto chosen = Destination::new_file(gone / "x.png");
  ASSERT_TRUE(chosen);
  fs::remove(gone);
  auto vanished = export_destination::write_still(*chosen, [](ExportWriter& w) { return w.write("x"); });
  EXPECT_EQ(vanished.error().text(),
            "export.destination.unavailable: Cannot create a file in " + gone.string() + ": No such file or directory");
}

TEST(ExportDestination, FileAppearingDuringTheWriteIsKept) {
  kit::IsolatedHome home;
  const fs::path out = home.root() / "sheet.png";
  auto destination = Destination::new_file(out);
  ASSERT_TRUE(destination);
  auto written = export_destination::write_still(*destination, [&](ExportWriter& w) {
    write_text(out, "another program's file");
    return w.write("ours");
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), "export.not_saved");
  EXPECT_EQ(*written.error().cause(),
            out.string() + " already exists; Kestrin never overwrites files, choose another name");
  EXPECT_EQ(read_text(out), "another program's file");
  EXPECT_TRUE(names_with_prefix(home.root(), ".kestrin-export-").empty());
}

TEST(ExportDestination, AFullDiskKeepsTheChosenFileAndLeavesNothing) {
  kit::IsolatedHome home;
  const fs::path chosen = home.root() / "plan.png";
  const std::string theirs(100'000, 'k');
  write_text(chosen, theirs);
  const fs::path fresh = home.root() / "sheet.pdf";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Files cannot grow past 64 KiB: writes fail as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{65536, 65536};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(8);
    const auto big = [](ExportWriter& w) -> std::expected<void, content::exporting::IoError> {
      for (int i = 0; i < 200; ++i) {
        if (auto r = w.write(std::string(1000, 'n')); !r) return r;
      }
      return {};
    };
    auto replacing = Destination::select_exact(chosen, true, kNeverProject);
    if (!replacing) ::_exit(1);
    auto replaced = export_destination::write_still(*replacing, big);
    if (replaced || replaced.error().code() != "export.not_saved" ||
        replaced.error().cause()->find("File too large") == std::string::npos) {
      ::_exit(2);
    }
    auto written = export_destination::write_sheet(
        *Destination::new_file(fresh),
        [&](ExportWriter& w) -> std::expected<void, app::Failure> {
          if (auto r = big(w); !r) return std::unexpected(app::Failure(app::FailureCode::ExportNotSaved).with_cause(r.error().text));
          return {};
        },
        [] { return std::expected<void, app::Failure>{}; }, CancelCheck{});
    if (written || written.error().cause()->find("File too large") == std::string::npos) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(chosen), theirs);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(names_with_prefix(home.root(), ".kestrin-export-").empty());
}

TEST(ExportDestination, TemporaryNamesSkipLeftovers) {
  kit::IsolatedHome home;
  using content::exporting::Temporary;
  auto first = Temporary::create(home.root());
  ASSERT_TRUE(first);
  const std::string name = first->path().filename().string();
  EXPECT_EQ(name.rfind(".kestrin-export-" + std::to_string(::getpid()) + "-", 0), 0U);
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  auto second = Temporary::create(home.root());
  ASSERT_TRUE(second);
  EXPECT_NE(second->path(), first->path());
  const fs::path kept = first->path();
  { auto dropped = std::move(*first); }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace vornet::desktop
