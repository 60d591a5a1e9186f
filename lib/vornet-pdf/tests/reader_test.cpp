// The reader and its pool: sharing helpers, replacing failed ones with one
// retry, local refusals and the page-information cache.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "helper_fixture.hpp"
#include "kit/temp_env.hpp"
#include "vornet-base/below_the_user.hpp"
#include "vornet-pdf/reader.hpp"

namespace vornet_pdf::reader {
namespace {

using namespace std::chrono_literals;
using protocol::Failure;
using testing::seconds_since;

Options quick(std::uint32_t helpers = 2, std::chrono::milliseconds request = 5000ms) {
  return Options{helpers, 10s, request};
}

Reader open_or_die(helper::Launch launch, const std::string& doc, Options options = quick()) {
  auto reader = Reader::open(std::move(launch), testing::text_document(doc), options);
  if (!reader) ADD_FAILURE() << reader.error().text();
  return std::move(*reader);
}

TEST(Reader, AnswersEveryKindOfQuestion) {
  auto counters = std::make_shared<testing::FakeCounters>();
  Reader reader = open_or_die(testing::fake_in_process(counters), "pages=4 size=100x50 rotation=1");
  EXPECT_EQ(reader.page_count(), 4u);

  auto info = reader.page(2);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (protocol::PageInfo{100, 50, 1, 1}));

  auto labels = reader.labels();
  ASSERT_TRUE(labels.has_value());
  EXPECT_EQ(*labels, (std::vector<std::string>{"L1", "", "L3", ""}));

  auto links = reader.links(3);
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->at(0), (protocol::PageLink{5, 8, 10, 20, std::nullopt}));  // page 4 is past the end

  auto tile = reader.render(1, 30, 5, 4, 2, {}, 2.0);
  ASSERT_TRUE(tile.has_value()) << tile.error().text();
  ASSERT_EQ(tile->pixels.size(), 4u * 2u * 4u);
  EXPECT_EQ(tile->pixels[0], 30);        // blue: page x
  EXPECT_EQ(tile->pixels[1], 5);         // green: page y
  EXPECT_EQ(tile->pixels[2], 1);         // red: page index
  EXPECT_EQ(tile->pixels[4 * 4 + 1], 6);  // second row
}

TEST(Reader, RefusesLocallyWhatTheHelperWouldRefuse) {
  auto counters = std::make_shared<testing::FakeCounters>();
  Reader reader = open_or_die(testing::fake_in_process(counters), "pages=4 size=100x100");

  auto zero_scale = reader.render(3, 0, 0, 8, 8, {}, 0.0);
  ASSERT_FALSE(zero_scale.has_value());
  EXPECT_EQ(zero_scale.error(), Error::refused(Failure::ResourceLimit));
  EXPECT_EQ(counters->pages, 1);
  EXPECT_EQ(counters->renders, 0);

  // The page's information is cached, so only the Render request goes out (the
  // helper looks the page up once more while serving it).
  ASSERT_TRUE(reader.render(3, 0, 0, 8, 8, {}, 1.0).has_value());
  EXPECT_EQ(counters->pages, 2);
  EXPECT_EQ(counters->renders, 1);

  const struct {
    std::uint32_t page, x, w;
    double scale;
    Failure failure;
  } refused[] = {
      {3, 0, 0, 1.0, Failure::InvalidRequest}, {3, 0, 2049, 1.0, Failure::ResourceLimit},
      {3, 100, 8, 1.0, Failure::InvalidRequest}, {3, 0, 8, 65.0, Failure::ResourceLimit},
      {3, 0, 0, 65.0, Failure::ResourceLimit},  {4, 0, 8, 1.0, Failure::InvalidRequest},
  };
  for (const auto& r : refused) {
    auto tile = reader.render(r.page, r.x, 0, r.w, 8, {}, r.scale);
    ASSERT_FALSE(tile.has_value());
    EXPECT_EQ(tile.error(), Error::refused(r.failure)) << r.x << " " << r.w << " " << r.scale;
  }
  EXPECT_EQ(reader.page(4).error(), Error::refused(Failure::InvalidRequest));
  EXPECT_EQ(reader.page(4).error().text(), "the PDF has no page 5");
  EXPECT_EQ(reader.links(9).error(), Error::refused(Failure::InvalidRequest));
  EXPECT_EQ(counters->pages, 2);
  EXPECT_EQ(counters->renders, 1);
  EXPECT_EQ(counters->links, 0);
}

TEST(Reader, AnAnsweredFailureKeepsTheHelper) {
  auto counters = std::make_shared<testing::FakeCounters>();
  auto launch = std::make_shared<const std::function<std::unique_ptr<serve::Engine>()>>([counters] {
    struct Broken final : testing::FakeEngine {
      using FakeEngine::FakeEngine;
      std::expected<protocol::PageInfo, Failure> page(std::uint32_t) override { return std::unexpected(Failure::Malformed); }
    };
    return std::make_unique<Broken>(counters);
  });
  Reader reader = open_or_die(launch, "pages=2");
  auto page = reader.page(0);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), Error::answered(Failure::Malformed));
  // The text says what could not be read and why, not only the failure's name.
  EXPECT_EQ(page.error().text(), "the PDF engine cannot read page 1: it is damaged or not valid PDF");
  ASSERT_TRUE(reader.labels().has_value());
  EXPECT_EQ(counters->opens, 1);
}

TEST(Reader, RepliesOfTheWrongShapeAreErrorsWithoutRetry) {
  kit::TempDir dir;
  Reader reader = open_or_die(testing::fake_process("odd-replies"), "");
  auto tile = reader.render(0, 0, 0, 512, 512, {}, 8.0);
  ASSERT_FALSE(tile.has_value());
  EXPECT_EQ(tile.error().text(), "PDF helper failed: unexpected pixels of another size reply from the PDF helper");
  auto labels = reader.labels();
  ASSERT_FALSE(labels.has_value());
  EXPECT_EQ(labels.error().text(), "PDF helper failed: unexpected labels reply from the PDF helper");
  // The same helper still answers.
  EXPECT_TRUE(reader.page(1).has_value());
}

TEST(Reader, ThreeCallersShareTwoHelpers) {
  kit::TempDir dir;
  Reader reader = open_or_die(testing::fake_process("serve"),
                              "pages=2 size=100x100 render_delay_ms=400 starts_dir=" + dir.path().string(), quick(2));
  ASSERT_TRUE(reader.page(0).has_value());
  std::atomic<int> done{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      if (reader.render(0, 0, 0, 16, 16, {}, 1.0).has_value()) ++done;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(done, 3);
  // The third call waited for a helper: two rounds of 400 ms at least.
  EXPECT_GE(seconds_since(start), 0.8);
  EXPECT_EQ(testing::pids_in(dir.path()).size(), 2u);
}

// The helpers the pool may still add start at once, each drawing a speck of
// the page before it joins the idle ones; afterwards two callers at once are
// served by them without a start of their own. A reader dropped while its
// spares start is no fault.
TEST(Reader, SparesStartLoadingThePageBeforeTheyServe) {
  auto counters = std::make_shared<testing::FakeCounters>();
  {
    Reader reader = open_or_die(testing::fake_in_process(counters), "pages=2 size=100x100", quick(3));
    reader.start_spares(1);
    for (int i = 0; i < 1000 && counters->renders < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(counters->opens, 3);
    EXPECT_EQ(counters->renders, 2);
    // A page the document does not have starts nothing.
    reader.start_spares(2);
    std::vector<std::thread> callers;
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i)
      callers.emplace_back([&] {
        if (reader.render(1, 0, 0, 16, 16, {}, 1.0).has_value()) ++done;
      });
    for (auto& t : callers) t.join();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(counters->opens, 3);
  }
  auto dropped = std::make_shared<testing::FakeCounters>();
  {
    Reader reader = open_or_die(testing::fake_in_process(dropped), "pages=1 size=100x100", quick(2));
    reader.start_spares(0);
  }
  for (int i = 0; i < 1000 && dropped->renders < 1 && dropped->opens < 2; ++i) std::this_thread::sleep_for(10ms);
}

// The pids in `dir` whose helper left its clean-exit mark (its input was
// closed by the pool, not killed), waiting up to about ten seconds for at
// least `count` of them.
std::vector<pid_t> wait_for_stopped(const std::filesystem::path& dir, std::size_t count) {
  std::vector<pid_t> out;
  for (int i = 0; i < 1000; ++i) {
    out.clear();
    for (pid_t pid : testing::pids_in(dir))
      if (std::filesystem::exists(dir / ("clean-" + std::to_string(pid)))) out.push_back(pid);
    if (out.size() >= count) break;
    std::this_thread::sleep_for(10ms);
  }
  return out;
}

// Renders on `callers` threads at once, each `each` times in a row.
int render_together(Reader& reader, int callers, int each) {
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < each; ++k)
        if (reader.render(0, 0, 0, 16, 16, {}, 1.0).has_value()) ++done;
    });
  for (auto& t : threads) t.join();
  return done;
}

// Work ahead of the user (callers below the process's priority) draws with
// one helper at a time and never beside another call: two such callers at
// once share the helper the reader opened with, and one that comes while the
// user's call is out waits for that call's helper rather than start another.
// The user's own callers still bring in the second helper.
TEST(Reader, WorkAheadOfTheUserDrawsWithOneHelperAndNeverBesideAnotherCall) {
  struct Case {
    const char* name;
    bool ahead;      // the two callers run below the process's priority
    bool user_held;  // a call of the user's is out, held by the gate, as they start
    std::size_t helpers;
  };
  const Case cases[] = {
      {"two callers of the user's", false, false, 2},
      {"two callers ahead of the user", true, false, 1},
      {"two callers ahead beside a user's call", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir, gate;
    Reader reader = open_or_die(testing::fake_process("serve"),
                                "pages=1 size=100x100 render_delay_ms=50 starts_dir=" + dir.path().string() +
                                    (c.user_held ? " render_gate=" + gate.path().string() : ""),
                                quick(2, 600s));
    std::thread user;
    if (c.user_held) {
      user = std::thread([&] { EXPECT_TRUE(reader.render(0, 0, 0, 8, 8, {}, 1.0).has_value()); });
      while (!std::filesystem::exists(gate.path() / "rendering")) std::this_thread::sleep_for(2ms);
      std::filesystem::remove(gate.path() / "rendering");
    }
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
      callers.emplace_back([&] {
        if (c.ahead) {
          ASSERT_TRUE(vornet::run_current_thread_below_the_user(vornet::kNiceHoldingShared));
        }
        for (int k = 0; k < 3; ++k)
          if (reader.render(0, 0, 0, 16, 16, {}, 1.0).has_value()) ++done;
      });
    if (c.user_held) {
      // Nothing ahead is answered while the user's call holds the helper.
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(done.load(), 0);
      testing::touch((gate.path() / "go").string());
      user.join();
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(testing::pids_in(dir.path()).size(), c.helpers);
  }
}

// Two callers at once bring in the second helper; while one caller goes on
// alone, the helper it no longer needs is let go (its input closed, so it
// ends by itself) and the one serving stays; calls that overlap again start
// a helper anew, and since that came soon after, the next spare rests twice
// as long before it goes.
TEST(Reader, ASpareNobodyTakesWhileAnotherServesIsLetGoAndStartedAgainWhenCallsOverlap) {
  kit::TempDir dir;
  Options options = quick(2);
  options.spare_idle = 250ms;
  Reader reader = open_or_die(testing::fake_process("serve"),
                              "pages=1 size=100x100 render_delay_ms=100 starts_dir=" + dir.path().string(), options);
  ASSERT_EQ(render_together(reader, 2, 3), 6);
  ASSERT_EQ(testing::pids_in(dir.path()).size(), 2u);
  // One caller, one request after another, until the spare is let go.
  auto alone_until_stopped = [&](std::size_t count) {
    const auto alone = std::chrono::steady_clock::now();
    std::vector<pid_t> stopped;
    while (stopped.size() < count && seconds_since(alone) < 10.0) {
      EXPECT_TRUE(reader.render(0, 0, 0, 16, 16, {}, 1.0).has_value());
      stopped = wait_for_stopped(dir.path(), 0);
    }
    return std::pair{stopped, seconds_since(alone)};
  };
  const auto [stopped, first_rest] = alone_until_stopped(1);
  ASSERT_EQ(stopped.size(), 1u);
  for (int i = 0; i < 500 && !testing::gone(stopped[0]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(testing::gone(stopped[0]));
  auto pids = testing::pids_in(dir.path());
  ASSERT_EQ(pids.size(), 2u);
  const pid_t serving = pids[0] == stopped[0] ? pids[1] : pids[0];
  EXPECT_FALSE(testing::gone(serving));
  // The one that served alone answers the next call without a start.
  EXPECT_TRUE(reader.render(0, 0, 0, 8, 8, {}, 1.0).has_value());
  EXPECT_EQ(testing::pids_in(dir.path()).size(), 2u);
  EXPECT_EQ(render_together(reader, 2, 3), 6);
  EXPECT_EQ(testing::pids_in(dir.path()).size(), 3u);
  // Each helper came back at most one render before the callers ended.
  const auto [stopped_again, second_rest] = alone_until_stopped(2);
  EXPECT_EQ(stopped_again.size(), 2u);
  EXPECT_GE(second_rest, 0.4);
}

// What the pool keeps however long it rests: the helper returned last, when
// every helper is idle; and an idle one while the other is lent out for a
// call that began before it came back (a long drawing), since no call was
// served without it meanwhile.
TEST(Reader, TheHelperUsedLastAndOneBesideALongCallAreKept) {
  struct Case {
    const char* name;
    bool long_call;  // a render held by the gate while the pool rests
  };
  for (const Case& c : {Case{"all idle", false}, Case{"beside a long call", true}}) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir, gate;
    Options options = quick(2, 600s);
    options.spare_idle = 100ms;
    Reader reader = open_or_die(testing::fake_process("serve"),
                                "pages=1 size=100x100 starts_dir=" + dir.path().string() +
                                    (c.long_call ? " render_gate=" + gate.path().string() : " render_delay_ms=300"),
                                options);
    std::thread held;
    if (c.long_call) {
      // Both helpers come in: the first is held by a gated render while a
      // second call needs one of its own, which is then left idle.
      held = std::thread([&] { EXPECT_TRUE(reader.render(0, 0, 0, 8, 8, {}, 1.0).has_value()); });
      while (!std::filesystem::exists(gate.path() / "rendering")) std::this_thread::sleep_for(2ms);
      std::filesystem::remove(gate.path() / "rendering");
      EXPECT_TRUE(reader.links(0).has_value());
    } else {
      ASSERT_EQ(render_together(reader, 2, 1), 2);
    }
    ASSERT_EQ(testing::pids_in(dir.path()).size(), 2u);
    std::this_thread::sleep_for(600ms);
    const auto pids = testing::pids_in(dir.path());
    const std::size_t kept = c.long_call ? 2 : 1;
    std::size_t alive = 0;
    for (pid_t pid : pids) alive += testing::gone(pid) ? 0 : 1;
    EXPECT_EQ(alive, kept);
    if (c.long_call) {
      testing::touch((gate.path() / "go").string());
      held.join();
    }
  }
}

TEST(Reader, AWaitingCallerThatGivesUpReturnsCancelled) {
  // The only helper is held by a render that comes back only when the test
  // opens its gate, so the second caller must wait for the pool, however
  // slowly the machine runs; it gives up on its second look at the check,
  // which it takes only after waiting.
  kit::TempDir gate;
  Reader reader = open_or_die(testing::fake_process("serve"),
                              "pages=1 size=100x100 render_gate=" + gate.path().string(), quick(1, 600s));
  ASSERT_TRUE(reader.page(0).has_value());
  std::atomic<bool> busy_back{false};
  std::thread busy([&] {
    EXPECT_TRUE(reader.render(0, 0, 0, 8, 8, {}, 1.0).has_value());
    busy_back = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(gate.path() / "rendering") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  const bool rendering = std::filesystem::exists(gate.path() / "rendering");
  int looks = 0;
  auto result = rendering ? reader.links(0, [&] { return ++looks >= 2; }) : reader.links(0, [] { return true; });
  const bool back_before = busy_back.load();
  testing::touch((gate.path() / "go").string());
  busy.join();
  ASSERT_TRUE(rendering) << "the busy render never started";
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::cancelled());
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(back_before);  // the caller gave up while the helper was still busy
  EXPECT_TRUE(busy_back.load());
}

TEST(Reader, AHelperKilledFromOutsideIsReplaced) {
  kit::TempDir dir;
  Reader reader = open_or_die(testing::fake_process("serve"), "pages=2 starts_dir=" + dir.path().string());
  ASSERT_TRUE(reader.page(0).has_value());
  auto first = testing::pids_in(dir.path());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(::kill(first[0], SIGKILL), 0);
  auto links = reader.links(1);
  ASSERT_TRUE(links.has_value()) << links.error().text();
  EXPECT_EQ(testing::pids_in(dir.path()).size(), 2u);
  EXPECT_TRUE(testing::gone(first[0]));
}

// The reader's copy of the document goes once every helper the pool may run
// has its own, and a helper started after that (one killed from outside, or
// a stopped spare started again when calls overlap) is sent the bytes read
// again; a read that fails fails that start alone.
TEST(Reader, TheDocumentIsLetGoOnceEveryHelperHasItAndReadAgainForALaterStart) {
  struct Case {
    const char* name;
    std::uint32_t helpers;
    bool can_read_again;
    bool spares;             // start_spares, then the spare stopped and started again; else the helper killed
    bool first_read_fails;   // the first read again answers an error
    bool kept_after_open;    // the opened bytes are still held after the open
    bool kept_after_spares;  // ... and once the spares have started
    int reads;               // reads again by the end
    bool full_at_end;        // every helper live at the end: what was read again is let go too
  };
  const Case cases[] = {
      {"one helper: let go at once", 1, true, false, false, false, false, 1, true},
      {"two helpers: kept until the spare has its copy", 2, true, true, false, true, false, 1, true},
      {"two helpers without spares: kept for the second", 2, true, false, false, true, true, 0, false},
      {"no way to read again: kept", 1, false, false, false, true, true, 0, true},
      {"a failed read fails that start only", 1, true, false, true, false, false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir;
    const std::string text = "pages=2 size=100x100 render_delay_ms=50 starts_dir=" + dir.path().string();
    auto opened = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    std::weak_ptr<const std::vector<std::uint8_t>> opened_bytes = opened;
    struct Reads {
      std::atomic<int> count{0};
      std::mutex mutex;
      std::vector<std::weak_ptr<const std::vector<std::uint8_t>>> given;
    };
    auto reads = std::make_shared<Reads>();
    Options options = quick(c.helpers);
    options.spare_idle = 100ms;
    if (c.can_read_again) {
      options.read_again = [reads, text, fail = c.first_read_fails]() -> std::expected<Document, Error> {
        if (reads->count++ == 0 && fail) return std::unexpected(Error::io_error(invalid_data("the source changed")));
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
        std::lock_guard lock(reads->mutex);
        reads->given.push_back(bytes);
        return Document(bytes);
      };
    }
    auto reader = Reader::open(testing::fake_process("serve"), Document(std::move(opened)), options);
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    EXPECT_EQ(!opened_bytes.expired(), c.kept_after_open);
    if (c.spares) {
      reader->start_spares(0);
      // The spare counts as started once it has drawn its speck.
      for (int i = 0; i < 1000 && opened_bytes.expired() == c.kept_after_spares; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(testing::pids_in(dir.path()).size(), c.helpers);
      EXPECT_EQ(!opened_bytes.expired(), c.kept_after_spares);
      // One caller alone until the spare is stopped, then two at once.
      const auto alone = std::chrono::steady_clock::now();
      while (wait_for_stopped(dir.path(), 0).empty() && seconds_since(alone) < 10.0)
        EXPECT_TRUE(reader->render(0, 0, 0, 16, 16, {}, 1.0).has_value());
      ASSERT_EQ(wait_for_stopped(dir.path(), 0).size(), 1u);
      EXPECT_EQ(render_together(*reader, 2, 3), 6);
      EXPECT_EQ(testing::pids_in(dir.path()).size(), 3u);
    } else {
      EXPECT_EQ(!opened_bytes.expired(), c.kept_after_spares);
      for (pid_t pid : testing::pids_in(dir.path())) ::kill(pid, SIGKILL);
      auto first = reader->links(1);
      if (c.first_read_fails) {
        ASSERT_FALSE(first.has_value());
        EXPECT_EQ(first.error(), Error::io_error(invalid_data("the source changed")));
        first = reader->links(1);
      }
      ASSERT_TRUE(first.has_value()) << first.error().text();
      EXPECT_EQ(testing::pids_in(dir.path()).size(), 2u);
    }
    EXPECT_EQ(reads->count, c.reads);
    std::lock_guard lock(reads->mutex);
    for (const auto& given : reads->given) EXPECT_EQ(given.expired(), c.full_at_end);
  }
}

TEST(Reader, AHangingHelperIsKilledAtItsDeadlineAndTheCallRetried) {
  kit::TempDir dir;
  const std::string doc = "pages=1 size=100x100 hang_on=render hang_once_dir=" + dir.path().string() +
                          " starts_dir=" + dir.path().string();
  Reader reader = open_or_die(testing::fake_process("serve"), doc, quick(2, 400ms));
  ASSERT_TRUE(reader.page(0).has_value());
  auto start = std::chrono::steady_clock::now();
  auto tile = reader.render(0, 0, 0, 8, 8, {}, 1.0);
  double elapsed = seconds_since(start);
  ASSERT_TRUE(tile.has_value()) << tile.error().text();
  EXPECT_GE(elapsed, 0.4);
  EXPECT_LT(elapsed, 10.0);
  auto pids = testing::pids_in(dir.path());
  ASSERT_EQ(pids.size(), 2u);
  // The helper that hung is gone; its replacement serves on.
  EXPECT_EQ(static_cast<int>(testing::gone(pids[0])) + static_cast<int>(testing::gone(pids[1])), 1);
  EXPECT_TRUE(reader.render(0, 8, 8, 8, 8, {}, 1.0).has_value());
}

TEST(Reader, TwoHangsInARowMissTheDeadline) {
  Reader reader = open_or_die(testing::fake_process("serve"), "pages=1 size=100x100 hang_on=links", quick(2, 300ms));
  auto start = std::chrono::steady_clock::now();
  auto links = reader.links(0);
  ASSERT_FALSE(links.has_value());
  EXPECT_EQ(links.error(), Error::deadline());
  EXPECT_GE(seconds_since(start), 0.6);
}

TEST(Reader, OpenPassesTheStartErrorThrough) {
  auto garbage = Reader::open(testing::fake_process("garbage"), testing::text_document("pages=1"), quick());
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, ErrorKind::Io);
  EXPECT_EQ(garbage.error().io.kind, IoErrorKind::InvalidData);

  auto locked = Reader::open(testing::fake_process("serve"), testing::text_document("password"), quick());
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), Error::answered(Failure::PasswordRequired));
}

}  // namespace
}  // namespace vornet_pdf::reader
