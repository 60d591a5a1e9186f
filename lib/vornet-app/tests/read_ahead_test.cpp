// A file read ahead of the application (the command line's file, read while
// the window comes up): the open it is given to shows it in the first frame
// that polls the reader once the read has ended, waits for it on the reader's
// thread while it has not, and a cancelled wait returns at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit/app/app_fixture.hpp"
#include "kit/bimx_book.hpp"

namespace read_ahead_test {

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;

namespace {

std::vector<std::uint8_t> two_sheets() {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-101", .name = "Ground Floor"},
                 {.seed = 2, .number = "A-102", .name = "Roof"}};
  return kit::book::bxpk(book);
}

// The open's own opener, which must never run when the read ahead is given.
reader::Opener never_called() {
  return [](const std::atomic<bool>&) -> std::expected<content::ContentSession, Failure> {
    ADD_FAILURE() << "the open read the file again";
    return std::unexpected(Failure(FailureCode::ContentDamaged));
  };
}

bool ends(const reader::ReadAhead& ahead) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ahead.ended() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ahead.ended();
}

}  // namespace

TEST(ReadAhead, AnEndedReadShowsItsSheetInTheFirstFrame) {
  auto ahead = reader::ReadAhead::start(opener(two_sheets()), "book.bimx", std::nullopt);
  ASSERT_TRUE(ends(*ahead));
  Application app(State{});
  EXPECT_FALSE(app.read_ahead(ahead)) << "no open waits for it yet";
  app.dispatch(cmd::BeginOpen{never_called(), "book.bimx"});
  ASSERT_TRUE(app.read_ahead(ahead));
  // One frame's poll: the project is taken and its sheet parked, no reader
  // thread in between, and presenting it ends the opening in that frame.
  ASSERT_TRUE(app.prepare());
  ASSERT_TRUE(app.state().reader.sheet_parked());
  app.dispatch(cmd::SheetPresented{});
  const auto& reader = app.state().reader;
  ASSERT_TRUE(reader.project() && reader.project()->displayed);
  EXPECT_FALSE(reader.project()->displayed->model);
  EXPECT_TRUE(reader.idle());
  EXPECT_FALSE(reader.loading().has_value()) << "the presenting frame still draws the loading panel";
  EXPECT_FALSE(app.state().home);
  EXPECT_FALSE(ahead->take().has_value()) << "the outcome is handed out once";
}

TEST(ReadAhead, AReadStillGoingIsWaitedForAndACancelledWaitEndsAtOnce) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto ahead = reader::ReadAhead::start(gated(gate, two_sheets()), "book.bimx", std::nullopt);
  Application app(State{});
  app.dispatch(cmd::BeginOpen{never_called(), "book.bimx"});
  ASSERT_TRUE(app.read_ahead(ahead));
  EXPECT_FALSE(app.prepare()) << "nothing read yet";
  EXPECT_TRUE(app.state().reader.loading().has_value());
  gate->store(true);
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().reader.project() && app.state().reader.project()->displayed);
  EXPECT_FALSE(app.state().home);

  // A wait that is cancelled returns at once, the read ahead still held.
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto waiting = reader::ReadAhead::start(gated(held, two_sheets()), "book.bimx", std::nullopt);
  const std::atomic<bool> cancelled{true};
  const auto outcome = waiting->wait(cancelled);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), FailureCode::Cancelled);
  EXPECT_FALSE(waiting->ended());
  // Dropping the last handle cancels the gated read and waits for it.
  waiting.reset();
}

}  // namespace read_ahead_test
