// The helper handle: starting, the first reply and its deadline, stopping.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "helper_fixture.hpp"
#include "kit/temp_env.hpp"
#include "vornet-base/below_the_user.hpp"
#include "vornet-pdf/reader.hpp"

namespace vornet_pdf::helper {
namespace {

using namespace std::chrono_literals;
using reader::ErrorKind;
using testing::seconds_since;

const Document kDoc = testing::text_document("pages=3");

TEST(Helper, StartsSendsTheDocumentAndServes) {
  kit::TempDir dir;
  // The stand-in skips the leak scan at its exit so that it ends promptly.
  kit::ScopedEnv quick_exit("ASAN_OPTIONS", "detect_leaks=0");
  auto started = Helper::start(testing::fake_process("serve"),
                               testing::text_document("pages=3 starts_dir=" + dir.path().string()), 10s);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_EQ(started->page_count, 3u);
  ASSERT_NE(started->helper->input(), nullptr);
  ASSERT_TRUE(protocol::write_request(*started->helper->input(), protocol::request::Page{2}).has_value());
  auto reply = started->helper->receive(10s);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(std::get<protocol::response::Page>(*reply).info.width, 612.0f);

  // Its child ends by itself once its input closes, inside the grace period,
  // so it is never killed: it had the time to leave its clean-exit mark.
  const pid_t pid = *started->helper->pid();
  started->helper.reset();
  EXPECT_TRUE(testing::gone(pid));
  EXPECT_TRUE(std::filesystem::exists(dir / ("clean-" + std::to_string(pid))));
}

// The nice value a process runs at, from its stat record.
int nice_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -100;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 0; i < 17 && fields >> field; ++i) {
  }
  return std::stoi(field);
}

TEST(Helper, AHelperRunsAtTheProcesssOwnPriorityWhicheverThreadStartsIt) {
  kit::ScopedEnv quick_exit("ASAN_OPTIONS", "detect_leaks=0");
  errno = 0;
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  ASSERT_EQ(errno, 0);
  if (base >= vornet::kNiceHoldingShared) GTEST_SKIP() << "the test runs too far below the user already";
  // Cases in order: a thread at the process's own value starts the first
  // helper; then threads that run below the user start more: warming and
  // previews, whose helpers may serve the view later, and work of a session
  // of its own, whose helper is its own.
  const struct {
    const char* name;
    int thread_nice;
    int helper_nice;
  } cases[] = {{"own value", base, base},
               {"previews", vornet::kNiceHoldingShared, base},
               {"just above previews", vornet::kNiceHoldingShared + 1, base},
               {"just below work of its own", vornet::kNiceAlone - 1, base},
               {"work of its own", vornet::kNiceAlone, vornet::kNiceAlone},
               {"own value again", base, base}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<pid_t> pid;
    int thread_nice = -100;
    std::thread([&] {
      if (c.thread_nice != base) (void)vornet::run_current_thread_below_the_user(c.thread_nice);
      thread_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
      auto started = Helper::start(testing::fake_process("serve"), kDoc, 10s);
      ASSERT_TRUE(started.has_value()) << started.error().text();
      pid = started->helper->pid();
      ASSERT_TRUE(pid.has_value());
      EXPECT_EQ(nice_of(*pid), c.helper_nice) << "started by a thread at nice " << thread_nice;
    }).join();
    EXPECT_EQ(thread_nice, c.thread_nice);
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(testing::gone(*pid));
  }
}

TEST(Helper, InProcessEngineHasTheSameConversation) {
  auto counters = std::make_shared<testing::FakeCounters>();
  auto started = Helper::start(testing::fake_in_process(counters), kDoc, 10s);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_EQ(started->page_count, 3u);
  EXPECT_FALSE(started->helper->pid().has_value());
  ASSERT_TRUE(protocol::write_request(*started->helper->input(), protocol::request::Links{0}).has_value());
  auto reply = started->helper->receive(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::get<protocol::response::Links>(*reply).links.at(0), (protocol::PageLink{5, 8, 10, 20, 1}));
  EXPECT_EQ(counters->opens, 1);
}

TEST(Helper, AHelperThatExitsFailsAtOnce) {
  // A document that fits the empty pipe is written at once; a larger one is
  // still being written by its own thread when the helper is found gone.
  for (std::size_t padding : {std::size_t{0}, std::size_t{6} << 20}) {
    SCOPED_TRACE(padding);
    auto start = std::chrono::steady_clock::now();
    auto started =
        Helper::start(testing::fake_process("exit"), testing::text_document("pages=3" + std::string(padding, ' ')), 20s);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, ErrorKind::Io);
    EXPECT_EQ(started.error().io.kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(started.error().text(), "PDF helper failed: unexpected end of stream");
    EXPECT_LT(seconds_since(start), 10.0);
  }
}

TEST(Helper, AHelperLaunchedBeforeItsDocumentServesItLater) {
  // The process (or serve thread) runs before the document exists; the Open
  // request follows once it is read, large or small, and is served as usual.
  kit::ScopedEnv quick_exit("ASAN_OPTIONS", "detect_leaks=0");
  auto counters = std::make_shared<testing::FakeCounters>();
  for (const Launch& launch : {testing::fake_process("serve"), testing::fake_in_process(counters)}) {
    for (std::size_t padding : {std::size_t{0}, std::size_t{6} << 20}) {
      SCOPED_TRACE(std::to_string(launch.index()) + " with " + std::to_string(padding) + " bytes of padding");
      auto launched = Helper::launch(launch);
      ASSERT_TRUE(launched.has_value()) << launched.error().text();
      auto started =
          Helper::start(std::move(*launched), testing::text_document("pages=4" + std::string(padding, ' ')), 10s);
      ASSERT_TRUE(started.has_value()) << started.error().text();
      EXPECT_EQ(started->page_count, 4u);
      ASSERT_TRUE(protocol::write_request(*started->helper->input(), protocol::request::Page{3}).has_value());
      auto reply = started->helper->receive(10s);
      ASSERT_TRUE(reply.has_value()) << reply.error().text();
      EXPECT_EQ(std::get<protocol::response::Page>(*reply).info.height, 792.0f);
    }
  }
  EXPECT_EQ(counters->opens, 2);
}

TEST(Helper, AHelperLaunchedButNeverUsedIsStoppedWhenDropped) {
  // A document that could not be read leaves its early helper unused: dropping
  // it ends the process at once, without the grace a served helper gets.
  kit::TempDir dir;
  auto launched = Helper::launch(testing::fake_process("silent", {dir.path().string()}));
  ASSERT_TRUE(launched.has_value()) << launched.error().text();
  const std::vector<pid_t> pids = testing::wait_for_pids(dir.path());
  ASSERT_EQ(pids.size(), 1u) << "the helper never started";
  EXPECT_FALSE(testing::gone(pids[0]));
  { auto dropped = std::move(*launched); }
  EXPECT_TRUE(testing::gone(pids[0]));
}

// The helper holds its two streams and standard error, nothing else this
// process had open (a pipe made without close-on-exec, as a library may
// make one whose reader waits for its end), and gets the caller's
// environment without the variables the viewer set for itself.
TEST(Helper, AHelperInheritsOnlyItsStreamsAndTheCallersEnvironment) {
  kit::TempDir dir;
  int leaked[2] = {-1, -1};
  ASSERT_EQ(::pipe(leaked), 0);
  const auto inode = [](const std::string& link) {
    std::error_code ec;
    return std::filesystem::read_symlink(link, ec).string();
  };
  const std::string leaked_pipe = inode("/proc/self/fd/" + std::to_string(leaked[1]));
  kit::ScopedEnv callers("VORNET_TEST_CALLERS", "theirs");
  kit::ScopedEnv own("VORNET_TEST_OWN", "ours");
  kit::ScopedEnv marker("VORNET_OWN_ENVIRONMENT", "VORNET_TEST_OWN");
  auto launched = Helper::launch(testing::fake_process("silent", {dir.path().string()}));
  ::close(leaked[0]);
  ::close(leaked[1]);
  ASSERT_TRUE(launched.has_value()) << launched.error().text();
  const std::vector<pid_t> pids = testing::wait_for_pids(dir.path());
  ASSERT_EQ(pids.size(), 1u) << "the helper never started";
  const std::string proc = "/proc/" + std::to_string(pids[0]);
  std::vector<int> open;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    open.push_back(std::stoi(entry.path().filename().string()));
    EXPECT_NE(inode(entry.path().string()), leaked_pipe) << "descriptor " << open.back();
  }
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<int>{0, 1, 2}));
  std::ifstream environ_file(proc + "/environ", std::ios::binary);
  std::vector<std::string> environment;
  for (std::string entry; std::getline(environ_file, entry, '\0');) environment.push_back(entry);
  auto has = [&](const std::string& prefix) {
    return std::any_of(environment.begin(), environment.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("VORNET_TEST_CALLERS=theirs"));
  EXPECT_FALSE(has("VORNET_TEST_OWN="));
  EXPECT_FALSE(has("VORNET_OWN_ENVIRONMENT="));
}

// A helper launched ahead and given up as plain numbers (as the program's
// start hands its helpers to the window module) serves the next launch of
// its command, which starts no other process; one that has ended by then is
// passed over for a fresh one.
TEST(Helper, AKeptHelperServesTheNextLaunchOfItsCommand) {
  kit::ScopedEnv quick_exit("ASAN_OPTIONS", "detect_leaks=0");
  const Launch serve = testing::fake_process("serve");
  const HelperCommand& command = std::get<HelperCommand>(serve);
  auto early = Helper::launch(serve);
  ASSERT_TRUE(early.has_value()) << early.error().text();
  const auto raw = early->release();
  ASSERT_TRUE(raw.has_value());
  keep_launched(command, Launched::adopt(*raw));
  auto started = Helper::start(serve, kDoc, 10s);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_EQ(started->helper->pid(), raw->pid);
  EXPECT_EQ(started->page_count, 3u);

  auto ended = Helper::launch(testing::fake_process("exit"));
  ASSERT_TRUE(ended.has_value());
  const auto gone = ended->release();
  ASSERT_TRUE(gone.has_value());
  keep_launched(command, Launched::adopt(*gone));
  // Until it has exited: unreaped, it stays a zombie until the launch checks.
  auto zombie = [&] {
    std::ifstream stat("/proc/" + std::to_string(gone->pid) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "Z";
  };
  for (int i = 0; i < 1000 && !zombie(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(zombie());
  auto fresh = Helper::start(serve, kDoc, 10s);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
  EXPECT_NE(fresh->helper->pid(), gone->pid);
  EXPECT_TRUE(testing::gone(gone->pid));
}

TEST(Helper, ALaunchThatFailsIsTheReadersOpeningError) {
  auto launched = Helper::launch(HelperCommand{"/nonexistent/kestrin-pdf", {"lib"}});
  ASSERT_FALSE(launched.has_value());
  auto opened = reader::Reader::open(HelperCommand{"/nonexistent/kestrin-pdf", {"lib"}}, kDoc, {},
                                     std::move(launched));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, ErrorKind::Io);
  EXPECT_NE(opened.error().text().find("No such file"), std::string::npos) << opened.error().text();
}

TEST(Helper, AHelperThatNeverAnswersMissesTheOpenDeadlineAndIsKilled) {
  kit::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  auto started = Helper::start(testing::fake_process("silent", {dir.path().string()}), kDoc, 400ms);
  double elapsed = seconds_since(start);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, ErrorKind::Deadline);
  EXPECT_EQ(started.error().text(), "PDF helper missed its deadline");
  EXPECT_GE(elapsed, 0.4);
  EXPECT_LT(elapsed, 10.0);
  auto pids = testing::pids_in(dir.path());
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(testing::gone(pids[0]));
}

TEST(Helper, FirstRepliesOtherThanOpenedAreErrors) {
  struct Case {
    Launch launch;
    Document doc;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {testing::fake_process("serve"), testing::text_document("password"), ErrorKind::Failure,
       "the PDF needs a password to open the document"},
      {testing::fake_process("page-reply"), kDoc, ErrorKind::Io,
       "PDF helper failed: unexpected page reply from the PDF helper"},
      {testing::fake_process("garbage"), kDoc, ErrorKind::Io, "PDF helper failed: frame exceeds its limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto started = Helper::start(c.launch, c.doc, 10s);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, c.kind);
    EXPECT_EQ(started.error().text(), c.text);
  }
}

TEST(Helper, AProgramThatCannotStartGivesTheSystemError) {
  auto started = Helper::start(HelperCommand{"/nonexistent/kestrin-pdf", {"lib"}}, kDoc, 10s);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, ErrorKind::Io);
  EXPECT_NE(started.error().io.message.find("No such file"), std::string::npos) << started.error().io.message;
}

TEST(Helper, ReceiveAfterTheChildWasKilledIsAnEndOfStream) {
  auto started = Helper::start(testing::fake_process("serve"), kDoc, 10s);
  ASSERT_TRUE(started.has_value());
  started->helper->kill();
  auto reply = started->helper->receive(10s);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, ErrorKind::Io);
  EXPECT_EQ(reply.error().io.kind, IoErrorKind::UnexpectedEof);
}

}  // namespace
}  // namespace vornet_pdf::helper
