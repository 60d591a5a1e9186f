/*
 * Tests how the settings and history stores keep their JSON files consistent when several viewers
 * change them. The writer tests queue values or edits on a writer, drive it with settle until it
 * is idle, then read the file back; the HistoryStore tests call the store functions directly.
 * Changes by another viewer come from a forked child through run_together, or from rewriting the
 * file between two queues. A writer destroyed with work pending writes it first, unless it was
 * given a load failure, so the inner scopes in some tests decide when that happens.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "kit/temp_env.hpp"
#include "test_util.hpp"
#include "vornet-app/persistence.hpp"
#include "vornet-desktop/durable.hpp"
#include "vornet-desktop/history_store.hpp"
#include "vornet-desktop/paths.hpp"
#include "vornet-desktop/settings_store.hpp"

namespace vornet::desktop {
namespace {

namespace fs = std::filesystem;
using app::history::Edit;
using app::settings::Settings;
using Json = app::persistence::Json;
using testing::names_with_prefix;
using testing::read_text;
using testing::write_text;

bool writer_busy(SettingsWriter& w) { return w.busy(); }
bool writer_busy(HistoryWriter& w) { return w.busy(); }
// Called after the test has made its IsolatedHome, so that the location is looked up inside that
// home.
fs::path settings_path() { return *paths::default_settings_location(); }

// Polls until the writer has no write in flight; returns the last finished result.
template <typename Writer>
std::optional<typename Writer::Result> settle(Writer& writer) {
  // Stays empty when the writer goes idle without handing over a result, so callers that
  // dereference at once must have queued something before.
  std::optional<typename Writer::Result> last;
  // Allows 2000 pauses of 2 ms, at least 4 seconds in all, before the test is marked as failed.
  for (int i = 0; i < 2000; ++i) {
    // Polling comes before the busy check, so a result collected in this pass is kept before the
    // loop returns.
    if (auto r = writer.poll()) last = std::move(r);
    if (!writer_busy(writer)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "writer did not finish";
  return last;
}

// The values sit under "data", beside the "store" and "schema_version" members of the file.
Json data_of(const fs::path& path) { return Json::parse(read_text(path))["data"]; }

// Runs `work` in a child process and the parent at the same moment; the child's
// exit status is returned once both are done.
template <typename Child, typename Parent>
int run_together(Child child, Parent parent) {
  // The pipe is the starting gun: the child blocks on it until the parent, with the fork behind
  // it, writes one byte and starts its own work.
  int go[2];
  if (::pipe(go) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child closes its copy of the write end; otherwise its read could wait for ever if the
    // parent ended without writing.
    char c = 0;
    ::close(go[1]);
    // End of file instead of the byte counts as failure and skips the work. The child leaves
    // through _exit, so it neither runs destructors of objects copied from the test nor returns
    // into the test runner.
    const bool ok = ::read(go[0], &c, 1) == 1 && child();
    ::_exit(ok ? 0 : 1);
  }
  ::close(go[0]);
  ::write(go[1], "g", 1);
  ::close(go[1]);
  // An ASSERT that fails in the parent's lambda leaves only that lambda, so the child is still
  // waited for.
  parent();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which differs from the 0 the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each side loads, changes its own field and writes, 15 times over. Either may hold a stale copy
// of the other's field, so the end values 15 and 115 both survive only if a write carries just the
// fields that differ from what set_stored was given.
TEST(SettingsWriter, TwoProcessesChangingDifferentSettingsBothSurvive) {
  kit::IsolatedHome home;
  const fs::path path = settings_path();
  constexpr int kRounds = 15;
  const int child_status = run_together(
      [&] {
        bool ok = true;
        for (int i = 1; i <= kRounds; ++i) {
          SettingsWriter writer;
          Settings base = settings_store::load(path).value_or(Settings{});
          writer.set_stored(base);
          base.mouse_sensitivity = static_cast<std::uint8_t>(i);
          writer.queue(path, base);
          auto r = settle(writer);
          // The child reports through its exit status, because a failed assertion in its copy of
          // the test would not reach the parent's results.
          ok = ok && r && *r;
        }
        return ok;
      },
      [&] {
        for (int i = 1; i <= kRounds; ++i) {
          SettingsWriter writer;
          Settings base = settings_store::load(path).value_or(Settings{});
          writer.set_stored(base);
          base.frame_limit = static_cast<std::uint16_t>(100 + i);
          writer.queue(path, base);
          auto r = settle(writer);
          ASSERT_TRUE(r && *r);
        }
      });
  EXPECT_EQ(child_status, 0);
  const auto loaded = settings_store::load(path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->mouse_sensitivity, kRounds);
  EXPECT_EQ(loaded->frame_limit, 100 + kRounds);
  // No name starting with ".state-" may be left beside the settings file after the competing
  // writes.
  EXPECT_TRUE(names_with_prefix(path.parent_path(), ".state-").empty());
}

TEST(SettingsWriter, MergesIntoWhatAnotherViewerWrote) {
  kit::IsolatedHome home;
  const fs::path path = settings_path();
  SettingsWriter a;
  Settings mine;
  mine.theme = app::settings::Theme::Dark;
  a.queue(path, mine);
  ASSERT_TRUE(*settle(a));

  // Another viewer changes the frame limit and the background mode meanwhile, and
  // the file carries a member this viewer does not know.
  Json doc = Json::parse(read_text(path));
  doc["data"]["frame_limit"] = 60;
  doc["data"]["future_key"] = "kept";
  write_text(path, app::persistence::compact(doc));

  // Only the colour differs from what this writer last wrote. Its own frame limit is still the
  // default, yet the 60 in the file must stay, as must the unknown member.
  mine.drawing_background = app::settings::Rgb{1, 2, 3};
  a.queue(path, mine);
  ASSERT_TRUE(*settle(a));
  const Json data = data_of(path);
  EXPECT_EQ(data["theme"], "dark");
  EXPECT_EQ(data["frame_limit"], 60);
  EXPECT_EQ(data["future_key"], "kept");
  EXPECT_EQ(data["drawing_background"], Json::array({1, 2, 3}));
  EXPECT_EQ(data["drawing_background_mode"], "custom");

  // Another viewer sets the mode to follow the theme; changing only the colour
  // here brings next's mode along.
  doc = Json::parse(read_text(path));
  doc["data"]["drawing_background_mode"] = "theme";
  write_text(path, app::persistence::compact(doc));
  mine.drawing_background = app::settings::Rgb{4, 5, 6};
  a.queue(path, mine);
  ASSERT_TRUE(*settle(a));
  // The mode is written although this viewer's own mode did not change between the two colours;
  // otherwise the new colour would sit in the file beside "theme".
  EXPECT_EQ(data_of(path)["drawing_background_mode"], "custom");
  EXPECT_EQ(data_of(path)["drawing_background"], Json::array({4, 5, 6}));
}

TEST(SettingsWriter, FailedWriteIsRetriedWithTheNextChange) {
  kit::IsolatedHome home;
  const fs::path path = settings_path();
  // A folder where the lock file belongs makes every update fail.
  fs::create_directories(path.parent_path() / ".settings.json.lock");
  SettingsWriter writer;
  Settings s;
  s.theme = app::settings::Theme::Dark;
  writer.queue(path, s);
  auto failed = settle(writer);
  // The outer check is for a result having arrived, the inner one for that result being an error.
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error().code(), "state.write");

  fs::remove(path.parent_path() / ".settings.json.lock");
  s.show_fps = true;
  // Only show_fps is new since the previous queue, so finding the theme in the file shows that a
  // failed write does not count as stored.
  writer.queue(path, s);
  ASSERT_TRUE(*settle(writer));
  const Json data = data_of(path);
  EXPECT_EQ(data["theme"], "dark");  // the lost change is written again
  EXPECT_EQ(data["show_fps"], true);
}

TEST(SettingsWriter, NewerFileIsNeverTouched) {
  kit::IsolatedHome home;
  const fs::path path = settings_path();
  const std::string newer = R"({"store":"settings","schema_version":2,"data":{"theme":"dark"}})";
  write_text(path, newer);
  auto loaded = settings_store::load(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "state.newer: schema 2");
  {
    SettingsWriter writer;
    // The writer has to be told of the failed load; from then on it answers a queued change with
    // that same error.
    writer.set_load_failure(loaded.error());
    Settings s;
    s.frame_limit = 60;
    writer.queue(path, s);
    auto r = settle(writer);
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error().text(), "state.newer: schema 2");
    s.frame_limit = 90;
    // Left unpolled on purpose: the destructor, which otherwise writes pending settings, must
    // leave the newer file byte for byte as it was.
    writer.queue(path, s);  // dropped with the writer
  }
  EXPECT_EQ(read_text(path), newer);
  EXPECT_TRUE(names_with_prefix(path.parent_path(), ".state-").empty());
}

TEST(SettingsWriter, CoalescesAndWritesPendingOnDrop) {
  kit::IsolatedHome home;
  const fs::path path = settings_path();
  {
    SettingsWriter writer;
    EXPECT_FALSE(writer.poll());  // nothing to do, no thread started
    EXPECT_TRUE(!writer.busy());
    Settings s;
    // Each queued value replaces the one before, so of 40, 50 and 60 the file ends with 60.
    for (std::uint16_t limit : {40, 50, 60}) {
      s.frame_limit = limit;
      writer.queue(path, s);
    }
  }  // dropped right after queueing: written synchronously
  EXPECT_EQ(data_of(path)["frame_limit"], 60);

  auto unavailable = std::expected<fs::path, std::string>(std::unexpected("Settings storage unavailable: x"));
  SettingsWriter writer;
  // queue also takes a failed location lookup; its text comes back through poll as a
  // state.unreadable error.
  writer.queue(unavailable, Settings{});
  auto r = settle(writer);
  EXPECT_EQ(r->error().text(), "state.unreadable: Settings storage unavailable: x");
}

TEST(SettingsWriter, CoalescedChangesAreMeasuredFromBeforeTheFirst) {
  kit::IsolatedHome home;
  const fs::path path = settings_path();
  SettingsWriter writer;
  Settings s;
  writer.queue(path, s);
  ASSERT_TRUE(*settle(writer));
  // Another viewer turns the cache display on.
  Json doc = Json::parse(read_text(path));
  doc["data"]["show_cache"] = true;
  write_text(path, app::persistence::compact(doc));

  // Here it is switched on and back off between two writes, and the frame limit
  // changes: only the frame limit is a change of this viewer.
  s.show_cache = true;
  writer.queue(path, s);
  s.frame_limit = 50;
  writer.queue(path, s);
  s.show_cache = false;
  // Measured from the last written state, show_cache goes from off to off and is no change, so the
  // file's true stays. Measured from the previous queue it would be a change and overwrite it.
  writer.queue(path, s);
  ASSERT_TRUE(*settle(writer));
  EXPECT_EQ(data_of(path)["show_cache"], true);
  EXPECT_EQ(data_of(path)["frame_limit"], 50);
}

// Gives a fixed outcome and counts the calls, so a test can check both that maintenance ran and
// how its outcome is reported.
struct FakeCache : CacheMaintenance {
  Outcome outcome;
  int calls = 0;
  explicit FakeCache(Outcome o) : outcome(o) {}
  Outcome bring_within_limits() override {
    ++calls;
    return outcome;
  }
};

TEST(SettingsWriter, CacheMaintenanceFollowsEachWrite) {
  kit::IsolatedHome home;
  const fs::path path = settings_path();
  SettingsWriter writer;
  for (auto [outcome, expected] : {std::pair{CacheMaintenance::Outcome::Done, std::string()},
                                   std::pair{CacheMaintenance::Outcome::Disabled, std::string()},
                                   std::pair{CacheMaintenance::Outcome::Unavailable,
                                             std::string("cache.unavailable: Disk-cache maintenance unavailable")}}) {
    auto cache = std::make_shared<FakeCache>(outcome);
    // The settings are the same in all three rounds, so maintenance must run even when no value
    // changed.
    writer.queue(path, Settings{}, cache);
    auto r = settle(writer);
    EXPECT_EQ(cache->calls, 1);
    // Done and Disabled both count as success; only Unavailable turns the result into an error.
    EXPECT_EQ(*r ? std::string() : r->error().text(), expected);
  }
  // A settings failure hides a cache failure.
  SettingsWriter refused;
  refused.set_load_failure(app::Failure(app::FailureCode::StateNewer));
  refused.queue(path, Settings{}, std::make_shared<FakeCache>(CacheMaintenance::Outcome::Unavailable));
  EXPECT_EQ(settle(refused)->error().code(), "state.newer");
}

TEST(HistoryStore, TwoProcessesRememberingDifferentFilesBothSurvive) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/recents.json";
  constexpr int kRounds = 10;
  const int child_status = run_together(
      [&] {
        bool ok = true;
        // After a first failure the && stops further edits, and the child exits with 1.
        for (int i = 0; i < kRounds; ++i) ok = ok && history_store::edit(path, {Edit::remember(fmt::format("/child/{}", i))}).has_value();
        return ok;
      },
      [&] {
        for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(history_store::edit(path, {Edit::remember(fmt::format("/parent/{}", i))}));
      });
  EXPECT_EQ(child_status, 0);
  auto list = history_store::load(path);
  ASSERT_TRUE(list) << list.error().text();
  // The 20 paths are all different, so a smaller count means that one process overwrote an entry
  // of the other.
  EXPECT_EQ(list->entries().size(), 2U * kRounds);
}

// Remembering "/c" moves its stored record to the front with "pinned" intact, then "/d" goes
// before it: a, b, c becomes d, c, a, b. The unknown "extra" member is kept too.
TEST(HistoryStore, ReplayKeepsStoredRecords) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/recents.json";
  write_text(path, R"({"store":"recents","schema_version":1,"data":{"extra":true,"entries":[)"
                   R"({"bytes":"2f61","encoding":"unix-hex"},{"bytes":"2f62","encoding":"unix-hex"},)"
                   R"({"bytes":"2f63","encoding":"unix-hex","pinned":1}]}})");
  ASSERT_TRUE(history_store::edit(path, {Edit::remember("/c"), Edit::remember("/d")}));
  EXPECT_EQ(read_text(path),
            R"({"data":{"entries":[{"bytes":"2f64","encoding":"unix-hex"},{"bytes":"2f63","encoding":"unix-hex","pinned":1},)"
            R"({"bytes":"2f61","encoding":"unix-hex"},{"bytes":"2f62","encoding":"unix-hex"}],"extra":true},)"
            R"("schema_version":1,"store":"recents"})");
  // Edits apply in the order given; the other way round, the clear would remove "/only" as well.
  ASSERT_TRUE(history_store::edit(path, {Edit::clear(), Edit::remember("/only")}));
  EXPECT_EQ(history_store::load(path)->entries(), (std::vector<std::string>{"/only"}));
}

TEST(HistoryWriter, BoundsPendingEditsAndRefusesAfterLoadFailure) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/recents.json";
  const auto edits = [](int n, int from) {
    std::vector<Edit> out;
    for (int i = 0; i < n; ++i) out.push_back(Edit::remember(fmt::format("/f{}", from + i)));
    return out;
  };
  {
    HistoryWriter writer;
    ASSERT_TRUE(writer.queue_edits(path, edits(200, 0)));
    // A batch is taken whole or not at all: 200 + 100 is refused, and since none of it stays, 56
    // more still fit and fill the queue at 256.
    EXPECT_EQ(writer.queue_edits(path, edits(100, 200)).error().text(), "state.write: history writer busy");
    EXPECT_TRUE(writer.queue_edits(path, edits(56, 200)));
    EXPECT_FALSE(writer.queue_edits(path, edits(1, 300)));
    auto r = settle(writer);
    ASSERT_TRUE(r && *r);
  }
  auto list = history_store::load(path);
  ASSERT_TRUE(list);
  // Of the 256 remembered paths the newest 128 are kept, newest first, so the front is 200 + 55.
  EXPECT_EQ(list->entries().size(), 128U);
  EXPECT_EQ(list->entries().front(), "/f255");

  const std::string trailing = read_text(path) + "x";
  write_text(path, trailing);
  auto failed = history_store::load(path);
  ASSERT_FALSE(failed);
  HistoryWriter refusing;
  refusing.set_load_failure(failed.error());
  // Here the refusal comes straight from queue_edits and poll has nothing to give, unlike
  // SettingsWriter, which reports it through poll.
  EXPECT_EQ(refusing.queue_edits(path, edits(1, 0)).error(), failed.error());
  EXPECT_FALSE(refusing.poll());
  EXPECT_EQ(read_text(path), trailing);
}

TEST(HistoryWriter, DropWritesPendingBatch) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/recents.json";
  {
    HistoryWriter writer;
    ASSERT_TRUE(writer.queue_edits(path, {Edit::remember("/x")}));
  }
  // The writer was never polled, so the entry can only come from the write made on destruction.
  EXPECT_EQ(history_store::load(path)->entries(), (std::vector<std::string>{"/x"}));
}

TEST(HistoryStore, ReferenceAndName) {
  kit::IsolatedHome home;
  const fs::path target = home.root() / "real.bimx";
  write_text(target, "x");
  fs::create_symlink(target, home.root() / "link.bimx");
  // The expected path is made canonical too, since the home's own path may contain symbolic links.
  EXPECT_EQ(*history_store::reference(home.root() / "link.bimx"), fs::canonical(target).native());
  auto missing = history_store::reference(home.root() / "gone.bimx");
  ASSERT_FALSE(missing);
  // The message names just the file, not its folder.
  EXPECT_EQ(missing.error().text(), "source.unavailable: gone.bimx: No such file or directory");
  EXPECT_EQ(history_store::name("/a/b/plan.pdf"), "plan.pdf");
  // The root has no last component, so the whole path serves as its name.
  EXPECT_EQ(history_store::name("/"), "/");
  // A byte that is not valid UTF-8 becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(history_store::name(std::string("/a/\xFF.skp")), "\xEF\xBF\xBD.skp");
}

}  // namespace
}  // namespace vornet::desktop
