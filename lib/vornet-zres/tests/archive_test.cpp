/*
 * Checks the ZRES container reader from outside, on archives built in memory by the test kit. The
 * tests follow the reader's own order: `open` must accept or refuse the trailer, directory, names
 * and member placement, then `read` and `plan_spool` must deliver the members within a `Budget`.
 * Most refusals are matched by their exact message, so rewording an error in the library breaks
 * these tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kit/zres.hpp"
#include "vornet-zres/archive.hpp"

namespace {

using namespace vornet::zres;
using kit::zres::Bytes;
using kit::zres::Entry;

// The length comes from `strlen`, so a literal with a zero byte inside would be cut short there.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Result<Archive> open(source::Memory& src) { return Archive::open(src, 0, src.length(), {}); }

TEST(ZresArchive, TrailerOnlyAndDirectoryBounds) {
  source::Memory empty(kit::zres::archive({}));
  auto a = open(empty);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_TRUE(a->members().empty());

  // Eight bytes in all: a 32-bit slot count, then the magic. There is no directory in front of
  // them, so the count alone decides which error comes first.
  Bytes many{};
  many.resize(4);
  kit::zres::put32(many, 0, 16001);
  many.insert(many.end(), {'Z', 'R', 'E', 'S'});
  source::Memory over(many);
  auto refused = open(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "ZRES directory slot budget exceeded");

  // 16000 is the largest count within the slot budget, so the refusal now comes from the next
  // rule: that many slots cannot fit in an 8-byte source.
  kit::zres::put32(many, 0, 16000);
  source::Memory short_dir(many);
  EXPECT_EQ(open(short_dir).error().message, "ZRES directory outside member");

  source::Memory bad(text("nothing here"));
  EXPECT_EQ(open(bad).error().kind, ErrorKind::Unsupported);
}

TEST(ZresArchive, NamesKindsAndDuplicates) {
  source::Memory ok(kit::zres::archive({{"SETTINGS.BIN", text("abc"), false, {}, {}}, {"x", text("d"), false, {}, {}}},
                                       0, 2));
  auto a = open(ok);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_EQ(a->members().size(), 2U);
  // The kind is found without regard to case, while the name keeps the case it was stored with.
  EXPECT_EQ(a->members()[0].kind, ResourceKind::Settings);
  EXPECT_EQ(a->members()[0].name, "SETTINGS.BIN");
  EXPECT_EQ(a->members()[1].kind, ResourceKind::Other);

  // Names that differ only in case count as duplicates.
  source::Memory dup(kit::zres::archive({{"Export.bin", text("a"), false, {}, {}}, {"export.bin", text("b"), false, {}, {}}}));
  EXPECT_EQ(open(dup).error().message, "duplicate ZRES resource name");

  // 511 characters and a terminator just fill the name field; with 512 no room is left for the
  // zero that must end the name.
  Bytes longest = kit::zres::archive({{std::string(511, 'n'), text("a"), false, {}, {}}});
  source::Memory ok511(longest);
  EXPECT_TRUE(open(ok511));
  Bytes unterminated = kit::zres::archive({{std::string(512, 'n'), text("a"), false, {}, {}}});
  source::Memory bad512(unterminated);
  EXPECT_EQ(open(bad512).error().message, "unterminated ZRES resource name");
  Bytes stray = kit::zres::archive({{"a", text("a"), false, {}, {}}});
  stray[1 + 10] = 'x';  // after the terminator of the slot that starts at offset 1
  source::Memory bad_pad(stray);
  EXPECT_EQ(open(bad_pad).error().message, "empty or invalid zero-padded ZRES name");
}

// The last two fields of an entry override the offset and size declared in the directory; left
// empty, the kit places the member itself.
TEST(ZresArchive, MemberPlacement) {
  // Zero-size members may share offsets; non-empty ones may not overlap.
  source::Memory zeros(kit::zres::archive({{"a", text("xyz"), false, {}, {}},
                                           {"b", {}, false, 1U, 0U},
                                           {"c", {}, false, 1U, 0U}}));
  EXPECT_TRUE(open(zeros));
  // "a" covers bytes 0 to 2 and "b" claims one byte at offset 2, so they share that byte.
  source::Memory overlap(kit::zres::archive({{"a", text("xyz"), false, {}, {}}, {"b", text("q"), false, 2U, 1U}}));
  EXPECT_EQ(open(overlap).error().message, "overlapping ZRES resources");
  // Payload area is 4 bytes: a member may end exactly at the directory start.
  source::Memory at_end(kit::zres::archive({{"a", text("wxyz"), false, 0U, 4U}}));
  EXPECT_TRUE(open(at_end));
  source::Memory past(kit::zres::archive({{"a", text("wxyz"), false, 0U, 5U}}));
  EXPECT_EQ(open(past).error().message, "ZRES resource extends outside payload");
}

TEST(ZresArchive, ReadsRawAndWrappedMembersUnderBudget) {
  Bytes data(10'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 7);
  // The four members cover the ways a payload can start: unwrapped bytes, a version 1 wrapper, a
  // near miss of the wrapper's magic that must come back untouched, and the magic with version 2,
  // which is refused rather than passed through as raw data.
  source::Memory src(kit::zres::archive({{"raw.bin", data, false, {}, {}},
                                         {"qlz.bin", data, true, {}, {}},
                                         {"qlx.bin", text("QLXhello"), false, {}, {}},
                                         {"v2.bin", text("QLZ\x02zzzz"), false, {}, {}}}));
  auto a = open(src);
  ASSERT_TRUE(a);
  // Requests above the library's ceiling are lowered to it, so a caller cannot ask for an
  // unlimited budget.
  Budget budget = Budget::make(UINT64_MAX, UINT64_MAX);
  EXPECT_EQ(budget.encoded, kMaxEncoded);
  EXPECT_EQ(a->read(0, budget, {}).value(), data);
  EXPECT_EQ(a->read(1, budget, {}).value(), data);
  EXPECT_EQ(a->read(2, budget, {}).value(), text("QLXhello"));
  auto v2 = a->read(3, budget, {});
  EXPECT_EQ(v2.error().kind, ErrorKind::Unsupported);
  EXPECT_EQ(v2.error().message, "ZRES resource \"v2.bin\": unsupported QLZ wrapper; need version 1");
  auto missing = a->read(4, budget, {});
  EXPECT_EQ(missing.error().kind, ErrorKind::Missing);
  EXPECT_EQ(missing.error().message, "ZRES resource index outside inventory");
}

TEST(ZresArchive, CumulativeBudgetKeepsRefusedEncodedCharge) {
  source::Memory src(kit::zres::archive({{"a", Bytes(600, 1), false, {}, {}}, {"b", Bytes(500, 2), false, {}, {}}}));
  auto a = open(src);
  ASSERT_TRUE(a);
  // Reading "a" takes 600 of the 1024 encoded bytes and leaves 424. "b" needs 500, is refused, and
  // the remainder stays at 424.
  Budget budget = Budget::make(1024, 1 << 20);
  ASSERT_TRUE(a->read(0, budget, {}));
  auto refused = a->read(1, budget, {});
  EXPECT_EQ(refused.error().message, "ZRES resource \"b\": ZRES cumulative encoded budget exhausted");
  EXPECT_EQ(budget.encoded, 424U);

  // The decoded limit is one byte short of the 600 needed. The encoded charge is taken before that
  // refusal and is not given back, so the encoded budget ends 600 lower.
  Budget small = Budget::make(1 << 20, 599);
  auto decoded = a->read(0, small, {});
  EXPECT_EQ(decoded.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(small.encoded, (1U << 20) - 600);
}

TEST(ZresArchive, BadQuickLzBlockAndStoredSizeMismatch) {
  Bytes wrapped = kit::zres::wrap(Bytes(5000, 9));
  wrapped[5] ^= 0xFF;  // the stored size no longer matches
  source::Memory src(kit::zres::archive({{"Settings.bin", wrapped, false, {}, {}}}));
  // Opening succeeds because the wrapper's contents are judged only when the member is read.
  auto a = open(src);
  ASSERT_TRUE(a);
  Budget budget = Budget::make(1 << 20, 1 << 20);
  auto r = a->read(0, budget, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Malformed);
  // `rfind` from position 0 is a prefix test: the error must name the member, but the detail after
  // it is left open.
  EXPECT_EQ(r.error().message.rfind("ZRES resource \"Settings.bin\": ", 0), 0U) << r.error().message;
}

TEST(ZresArchive, SpoolDeliversLargeMembersInOrder) {
  Bytes data(300'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 31) >> 5);
  source::Memory src(kit::zres::archive({{"Export.bin", data, true, {}, {}}, {"r", data, false, {}, {}}}));
  auto a = open(src);
  ASSERT_TRUE(a);
  // Member 0 is wrapped and member 1 is raw; both must reach the sink in pieces of at most 64 KiB,
  // so 300,000 bytes take at least five calls. Appending the pieces and comparing with `data`
  // proves their order and completeness.
  for (std::size_t i = 0; i < 2; ++i) {
    Budget budget = Budget::make(kMaxEncoded, kMaxDecoded);
    auto plan = a->plan_spool(i, budget, {});
    ASSERT_TRUE(plan);
    Bytes out;
    std::size_t biggest = 0;
    auto n = plan->decode([&](source::Bytes b) -> Status {
      biggest = std::max(biggest, b.size());
      out.insert(out.end(), b.begin(), b.end());
      return {};
    }, {});
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, data.size());
    EXPECT_EQ(out, data);
    EXPECT_LE(biggest, 65'536U);
  }
  // Cancellation stops the spool with the container's message.
  Budget budget = Budget::make(kMaxEncoded, kMaxDecoded);
  auto plan = a->plan_spool(0, budget, {});
  int polls = 0;
  // The first three polls let the work go on and the fourth cancels it. The plan was made with an
  // empty callback, so only polls made by `decode` are counted.
  auto stopped = plan->decode([](source::Bytes) -> Status { return {}; }, [&] { return ++polls > 3; });
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(stopped.error().message, "ZRES resource \"Export.bin\": ZRES loading canceled");
}

}  // namespace
