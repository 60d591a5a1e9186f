// The helper handle: starting, the first reply and its deadline, stopping.
#include <gtest/gtest.h>

#include "helper_fixture.hpp"
#include "kit/temp_env.hpp"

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
  auto start = std::chrono::steady_clock::now();
  auto started = Helper::start(testing::fake_process("exit"), kDoc, 20s);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind, ErrorKind::Io);
  EXPECT_EQ(started.error().io.kind, IoErrorKind::UnexpectedEof);
  EXPECT_LT(seconds_since(start), 10.0);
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
