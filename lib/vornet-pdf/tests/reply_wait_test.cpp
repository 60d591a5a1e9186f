// Waiting for replies on the caller's thread: what a missed deadline leaves
// behind, and documents larger than the request pipe.
#include <gtest/gtest.h>

#include <string>

#include "helper_fixture.hpp"

namespace vornet_pdf::helper {
namespace {

using namespace std::chrono_literals;
using reader::ErrorKind;

// A helper played by the shell: it answers the Open with three pages at once,
// then writes `later` after `pause` seconds and stays until it is stopped.
HelperCommand scripted(const std::string& pause, const std::string& later) {
  const std::string opened = R"(\005\000\000\000\001\003\000\000\000)";
  return HelperCommand{"/bin/sh", {"-c", "printf '" + opened + "'; sleep " + pause + "; printf '" + later +
                                             "'; exec sleep 5"}};
}

TEST(ReplyWait, ADeadlineBetweenRepliesKeepsTheStreamInStep) {
  // A second Opened frame arrives after the first wait has given up.
  auto started = Helper::start(scripted("0.5", R"(\005\000\000\000\001\007\000\000\000)"),
                               testing::text_document("pages=3"), 10s);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_EQ(started->page_count, 3u);
  auto missed = started->helper->receive(50ms);
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(missed.error(), Error::deadline());
  auto late = started->helper->receive(10s);
  ASSERT_TRUE(late.has_value()) << late.error().text();
  EXPECT_EQ(std::get<protocol::response::Opened>(*late).page_count, 7u);
}

TEST(ReplyWait, ADeadlineInsideAReplyEndsTheStream) {
  // Half a Pixels frame: its length, its tag and a width, then nothing.
  auto started = Helper::start(scripted("0", R"(\025\000\000\000\003\002\000\000\000)"),
                               testing::text_document("pages=3"), 10s);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  auto missed = started->helper->receive(300ms);
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(missed.error(), Error::deadline());
  // The rest of that frame can no longer be told from the next one: the
  // stream ends at once instead of waiting on the helper, which stays 5 s.
  const auto start = std::chrono::steady_clock::now();
  auto after = started->helper->receive(10s);
  EXPECT_LT(testing::seconds_since(start), 2.0);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, ErrorKind::Io);
  EXPECT_EQ(after.error().io.kind, IoErrorKind::UnexpectedEof);
}

TEST(ReplyWait, DocumentsLargerThanTheRequestPipeAreSentWhileTheReplyIsAwaited) {
  for (const Launch& launch : {testing::fake_process("serve"), testing::fake_in_process(
                                                                    std::make_shared<testing::FakeCounters>())}) {
    // Two megabytes of blanks after the text the stand-in engine reads.
    auto started = Helper::start(launch, testing::text_document("pages=6" + std::string(2 << 20, ' ')), 20s);
    ASSERT_TRUE(started.has_value()) << started.error().text();
    EXPECT_EQ(started->page_count, 6u);
    ASSERT_NE(started->helper->input(), nullptr);
    ASSERT_TRUE(protocol::write_request(*started->helper->input(), protocol::request::Page{5}).has_value());
    auto reply = started->helper->receive(10s);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_TRUE(std::holds_alternative<protocol::response::Page>(*reply));
  }
}

}  // namespace
}  // namespace vornet_pdf::helper
