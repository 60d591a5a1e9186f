// The home screen's preview and metadata workers over real projects, a cache
// that survives a restart, and preview warming after an open.
#include "fixture.hpp"
#include "vornet-desktop/home_metadata.hpp"
#include "vornet-desktop/home_preview.hpp"
#include "vornet-desktop/recent_preview.hpp"

namespace runtime_test {
namespace {

using desktop::home_preview::HomePreview;
using desktop::recent_preview::SharedPreview;

// Makes `count` copies of one sample, p0.skp onwards, and lists them in that order as the recent
// files. `base` is only a path at this point: nothing creates it here, so the caches start without
// records.
struct Projects {
  kit::TempDir dir;
  std::vector<std::string> paths;  // newest first
  fs::path base;
  explicit Projects(const fs::path& cube, int count) {
    for (int i = 0; i < count; ++i) {
      const fs::path p = dir / ("p" + std::to_string(i) + ".skp");
      fs::copy_file(cube, p);
      paths.push_back(p.native());
    }
    base = dir / "cache" / "vornet" / "home-p1";
  }
};

// Tests `done` before each sleep and gives false once the limit has passed. The condition is
// expected to call poll itself, since the home workers' progress is followed by polling from this
// thread. The steady clock keeps the limit independent of changes to the system time.
template <typename Done>
bool poll_until(Done done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// With fifteen projects and the focus on the last, the wanted set is the newest twelve plus the
// focused one, which makes 13.
TEST(HomePreview, WantedSetLoadsOneAtATimeAndReleases) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  Projects projects(*cube, 15);
  HomePreview previews;
  previews.set_row_previews(true);
  // The workers are detached and may still wake after the test has ended: the count they
  // touch must outlive this frame.
  const auto wakes = std::make_shared<std::atomic<int>>(0);
  const auto wake = [wakes] { ++*wakes; };
  const std::string focus = projects.paths[14];
  // Previews load one at a time, so it takes many polls to fill the set. Waiting for `running` to
  // be false as well makes sure no further load has been started.
  ASSERT_TRUE(poll_until([&] {
    previews.poll(focus, projects.base, projects.paths, wake);
    return previews.previews().size() == 13 && !previews.running();
  }));
  for (const auto& [path, entry] : previews.previews()) {
    // An entry can also hold a failure, so the count of 13 alone would not show that the loads
    // succeeded.
    EXPECT_TRUE(std::holds_alternative<SharedPreview>(entry)) << path;
  }
  EXPECT_TRUE(previews.previews().contains(focus));
  // Index 13 is the fourteenth project, outside the newest twelve (0 to 11) and not focused, so it
  // is never loaded.
  EXPECT_FALSE(previews.previews().contains(projects.paths[13]));
  // At least one wake for each loaded preview; the test leaves room for more.
  EXPECT_GE(wakes->load(), 13);

  // Moving the focus into the newest twelve releases the fifteenth.
  previews.poll(projects.paths[2], projects.base, projects.paths, wake);
  // The release happens within the poll that moves the focus, without waiting for a worker.
  EXPECT_FALSE(previews.previews().contains(focus));
  // Leaving the home screen releases every preview.
  previews.poll(std::nullopt, projects.base, projects.paths, wake);
  EXPECT_TRUE(previews.previews().empty());

  // After a "restart" the records are read back without opening the projects.
  for (std::size_t i = 0; i < projects.paths.size(); ++i) {
    const auto record =
        desktop::recent_preview::folder(projects.base) / desktop::recent_preview::record_name(projects.paths[i]);
    // Projects 12 and 13 were never wanted and have no record. Project 14 keeps its record
    // although its preview was released: releasing frees memory and leaves the disk alone.
    EXPECT_EQ(fs::exists(record), i < 12 || i == 14) << i;
  }
  HomePreview restarted;
  // With row previews off only the focused project is wanted, so the set settles at one entry
  // instead of twelve.
  restarted.set_row_previews(false);
  ASSERT_TRUE(poll_until([&] {
    restarted.poll(projects.paths[0], projects.base, projects.paths, wake);
    return restarted.previews().size() == 1 && !restarted.running();
  }));
}

TEST(HomePreview, ChangedFileIsValidatedAndReloaded) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  Projects projects(*cube, 2);
  HomePreview previews;
  const auto wake = [] {};
  const std::string first = projects.paths[0];
  ASSERT_TRUE(poll_until([&] {
    previews.poll(first, projects.base, projects.paths, wake);
    return previews.previews().contains(first) && !previews.running();
  }));
  // Kept for comparison, because the entry will be replaced by one with a new revision.
  const auto revision = std::get<SharedPreview>(previews.previews().at(first))->revision;
  // Touch the file: its stamp changes; focusing it again validates, drops and reloads.
  std::this_thread::sleep_for(20ms);
  fs::last_write_time(first, fs::file_time_type::clock::now());
  // The focus has to leave the first project, or the next poll would not count as focusing it
  // again.
  previews.poll(projects.paths[1], projects.base, projects.paths, wake);
  // The old preview may still be present during the first polls, so the wait asks for a different
  // revision and not just for an entry.
  ASSERT_TRUE(poll_until([&] {
    previews.poll(first, projects.base, projects.paths, wake);
    const auto found = previews.previews().find(first);
    return found != previews.previews().end() && std::holds_alternative<SharedPreview>(found->second) &&
           std::get<SharedPreview>(found->second)->revision != revision && !previews.running();
  }));

  // A deleted file fails, and a retry asks again.
  fs::remove(projects.paths[1]);
  // This wait accepts an entry of either kind once nothing is running; the check after it requires
  // a failure.
  ASSERT_TRUE(poll_until([&] {
    previews.poll(projects.paths[1], projects.base, projects.paths, wake);
    const auto found = previews.previews().find(projects.paths[1]);
    return found != previews.previews().end() && !previews.running();
  }));
  EXPECT_TRUE(std::holds_alternative<app::Failure>(previews.previews().at(projects.paths[1])));
  previews.retry_failed(projects.paths[1]);
  // The retry removes the failed entry at once, which leaves the path open to be loaded by a later
  // poll.
  EXPECT_FALSE(previews.previews().contains(projects.paths[1]));
}

TEST(HomeMetadata, WholeListInOneStep) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  Projects projects(*cube, 3);
  // This path is listed but never created, so it has to come back as a missing source.
  projects.paths.push_back((projects.dir / "deleted.skp").native());
  desktop::home_metadata::HomeMetadata metadata;
  const auto wake = [] {};
  // An empty list gives the worker nothing to do, so none is started. It differs from no list at
  // all, which is used at the end to clear the results.
  metadata.poll(std::vector<std::string>{}, projects.base, wake);
  EXPECT_FALSE(metadata.running());
  const std::optional<std::vector<std::string>> list = projects.paths;
  ASSERT_TRUE(poll_until([&] {
    metadata.poll(list, projects.base, wake);
    // The issue for the missing file signals that results have arrived. All three metadata entries
    // must be there at that same moment, because the list is delivered as a whole.
    return !metadata.running() && !metadata.issues().empty();
  }));
  EXPECT_EQ(metadata.metadata().size(), 3u);
  ASSERT_EQ(metadata.issues().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<desktop::recent_metadata::issue::Missing>(
      metadata.issues().at(projects.paths.back())));
  // Opening a file (no list) empties both maps at once.
  metadata.poll(std::nullopt, projects.base, wake);
  EXPECT_TRUE(metadata.metadata().empty());
  EXPECT_TRUE(metadata.issues().empty());
}

// Loading a project is enough to get its preview record written: the frames run by `run_until` do
// the warming, and no home screen asks for it.
TEST(PreviewWarming, OpenedFileIsWarmedOnceIdle) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  kit::IsolatedHome home;
  const fs::path project = home.root() / "warm.skp";
  fs::copy_file(*cube, project);
  auto app = make_app();
  desktop::Desktop desktop(desktop::Persistence::standard(), desktop::pickers(), quiet_tools());
  desktop.start(app, nullptr);
  desktop.load(app, project);
  const auto base = desktop::home_previews_folder();
  ASSERT_TRUE(base.has_value());
  // The record is named after the canonical path. If the home folder were reached through a
  // symbolic link, the plain path would give another name and the wait would never end in success.
  const fs::path record = desktop::recent_preview::folder(*base) /
                          desktop::recent_preview::record_name(fs::canonical(project).native());
  ASSERT_TRUE(run_until(desktop, app, [&] { return fs::exists(record) && settled(desktop, app); }));
}

TEST(PreviewWarming, WaitsWhileHeldAndStartsWhenReleased) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  kit::IsolatedHome home;
  const fs::path project = home.root() / "held.skp";
  fs::copy_file(*cube, project);
  auto app = make_app();
  desktop::Desktop desktop(desktop::Persistence::standard(), desktop::pickers(), quiet_tools());
  desktop.start(app, nullptr);
  // The hold is set before the load; set afterwards, it could come too late to stop the warming.
  desktop.persistence.warming().hold(true);
  desktop.load(app, project);
  const auto base = desktop::home_previews_folder();
  ASSERT_TRUE(base.has_value());
  const fs::path record = desktop::recent_preview::folder(*base) /
                          desktop::recent_preview::record_name(fs::canonical(project).native());
  // The file is read and remembered, and while held no preview is made.
  ASSERT_TRUE(run_until(desktop, app, [&] {
    // One remembered entry, an idle reader and a closed home screen together mean the open has
    // finished, so from here on only the hold keeps the warming back.
    return app.state().recents.entries().size() == 1 && app.state().reader.idle() && !app.state().home;
  }));
  const auto until = std::chrono::steady_clock::now() + 300ms;
  desktop::services::Host host;
  while (std::chrono::steady_clock::now() < until) {
    frame(desktop, app, host);
    // Checked on each frame for 300 ms, so that a short run between two frames of waiting is more
    // likely to be noticed than by one check at the end.
    EXPECT_FALSE(desktop.persistence.warming().running());
    std::this_thread::sleep_for(5ms);
  }
  // The request is kept while held, not dropped, which is why releasing the hold is enough to
  // start it without loading the file again.
  EXPECT_TRUE(desktop.persistence.warming().pending().has_value());
  EXPECT_FALSE(fs::exists(record));
  desktop.persistence.warming().hold(false);
  ASSERT_TRUE(run_until(desktop, app, [&] { return fs::exists(record) && settled(desktop, app); }));
}

}  // namespace
}  // namespace runtime_test
