/*
 * Checks how persisted JSON state behaves on a real file system: where files go, how their content
 * is judged, and when they may be rewritten. Most tests build an isolated home, put chosen bytes
 * at a store path, then run the durable layer or one of its two clients, the agent access switch
 * and the window state. A load sorts a file into missing, current, newer, invalid or unavailable,
 * and an update goes ahead from the missing and current results. The recurring rule is that a
 * refused file keeps its exact bytes. Other tests cover locking between holders, temporary files
 * and file modes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "kit/temp_env.hpp"
#include "test_util.hpp"
#include "vornet-desktop/agent_access.hpp"
#include "vornet-desktop/durable.hpp"
#include "vornet-desktop/paths.hpp"
#include "vornet-desktop/window_state.hpp"

namespace vornet::desktop {
namespace {

namespace fs = std::filesystem;
using testing::names_with_prefix;
using testing::read_text;
using testing::write_text;
using namespace durable;

// Doubled braces come out as literal braces. Version and data are pasted in as raw JSON text
// without escaping, so a caller can pass "2", "[]" or an object with duplicate keys to build a
// document that must be refused.
std::string envelope(std::string_view store, std::string_view data, std::string_view version = "1") {
  return fmt::format(R"({{"store":"{}","schema_version":{},"data":{}}})", store, version, data);
}

TEST(Locations, RootsFollowXdgThenHome) {
  kit::IsolatedHome home;
  EXPECT_EQ(*paths::default_settings_location(), home.config() / "vornet/settings.json");
  EXPECT_EQ(*paths::default_history_location(), home.state() / "vornet/recents.json");
  EXPECT_EQ(*paths::default_cache_location(), home.cache() / "vornet/display-p4-r1");
  {
    // A relative or empty XDG value counts as unset, so settings and history fall back to folders
    // under HOME, while the absolute /x is used as given.
    kit::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    kit::ScopedEnv empty("XDG_STATE_HOME", "");
    kit::ScopedEnv cache("XDG_CACHE_HOME", "/x");
    EXPECT_EQ(*paths::default_settings_location(), home.home() / ".config/vornet/settings.json");
    EXPECT_EQ(*paths::default_history_location(), home.home() / ".local/state/vornet/recents.json");
    EXPECT_EQ(*paths::default_cache_location(), fs::path("/x/vornet/display-p4-r1"));
  }
  kit::ScopedEnv no_home("HOME", std::nullopt);
  kit::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  // Without HOME there is no fallback left, so the relative value "state" gives the same error as
  // an unset variable.
  kit::ScopedEnv no_state("XDG_STATE_HOME", "state");
  kit::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(paths::default_settings_location().error(),
            "Settings storage unavailable: HOME/XDG_CONFIG_HOME unset or relative");
  EXPECT_EQ(paths::default_history_location().error(),
            "Recent-file storage unavailable: HOME/XDG_STATE_HOME unset or relative");
  EXPECT_FALSE(paths::default_cache_location().has_value());
}

TEST(StateStore, LoadClassifiesFiles) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/window.json";
  const std::string suffix = "; file: " + path.string();

  auto missing = load(path, Store::Window);
  // A missing file is not a failure: the result carries a default document for the store, which is
  // what a first update starts from. The compact form lists keys in sorted order, hence data
  // before schema_version and store.
  ASSERT_TRUE(std::holds_alternative<load_state::Missing>(missing));
  EXPECT_EQ(app::persistence::compact(std::get<load_state::Missing>(missing).document),
            R"({"data":{"fullscreen":false},"schema_version":1,"store":"window"})");

  const std::string head = R"({"store":"window","schema_version":1,"data":{"pad":")";
  // Pads the document to exactly 262,144 bytes: the head, the filler, and 3 bytes for the closing
  // quote and two braces. That size is still accepted, and the newline added in the second case
  // makes it one byte too long.
  const std::string exact = head + std::string(262'144 - head.size() - 3, 'p') + R"("}})";
  struct Case {
    std::string content;
    std::string expected;  // "current", "newer 2" or the Invalid text
  };
  // The order of the checks shows in the results. A version 2 file with a three-element size is
  // reported as newer, so the version is judged before the payload. Columns count from 1: the
  // plain window envelope is 47 bytes, so an added x sits at column 48, and the unterminated
  // string has 31 bytes before its 200,000 letters, so it ends at 200031. Both 200,000-byte cases
  // stay under the size limit so that they reach the parser's own checks. Unknown keys such as
  // "other" are accepted.
  const Case cases[] = {
      {exact, "current"},
      {exact + "\n", "State document exceeds size limit" + suffix},
      {envelope("window", "{}") + "\n", "current"},
      {envelope("window", "{}") + "x", "trailing characters at line 1 column 48" + suffix},
      {envelope("window", R"({"size":[1,2,3]})", "2"), "newer 2"},
      {envelope("window", "{}", "0"), "Invalid state schema or payload" + suffix},
      {envelope("window", "[]"), "Invalid state schema or payload" + suffix},
      {envelope("windows", "{}"), "Invalid state store identifier" + suffix},
      {envelope("window", R"({"size":[799,600]})"), "Invalid window size" + suffix},
      {envelope("window", R"({"size":[800,600,1]})"), "Invalid window size" + suffix},
      {envelope("window", R"({"size":[800.5,600]})"), "Non-integer or oversized JSON number; original protected" + suffix},
      {envelope("window", R"({"fullscreen":"yes"})"), "Invalid window mode" + suffix},
      {envelope("window", R"({"maximized":true,"other":[]})"), "current"},
      {"", "EOF while parsing a value at line 1 column 0" + suffix},
      {std::string(200'000, '['), "State nesting exceeds limit" + suffix},
      {R"({"store":"window","data":{"k":")" + std::string(200'000, 'a'), "EOF while parsing a string at line 1 column 200031" + suffix},
  };
  for (const auto& c : cases) {
    write_text(path, c.content);
    const Load result = load(path, Store::Window);
    // The placeholder survives if the load gives a missing or unavailable result, so those show up
    // as a mismatch instead of passing unnoticed.
    std::string got = "?";
    if (std::holds_alternative<load_state::Current>(result)) got = "current";
    if (auto* n = std::get_if<load_state::Newer>(&result)) got = fmt::format("newer {}", n->version);
    if (auto* i = std::get_if<load_state::Invalid>(&result)) got = i->text;
    // Some cases are hundreds of kilobytes long, so the failure message shows just the first 80
    // bytes.
    EXPECT_EQ(got, c.expected) << c.content.substr(0, 80);
  }

  // The gate between loading and writing turns a newer or invalid result into an error, with a
  // code that tells the two apart: state.newer carries the schema number, state.unreadable the
  // load's own text.
  auto newer = writable(Load(load_state::Newer{2}));
  EXPECT_EQ(newer.error().text(), "state.newer: schema 2");
  auto unreadable = writable(Load(load_state::Invalid{"bad"}));
  EXPECT_EQ(unreadable.error().text(), "state.unreadable: bad");

  // A folder where the file should be cannot be read.
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_TRUE(std::holds_alternative<load_state::Unavailable>(load(path, Store::Window)));
}

TEST(StateStore, RefusedFilesAreNeverRewritten) {
  kit::IsolatedHome home;
  const fs::path path = home.config() / "vornet/settings.json";
  // The filler alone is 262,200 bytes, already past the 262,144 limit, so this file is refused for
  // its size although its JSON is well formed.
  std::string big = R"({"store":"settings","schema_version":1,"data":{"x":")" + std::string(262'200, 'a') + R"("}})";
  const std::pair<std::string, std::string> cases[] = {
      {big, "state.unreadable: State document exceeds size limit"},
      {envelope("settings", "{}") + " trailing", "state.unreadable: trailing characters"},
      {envelope("settings", R"({"theme":"dark"})", "2"), "state.newer: schema 2"},
      {envelope("settings", R"({"frame_limit":5})"), "state.unreadable: Settings outside supported limits"},
      {envelope("settings", R"({"a":1,"a":1})"), "state.unreadable: Duplicate key or state object exceeds limit"},
      {"\x01\xff{garbage", "state.unreadable: "},
  };
  for (const auto& [content, expected] : cases) {
    write_text(path, content);
    bool changed = false;
    // The callback records that it ran. It must not run for a refused file, because there is no
    // valid document to hand it.
    auto result = update(path, Store::Settings, [&](Json&) -> std::expected<void, app::Failure> {
      changed = true;
      return {};
    });
    ASSERT_FALSE(result);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The full text goes on with details such as the position and the file path.
    EXPECT_EQ(result.error().text().rfind(expected, 0), 0U) << result.error().text();
    EXPECT_FALSE(changed);
    EXPECT_EQ(read_text(path), content);
    EXPECT_TRUE(names_with_prefix(path.parent_path(), ".state-").empty());
  }
}

TEST(StateStore, FirstUpdateCreatesFolderLockAndCompactFile) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "deep/er/window.json";
  auto result = update(path, Store::Window, [](Json& doc) -> std::expected<void, app::Failure> {
    // The callback edits the whole envelope, not just the payload, and starts from the default
    // document. That is why fullscreen appears in the saved text although it is not set here.
    doc["data"]["size"] = Json::array({1024, 768});
    return {};
  });
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_text(path), R"({"data":{"fullscreen":false,"size":[1024,768]},"schema_version":1,"store":"window"})");
  struct stat st {};
  // The lock is a separate hidden file beside the state file. The mask 0777 drops the file type
  // bits, leaving the permissions to compare: both files are readable and writable by the owner
  // alone.
  ASSERT_EQ(::stat((path.parent_path() / ".window.json.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_TRUE(names_with_prefix(path.parent_path(), ".state-").empty());

  // A change that makes the document invalid is refused before anything is written.
  const std::string before = read_text(path);
  auto invalid = update(path, Store::Window, [](Json& doc) -> std::expected<void, app::Failure> {
    // 10 by 10 is below the accepted window size. The document is checked again after the
    // callback, so a bad edit fails with the same code as a bad file, but without the file suffix
    // that a load adds.
    doc["data"]["size"] = Json::array({10, 10});
    return {};
  });
  EXPECT_EQ(invalid.error().text(), "state.unreadable: Invalid window size");
  EXPECT_EQ(read_text(path), before);
}

TEST(StateStore, UpdatesFromThreadsRunOneAfterTheOther) {
  kit::IsolatedHome home;
  const fs::path path = home.config() / "vornet/agent-access.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto r = update(path, Store::AgentAccess, [&](Json& doc) -> std::expected<void, app::Failure> {
          const std::string key = fmt::format("t{}", t);
          // The right side is evaluated before the left, so value() still finds no key on the
          // first pass and gives 0. Indexing first would have created a null entry.
          doc["data"][key] = doc["data"].value(key, 0) + 1;
          return {};
        });
        ASSERT_TRUE(r) << r.error().text();
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto doc = Json::parse(read_text(path));
  // Every thread has its own key but shares the document, so an update based on a stale read would
  // undo another thread's increment and leave a count below 5. Four counters at 5 mean that none
  // of the 20 updates was lost.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(doc["data"][fmt::format("t{}", t)], 5);
}

TEST(StateStore, NonBlockingLockRefusesSecondHolder) {
  kit::IsolatedHome home;
  const fs::path path = home.cache() / "vornet/display-p4-r1";
  auto first = lock(path);
  ASSERT_TRUE(first) << first.error();
  // Both requests come from the same process, so the lock has to exclude other holders within a
  // process as well as between processes. The second call returns at once with an error instead of
  // waiting.
  auto second = lock(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Cache busy or unavailable: lock acquisition failed because the operation would block");
  // The new lock is taken before the assignment drops the old one, so a different path is needed
  // here: asking for the same path would meet the lock still held by first.
  first = lock(home.cache() / "other");  // releases the first lock
  EXPECT_TRUE(lock(path));
}

TEST(StateStore, FailedWriteLeavesNoTemporary) {
  kit::IsolatedHome home;
  const fs::path target = home.state() / "target";
  fs::create_directories(target / "occupied");  // a non-empty folder cannot be replaced by a file
  auto result = state_file::write(target, "{}");
  ASSERT_FALSE(result);
  // The temporary would sit in the target's parent folder, so that is where leftovers are looked
  // for after the failed replacement.
  EXPECT_TRUE(names_with_prefix(home.state(), ".state-").empty());
  EXPECT_TRUE(fs::is_directory(target));
  // A bare file name has no parent folder part, and the write is refused instead of falling back
  // to the working directory.
  EXPECT_EQ(state_file::write("relative-name-without-folder", "x").error().text, "State directory unavailable");
}

TEST(StateStore, FifoInPlaceOfStateFileDoesNotHang) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/recents.json";
  fs::create_directories(path.parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears, so a regression here would
  // show as a test that hangs. Unlike a folder at the same path, a FIFO is reported as invalid,
  // not unavailable.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const Load result = load(path, Store::Recents);
  ASSERT_TRUE(std::holds_alternative<load_state::Invalid>(result));
  auto r = update(path, Store::Recents, [](Json&) -> std::expected<void, app::Failure> { return {}; });
  EXPECT_FALSE(r);
  // The refused update must not swap the FIFO for a regular file.
  EXPECT_TRUE(fs::is_fifo(path));
}

// Seeded mutations of a valid document: loading never crashes, and a file that
// does not load as current is never rewritten.
TEST(StateStore, MutatedDocumentsAreRefusedOrReadNeverLost) {
  kit::IsolatedHome home;
  const fs::path path = home.config() / "vornet/settings.json";
  const std::string valid =
      envelope("settings", R"({"theme":"dark","browser":{"mode":"list","width":400},"section_fill":{"color":[1,2,3]}})");
  // The fixed seed makes every run produce the same mutations. The standard defines this
  // generator's output exactly, and plain remainders avoid the distribution classes, whose results
  // may differ between libraries.
  std::mt19937 rng(1234);
  // JSON punctuation, digits and the letters of its literals make near-valid documents likely. The
  // backslash and u can form broken escapes, 0x01 is a raw control character, and 0xff cannot
  // occur in valid UTF-8.
  const std::string alphabet = "{}[]\",:0123456789.-eE truefalsn\\u\x01\xff";
  for (int round = 0; round < 150; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing can empty the text, and taking a remainder by a size of zero is undefined, so the
    // loop stops there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 3); break;
        default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    write_text(path, text);
    const Load loaded = load(path, Store::Settings);
    const bool current = std::holds_alternative<load_state::Current>(loaded);
    auto r = update(path, Store::Settings, [](Json&) -> std::expected<void, app::Failure> { return {}; });
    // Some mutations leave a valid document, so either outcome is fine. What matters is that an
    // update which changes nothing succeeds exactly when the load reported the file as current.
    EXPECT_EQ(r.has_value(), current);
    if (!current) {
      EXPECT_EQ(read_text(path), text);
    }
  }
}

TEST(AgentAccess, SwitchLoadsAndSaves) {
  kit::IsolatedHome home;
  const fs::path path = home.config() / "vornet/agent-access.json";
  // A missing file reads as switched off. The comparison also proves that the load succeeded,
  // since a result holding an error does not equal false.
  EXPECT_EQ(agent_access::load(path), false);
  ASSERT_TRUE(agent_access::save(path, true));
  EXPECT_EQ(read_text(path), R"({"data":{"enabled":true,"folders":[]},"schema_version":1,"store":"agent_access"})");
  EXPECT_EQ(agent_access::load(path), true);

  write_text(path, R"({"store":"agent_access","schema_version":1,"data":{"enabled":false,"folders":["/a"]}})");
  ASSERT_TRUE(agent_access::save(path, true));
  // Saving changes the switch and carries over the folder list already in the file.
  EXPECT_EQ(read_text(path), R"({"data":{"enabled":true,"folders":["/a"]},"schema_version":1,"store":"agent_access"})");

  const std::string bad = R"({"store":"agent_access","schema_version":1,"data":{"enabled":"yes"}})";
  write_text(path, bad);
  const std::string expected = "state.unreadable: Invalid agent access switch; file: " + path.string();
  EXPECT_EQ(agent_access::load(path).error().text(), expected);
  // Saving fails with the same error as loading, even for false, so an unreadable switch cannot be
  // overwritten by turning access off.
  EXPECT_EQ(agent_access::save(path, false).error().text(), expected);
  EXPECT_EQ(read_text(path), bad);
}

TEST(WindowState, LoadObserveSave) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/window.json";
  write_text(path, envelope("window", R"({"size":[1440,900],"maximized":true,"keep":1})"));
  auto state = WindowState::load(path);
  EXPECT_FALSE(state.load_failure());
  EXPECT_EQ(state.current().size, (std::pair<std::uint16_t, std::uint16_t>{1440, 900}));
  EXPECT_TRUE(state.current().maximized);
  // The file has its keys in hand-written order. A rewrite would sort them, so equal bytes show
  // that the save skipped writing.
  const std::string original = read_text(path);
  ASSERT_TRUE(state.save());
  EXPECT_EQ(read_text(path), original);  // nothing changed, nothing written

  state.observe(1300.0F, 800.0F, true);  // a maximized window records no size
  EXPECT_EQ(state.current().size, state.saved().size);
  // Sizes are rounded to the nearest integer with halves going up here: 1023.5 by 767.5 becomes
  // 1024 by 768. The following save keeps the unknown key "keep".
  state.observe(1023.5F, 767.5F, false);
  EXPECT_EQ(state.current().size, (std::pair<std::uint16_t, std::uint16_t>{1024, 768}));
  ASSERT_TRUE(state.save());
  EXPECT_EQ(read_text(path),
            R"({"data":{"keep":1,"maximized":false,"size":[1024,768]},"schema_version":1,"store":"window"})");

  // 640 by 480 is below the 800 by 600 minimum that the store accepts, so the current size becomes
  // empty instead of holding a value that would fail validation.
  state.observe(640.0F, 480.0F, false);
  EXPECT_FALSE(state.current().size);
  state.observe(std::nanf(""), 900.0F, false);  // ignored
  EXPECT_FALSE(state.current().size);
  ASSERT_TRUE(state.save());
  // An empty current size does not erase the stored one, so the last good size stays in the file.
  EXPECT_NE(read_text(path).find(R"("size":[1024,768])"), std::string::npos);

  state.set_fullscreen(true);
  // While fullscreen is set, the maximized flag passed in is not recorded, so it keeps the false
  // from the earlier observations.
  state.observe(2000.0F, 1000.0F, true);
  EXPECT_FALSE(state.current().maximized);
}

TEST(WindowState, RefusedFileKeepsItsFailure) {
  kit::IsolatedHome home;
  const fs::path path = home.state() / "vornet/window.json";
  const std::string bad = envelope("window", R"({"size":[800,600,1]})");
  write_text(path, bad);
  auto state = WindowState::load(path);
  ASSERT_TRUE(state.load_failure());
  EXPECT_EQ(state.load_failure()->code(), "state.unreadable");
  EXPECT_FALSE(state.current().size);
  state.observe(1200.0F, 900.0F, false);
  // The failure from loading is kept and returned by a later save, even after a usable size was
  // observed. The window still has a state to work with, but the refused file is left as it was.
  EXPECT_EQ(state.save().error(), *state.load_failure());
  EXPECT_EQ(read_text(path), bad);

  // Loading takes the result of the location lookup, so a failed lookup can be passed straight in.
  // Its message then comes back from save under the state.unreadable code.
  auto unavailable = WindowState::load(std::unexpected(std::string(paths::kHistoryUnavailable)));
  EXPECT_EQ(unavailable.save().error().text(),
            "state.unreadable: Recent-file storage unavailable: HOME/XDG_STATE_HOME unset or relative");
}

}  // namespace
}  // namespace vornet::desktop
