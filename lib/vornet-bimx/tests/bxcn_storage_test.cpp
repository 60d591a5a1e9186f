/*
 * Checks how a BXCN archive turns stream references into byte ranges, and which broken page
 * structures it refuses. The tests lay out pages with a Writer, hand the built bytes to an archive
 * and then ask it for a stream, a chain or an index range. A reference leads to a map page, the
 * map lists the data pages, and the result is one contiguous range of the source. An archive
 * remembers the pages already taken and the index bytes already read, so the order of calls within
 * a test matters. Reads through a Member start afresh each time.
 */
#include <gtest/gtest.h>

#include "kit/bxcn_writer.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/bxcn/storage.hpp"

using namespace vornet::bimx;
using kit::bxcn::Writer;

namespace {

// Each byte is 7 more than the one before, modulo 256, so data shifted by one byte no longer
// compares equal. Seed 1 gives 1, 8, 15 and so on.
std::vector<std::uint8_t> data(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// The source is declared first, so it is built before the archive and destroyed after it. When
// opening fails, the failure is recorded and the archive stays empty; a fatal ASSERT is not usable
// in a constructor.
struct Opened {
  kit::MemSource source;
  std::optional<bxcn::Archive> archive;
  explicit Opened(const Writer& w) : source(w.build()) {
    auto a = bxcn::Archive::open(source, w.page_size());
    EXPECT_TRUE(a);
    if (a) archive.emplace(std::move(*a));
  }
};

}  // namespace

// 4000 is a multiple of 1000 and 1024 of 256, so those rows fail on the page size alone. 10'000
// leaves 1808 bytes after two pages of 4096 and fails on alignment. Page size 0 must be turned
// away before any remainder is taken with it.
TEST(BxcnArchive, PageSizesAndAlignment) {
  struct Case {
    std::uint64_t page, length;
    bool ok;
  } cases[] = {{512, 512 * 4, true},     {65'536, 65'536, true}, {256, 1024, false},
               {1000, 4000, false},      {131'072, 131'072, false}, {4096, 10'000, false}, {0, 0, false}};
  for (const auto& c : cases) {
    kit::MemSource src(std::vector<std::uint8_t>(c.length));
    auto a = bxcn::Archive::open(src, c.page);
    EXPECT_EQ(a.has_value(), c.ok) << c.page << " " << c.length;
    if (!a) {
      EXPECT_EQ(a.error().kind, IssueKind::Unsupported);
      EXPECT_EQ(a.error().message, "unsupported BXCN page size or file alignment");
    }
  }
}

TEST(BxcnArchive, StreamsResolveToTheirBytes) {
  Writer w(512);
  const auto one_page = data(512);
  const auto long_data = data(3000, 5);
  const auto a = w.stream(one_page);
  const auto b = w.stream(long_data);
  Opened o(w);
  auto ra = o.archive->stream(a.bytes());
  ASSERT_TRUE(ra) << to_string(ra.error());
  EXPECT_EQ(ra->end - ra->start, 512u);
  auto rb = o.archive->stream(b.bytes());
  ASSERT_TRUE(rb) << to_string(rb.error());
  // The range ends at the stream's length and not at a page boundary: 3000 bytes fill five pages
  // and 440 bytes of a sixth.
  auto bytes = source::read(o.source, rb->start, rb->end, 10'000);
  EXPECT_EQ(*bytes, long_data);
  // A second resolution of the same stream in the same pass overlaps.
  auto again = o.archive->stream(a.bytes());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "overlapping BXCN streams or page maps");
}

TEST(BxcnArchive, ChainsEndExactly) {
  Writer w(512);
  // The first page spends 13 bytes on version (1), length (8) and next page number (4), which
  // leaves 499 of 512. A following page spends only 4 on its link, which leaves 508.
  const auto [first, pages] = w.chain(data(1500));
  ASSERT_EQ(pages.size(), 3u);  // 499 + 508 + 493
  const auto [empty, empty_pages] = w.chain({});
  Opened o(w);
  auto got = o.archive->page_data(first, 1500);
  ASSERT_TRUE(got) << to_string(got.error());
  EXPECT_EQ(*got, data(1500));
  auto none = o.archive->page_data(empty, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Lengths 0 and UINT64_MAX meet the same limit. Rounding the latter up to whole pages by adding
// 511 would wrap to 510 and look like a tiny stream, so the limit has to hold before such a sum.
TEST(BxcnArchive, BrokenChainsAndMaps) {
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>(Writer&)> build;  // returns the reference bytes to resolve
    IssueKind kind;
    const char* message;
  };
  auto ref = [](const kit::bxcn::StreamRef& r) {
    auto b = r.bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
  };
  std::vector<Case> cases = {
      {"zero length", [&](Writer& w) { return ref(w.stream({})); }, IssueKind::ResourceLimit,
       "BXCN stream page-map limit exceeded"},
      {"huge length", [&](Writer& w) { auto r = w.stream(data(10)); r.length = UINT64_MAX; return ref(r); },
       IssueKind::ResourceLimit, "BXCN stream page-map limit exceeded"},
      {"short reference", [&](Writer&) { return std::vector<std::uint8_t>{1, 0, 0}; }, IssueKind::Malformed,
       "truncated BXCN integer"},
      {"no length", [&](Writer&) { return std::vector<std::uint8_t>{1, 0, 0, 0, 5}; }, IssueKind::Malformed,
       "truncated BXCN length"},
      {"map on page 0", [&](Writer& w) { auto r = w.stream(data(10)); r.map_page = 0; return ref(r); },
       IssueKind::Malformed, "BXCN page outside source"},
      {"map past end", [&](Writer& w) { auto r = w.stream(data(10)); r.map_page = 99; return ref(r); },
       IssueKind::Malformed, "BXCN page outside source"},
      {"map version", [&](Writer& w) { auto r = w.stream(data(10)); w.page(r.map_page)[0] = 2; return ref(r); },
       IssueKind::Unsupported, "unsupported BXCN page-map version"},
      {"map length", [&](Writer& w) { auto r = w.stream(data(10)); w.put64(r.map_page, 1, 8); return ref(r); },
       IssueKind::Malformed, "BXCN page-map length mismatch"},
      {"chain ends early", [&](Writer& w) {
         // 200 data pages need 200 * 4 = 800 map bytes: 499 on the first chain page and 301 on the
         // second. Clearing the link at offset 9 leaves those 301 bytes without a page.
         auto pages = std::vector<std::uint32_t>(200);
         const auto first = w.allocate(200);
         for (std::uint32_t i = 0; i < 200; ++i) pages[i] = first + i;
         auto r = w.stream_with_map(200 * 512, pages);  // map of 800 bytes: two chain pages
         w.put32(r.map_page, 9, 0);
         return ref(r);
       },
       IssueKind::Malformed, "BXCN page outside source"},
      {"cyclic chain", [&](Writer& w) {
         const auto first = w.allocate(200);
         std::vector<std::uint32_t> pages;
         for (std::uint32_t i = 0; i < 200; ++i) pages.push_back(first + i);
         auto r = w.stream_with_map(200 * 512, pages);
         w.put32(r.map_page, 9, r.map_page);
         return ref(r);
       },
       IssueKind::Malformed, "cyclic BXCN page map"},
      {"excess chain", [&](Writer& w) {
         // Ten bytes need one map entry of 4 bytes, which fits on the first chain page, so a link
         // to any further page is refused even though that page exists.
         auto r = w.stream(data(10));
         const auto spare = w.allocate();
         w.put32(r.map_page, 9, spare);
         return ref(r);
       },
       IssueKind::Malformed, "excess BXCN page-map chain"},
      {"data on its map page", [&](Writer& w) {
         // The page count before the call is the number the map page is about to get, so the map
         // lists itself as data.
         const auto map_page = w.page_count();
         return ref(w.stream_with_map(10, {map_page}));
       },
       IssueKind::Malformed, "BXCN stream overlaps its page map"},
      {"data page 0", [&](Writer& w) { return ref(w.stream_with_map(10, {0})); }, IssueKind::Malformed,
       "BXCN page outside source"},
      {"fragmented", [&](Writer& w) {
         // Pages 7 and 9 both exist after this allocation. 600 bytes need two pages, and only the
         // gap at 8 is wrong.
         w.allocate(10);
         return ref(w.stream_with_map(600, {7, 9}));
       },
       IssueKind::Unsupported, "fragmented BXCN streams are unsupported"},
  };
  for (auto& c : cases) {
    Writer w(512);
    w.allocate(2);
    auto reference = c.build(w);
    Opened o(w);
    auto r = o.archive->stream(reference);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(BxcnArchive, StreamsMayNotShareAnyPage) {
  Writer w(512);
  const auto a = w.stream(data(1000));  // data on pages 1, 2; map on 3
  // A second stream whose data run covers page 2 of the first.
  const auto b = w.stream_with_map(100, {2});
  Opened o(w);
  ASSERT_TRUE(o.archive->stream(a.bytes()));
  auto r = o.archive->stream(b.bytes());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "overlapping BXCN streams or page maps");
}

TEST(BxcnArchive, LaterDataPageOnTheMapPage) {
  // Two data pages where the second is the map page itself.
  Writer v(512);
  const auto d = v.allocate();
  const auto ref = v.stream_with_map(512 + 10, {d, d + 1});  // d + 1 is the map page
  Opened o(v);
  auto got = o.archive->stream(ref.bytes());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "BXCN stream overlaps its page map");
}

TEST(BxcnArchive, IndexBudget) {
  Writer w(65'536);
  w.allocate(129);
  Opened o(w);
  // The range covers 128 pages of 65'536 bytes, which uses up the budget of 8'388'608 exactly, so
  // one more byte fails. The reversed range is still reported as an overflow, so its bounds are
  // checked before the spent budget.
  ASSERT_TRUE(o.archive->read_index(65'536, 65'536 + 8'388'608));
  auto r = o.archive->read_index(0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::ResourceLimit);
  EXPECT_EQ(r.error().message, "aggregate BXCN index byte limit exceeded");
  auto back = o.archive->read_index(5, 4);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message, "BXCN range overflow");
}

TEST(BxcnArchive, FieldsAndIntegers) {
  const std::uint8_t raw[] = {1, 2, 3, 4, 5};
  // Integers are four bytes, low byte first: offset 1 reads 2, 3, 4, 5. From offset 2 only three
  // bytes remain.
  EXPECT_EQ(*bxcn::storage::integer(raw, 1), 0x05040302u);
  EXPECT_EQ(bxcn::storage::integer(raw, 2).error().message, "truncated BXCN integer");
  EXPECT_EQ(bxcn::storage::field(raw, 1, 3)->size(), 2u);
  EXPECT_EQ(bxcn::storage::field(raw, 3, 6).error().message, "truncated BXCN field");
  EXPECT_EQ(bxcn::storage::field(raw, 3, 2).error().message, "truncated BXCN field");
}

TEST(BxcnMember, PayloadRangesAndReads) {
  Writer w(512);
  const auto payload = data(700);
  const auto ref = w.stream(payload);
  kit::MemSource src(w.build());
  Member streamed;
  streamed.path = {"item", "TL0"};
  streamed.storage = Storage::BxcnStream;
  streamed.stream_reference = ref.bytes();
  streamed.page_size = 512;
  auto bytes = source::member(src, streamed, 1000);
  ASSERT_TRUE(bytes) << to_string(bytes.error());
  EXPECT_EQ(*bytes, payload);
  // Each resolution uses a fresh archive, so reading twice is fine.
  EXPECT_TRUE(source::member(src, streamed, 1000));
  // The budget is one byte short of the 700-byte payload.
  auto limited = source::member(src, streamed, 699);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "source range exceeds byte input budget");
  EXPECT_EQ(limited.error().path, streamed.path);
  Member direct;
  direct.path = {"x.xml"};
  direct.offset = 10;
  // 10 + UINT64_MAX would wrap to 9, an end before the start, so the sum must be checked before it
  // is used.
  direct.length = UINT64_MAX;
  auto overflow = bxcn::payload_range(src, direct);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message, "member range overflow");
  direct.length = 1'000'000;
  auto big = source::member(src, direct, 1'000'000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "source range outside input");
  EXPECT_EQ(big.error().path, direct.path);
}
