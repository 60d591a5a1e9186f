/*
 * Pins down how content errors are numbered and worded, how a cancel check turns into an error,
 * and how failures are scheduled for another try. In the retry tests an Error is converted to a
 * Failure, record() works out the next delay from the previous failure and the current time, and
 * remaining() tells how long is left. Times are plain seconds supplied by the test, so no test
 * waits or reads a real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "vornet-base/cancel.hpp"
#include "vornet-content/error.hpp"
#include "vornet-content/retry.hpp"

using namespace vornet::content;
using std::chrono::nanoseconds;

// Fixing both number and name means that reordering the enumerators or inserting one in the middle
// fails here. The numbers run from 0 without gaps, which the retry test relies on when it casts a
// loop counter to a kind.
TEST(ContentError, KindsKeepTheirValuesAndNames) {
  struct Case {
    ErrorKind kind;
    int value;
    const char* name;
  };
  const Case cases[] = {
      {ErrorKind::Cancelled, 0, "Cancelled"},         {ErrorKind::Io, 1, "Io"},
      {ErrorKind::SourceChanged, 2, "SourceChanged"}, {ErrorKind::Missing, 3, "Missing"},
      {ErrorKind::Ambiguous, 4, "Ambiguous"},         {ErrorKind::Malformed, 5, "Malformed"},
      {ErrorKind::Unsupported, 6, "Unsupported"},     {ErrorKind::WorkLimit, 7, "WorkLimit"},
      {ErrorKind::ResourceLimit, 8, "ResourceLimit"}, {ErrorKind::PasswordRequired, 9, "PasswordRequired"},
      {ErrorKind::EngineUnavailable, 10, "EngineUnavailable"}, {ErrorKind::Internal, 11, "Internal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.value) << c.name;
    EXPECT_EQ(to_string(c.kind), c.name);
  }
  static_assert(sizeof(ErrorKind) == 1);
}

TEST(ContentError, DisplayIsKindColonDetail) {
  EXPECT_EQ(Error(ErrorKind::SourceChanged, "Project file changed while open; reopen the project").display(),
            "SourceChanged: Project file changed while open; reopen the project");
  // An empty detail keeps the colon and the space.
  EXPECT_EQ(Error(ErrorKind::Io, "").display(), "Io: ");
  // A detail that opens with the kind's own word is not preceded by it again.
  EXPECT_EQ(Error(ErrorKind::Unsupported, "unsupported BXCN version").display(), "Unsupported BXCN version");
  // The kind's word is matched without regard to case and must end where the detail's first word
  // ends. "Malformedness" merely starts with the same letters, so it still gets the prefix, while
  // "io" is replaced by the kind's own spelling.
  EXPECT_EQ(Error(ErrorKind::Malformed, "Malformed").display(), "Malformed");
  EXPECT_EQ(Error(ErrorKind::Malformed, "Malformedness").display(), "Malformed: Malformedness");
  EXPECT_EQ(Error(ErrorKind::Io, "io").display(), "Io");
  // The expected text is a raw string, so the backslashes are literal: the debug form escapes the
  // quotes and shows the newline as two characters.
  EXPECT_EQ(Error(ErrorKind::Malformed, "bad \"name\"\n").debug(),
            R"(Error { kind: Malformed, detail: "bad \"name\"\n" })");
  EXPECT_EQ(cancelled_error().debug(), R"(Error { kind: Cancelled, detail: "content preparation canceled" })");
}

TEST(ContentError, CheckCancelAnswersCancelledOnlyWhenAsked) {
  std::atomic<bool> flag{false};
  // The flag is captured by reference, so the same closure answers differently once the flag is
  // set.
  auto closure = [&] { return flag.load(); };
  EXPECT_TRUE(check_cancel(closure).has_value());
  flag = true;
  auto stopped = check_cancel(closure);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(stopped.error().display(), "Cancelled: content preparation canceled");

  // A borrowed dynamic predicate and the shared token form serve as well.
  std::function<bool()> dynamic = [] { return true; };
  const std::function<bool()>& borrowed = dynamic;
  EXPECT_FALSE(check_cancel(borrowed).has_value());
  vornet::CancelToken token;
  EXPECT_TRUE(check_cancel(vornet::check_of(token)).has_value());
  token.cancel();
  EXPECT_FALSE(check_cancel(vornet::check_of(token)).has_value());
  // An empty check never cancels.
  EXPECT_TRUE(check_cancel(vornet::CancelCheck{}).has_value());
}

TEST(Retry, OnlyTransientKindsAreScheduled) {
  for (std::size_t i = 0; i < kErrorKindCount; ++i) {
    const auto kind = static_cast<ErrorKind>(i);
    const auto failure = retry::Failure::from(Error(kind, "x"));
    const bool transient =
        kind == ErrorKind::Cancelled || kind == ErrorKind::Io || kind == ErrorKind::ResourceLimit;
    EXPECT_EQ(failure.retry_at.has_value(), transient) << to_string(kind);
    // A new transient failure has a retry time of 0.0 and no delay, so it counts as due until
    // record() sets a real time. Permanent kinds have no retry time at all.
    if (transient) {
      EXPECT_EQ(*failure.retry_at, 0.0);
    }
    EXPECT_EQ(failure.delay, 0.0);
    EXPECT_EQ(failure.kind, kind);
    EXPECT_EQ(failure.message, std::string(to_string(kind)) + ": x");
  }
}

TEST(Retry, PermanentFailureIsNeverRescheduled) {
  auto failure = retry::Failure::from(Error(ErrorKind::Malformed, "bad"));
  const auto before = failure;
  // Without a retry time, record() returns nothing and leaves the delay alone, so a permanent
  // failure cannot enter the schedule by being recorded.
  EXPECT_FALSE(failure.record(nullptr, 10.0).has_value());
  EXPECT_FALSE(failure.retry_at.has_value());
  EXPECT_EQ(failure.delay, before.delay);
  EXPECT_FALSE(failure.remaining(10.0).has_value());
}

TEST(Retry, BackOffDoublesFromOneUpToThirtySeconds) {
  struct Case {
    std::optional<double> previous_delay;
    double expected_delay;
  };
  // The next delay is twice the previous one, kept between 1 and 30: 0.25 doubles to 0.5 and is
  // raised to 1, while 16 doubles to 32 and is cut to 30. A missing or NaN delay starts again at
  // 1.
  const Case cases[] = {{std::nullopt, 1.0}, {0.0, 1.0}, {0.25, 1.0}, {1.0, 2.0}, {8.0, 16.0},
                        {16.0, 30.0},        {20.0, 30.0}, {30.0, 30.0}, {std::nan(""), 1.0}};
  for (const auto& c : cases) {
    auto failure = retry::Failure::from(Error(ErrorKind::Io, "read failed"));
    retry::Failure previous = failure;
    if (c.previous_delay) previous.delay = *c.previous_delay;
    const auto at = failure.record(c.previous_delay ? &previous : nullptr, 100.0);
    EXPECT_EQ(failure.delay, c.expected_delay);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, 100.0 + c.expected_delay);
    EXPECT_EQ(failure.retry_at, at);
  }

  // Successive failures of one item: 1, 2, 4, 8, 16, 30, 30 seconds.
  std::optional<retry::Failure> last;
  std::vector<double> delays;
  for (int i = 0; i < 7; ++i) {
    auto failure = retry::Failure::from(Error(ErrorKind::ResourceLimit, "busy"));
    // Each failure is a new object with a delay of zero, so the back-off grows only because the
    // previous one is passed in. A null pointer marks the first failure.
    failure.record(last ? &*last : nullptr, 0.0);
    delays.push_back(failure.delay);
    last = failure;
  }
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
}

TEST(Retry, RemainingIsNeverNegative) {
  auto failure = retry::Failure::from(Error(ErrorKind::Cancelled, "stop"));
  failure.record(nullptr, 5.0);  // retry at 6.0
  // With no previous failure the delay is 1, so recording at 5.0 sets the retry to 6.0 and half a
  // second is left at 5.5. At 60.0 the difference is -54 seconds, which must come out as zero.
  EXPECT_EQ(failure.remaining(5.5), nanoseconds(500'000'000));
  EXPECT_EQ(failure.remaining(6.0), nanoseconds(0));
  EXPECT_EQ(failure.remaining(60.0), nanoseconds(0));

  // Clock values that no duration can hold saturate instead of wrapping.
  failure.retry_at = std::numeric_limits<double>::infinity();
  EXPECT_EQ(failure.remaining(0.0), nanoseconds::max());
  failure.retry_at = std::nan("");
  // NaN compares false with everything, so it needs a defined answer: no wait left.
  EXPECT_EQ(failure.remaining(0.0), nanoseconds(0));
}
