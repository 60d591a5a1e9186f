/*
 * Checks the two ways of getting bytes from a source: read() for one bounded range and
 * visit_bytes() for a walk over the whole input in chunks. Both validate the source before and
 * after their work, so a change in between is noticed. The in-memory source counts reads and
 * validations and can inject failures, which lets the tests see the order of steps as well as the
 * result.
 */
#include <gtest/gtest.h>

#include "kit/mem_source.hpp"
#include "vornet-bimx/source.hpp"

using namespace vornet::bimx;

namespace {
// Multiplying by 31, an odd number, gives 256 different values before the pattern repeats, so a
// range read from the wrong place shows up.
std::vector<std::uint8_t> bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31);
  return v;
}
}  // namespace

TEST(SourceRead, RangesLimitsAndValidation) {
  kit::MemSource src(bytes(100));
  // An empty range at the very end is valid even with a limit of 0, and the source is still
  // validated twice.
  auto empty = source::read(src, 100, 100, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(src.validations, 2u);
  struct Case {
    std::uint64_t start, end, limit;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {100, 101, 10, IssueKind::Malformed, "source range outside input"},
      {10, 5, 10, IssueKind::Malformed, "source range outside input"},
      {0, 17, 16, IssueKind::ResourceLimit, "source range exceeds byte input budget"},
  };
  for (const auto& c : cases) {
    const auto reads = src.reads;
    auto r = source::read(src, c.start, c.end, c.limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(src.reads, reads) << "refused before reading";
  }
  auto ok = source::read(src, 10, 20, 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::vector<std::uint8_t>(src.bytes().begin() + 10, src.bytes().begin() + 20));
}

TEST(SourceRead, FailuresOfTheSourcePassUnchanged) {
  kit::MemSource changed(bytes(100));
  // The first validation passes and the second fails, so the single read counted below took place
  // and its bytes were discarded.
  changed.change_after_validations(1);  // the check after the read fails
  auto r = source::read(changed, 0, 10, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::SourceChanged);
  EXPECT_EQ(changed.reads, 1u);
  kit::MemSource broken(bytes(100));
  broken.fail_read_at(50);
  r = source::read(broken, 40, 60, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::Io);
  // The end is exclusive: 40 to 50 stops just before the failing byte 50, so the same source can
  // still serve it.
  EXPECT_TRUE(source::read(broken, 40, 50, 100));
}

TEST(SourceVisit, ChunksAndCancellation) {
  // One byte more than a 64 KiB chunk, which forces a second chunk of length 1.
  kit::MemSource src(bytes(65'537));
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> seen;
  auto ok = source::visit_bytes(
      src, [&](std::span<const std::uint8_t> chunk) -> Status {
        sizes.push_back(chunk.size());
        seen.insert(seen.end(), chunk.begin(), chunk.end());
        return {};
      },
      {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65'536, 1}));
  EXPECT_EQ(seen, src.bytes());

  // Cancellation asked for during the last chunk still fails the walk.
  bool stop = false;
  auto late = source::visit_bytes(
      src, [&](std::span<const std::uint8_t> chunk) -> Status {
        if (chunk.size() == 1) stop = true;
        return {};
      },
      [&] { return stop; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, IssueKind::Cancelled);
  EXPECT_EQ(late.error().message, "Source fingerprint canceled");

  kit::MemSource none(std::vector<std::uint8_t>{});
  int visits = 0;
  ASSERT_TRUE(source::visit_bytes(none, [&](auto) -> Status { ++visits; return {}; }, {}));
  EXPECT_EQ(visits, 0);
  // Empty input never reaches the visitor but is validated both times all the same.
  EXPECT_EQ(none.validations, 2u);

  // A visitor failure ends the walk with that issue.
  auto refused = source::visit_bytes(
      src, [](auto) -> Status { return error::fail(IssueKind::Internal, "stop here"); }, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "stop here");
}
