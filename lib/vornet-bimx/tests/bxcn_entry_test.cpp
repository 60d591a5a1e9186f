/*
 * Exercises the reading of BXCN item metadata, stream directories and sheet profiles against
 * archives built in memory. Helpers write streams with a test writer, open the built bytes as an
 * archive and run the reader, so a test states just what differs from a valid item. Failures are
 * compared by message and often by kind, which ties a case to the check it is meant to reach. Many
 * expectations also fix the order of members and issues.
 */
#include <gtest/gtest.h>

#include "kit/bxcn_writer.hpp"
#include "kit/mem_source.hpp"
#include "kit/qlz_encoder.hpp"
#include "vornet-bimx/bxcn/entry.hpp"

using namespace vornet::bimx;
using kit::bxcn::DirectoryRecord;
using kit::bxcn::Writer;
namespace meta = bxcn::metadata;

namespace {

// The valid baseline that other cases change. References count from 1, so ref16 names "Ground
// Floor" and ref20 names "A-101".
kit::bxcn::Metadata titled() {
  kit::bxcn::Metadata m;
  m.strings = {"Ground Floor", "A-101"};
  m.ref16 = 1;
  m.ref20 = 2;
  return m;
}

// Reads metadata stream bytes placed in a fresh archive.
Result<meta::Metadata> read_stream(const std::vector<std::uint8_t>& stream_bytes) {
  // The page size must match the one given to the archive below, or the stream reference would
  // point to the wrong place.
  Writer w(512);
  const auto ref = w.stream(stream_bytes);
  kit::MemSource src(w.build());
  auto archive = bxcn::Archive::open(src, 512);
  auto range = archive->stream(ref.bytes());
  if (!range) return std::unexpected(range.error());
  return meta::read(*archive, range->start, range->end);
}

Result<meta::Metadata> read_meta(const kit::bxcn::Metadata& m) { return read_stream(kit::bxcn::metadata_stream(m)); }

// Collects what one directory item needs. Write the streams and set the record before calling
// read, which builds the archive from the writer's state at that moment.
struct Item {
  Writer writer{512};
  std::vector<std::uint8_t> record;
  std::vector<Member> members;
  std::optional<kit::MemSource> source;

  Result<catalog::Entry> read() {
    // The source is a field so that it outlives this call and a test can read members back from it
    // afterwards.
    source.emplace(writer.build());
    auto archive = bxcn::Archive::open(*source, writer.page_size());
    return bxcn::entry(*archive, record, members);
  }
};

DirectoryRecord dir(const std::string& tag, kit::bxcn::StreamRef ref, std::uint8_t version = 1) {
  return DirectoryRecord{tag, version, ref};
}

// The text form of an identity, which the reader uses in member paths and as a fallback title.
std::string text_of(const kit::bxcn::Identity& id) { return vornet::model::ModelId{id}.to_string(); }

}  // namespace

TEST(BxcnMetadata, TitleResolutionsAndCanvas) {
  auto m = read_meta(titled());
  ASSERT_TRUE(m) << to_string(m.error());
  // The string behind ref20 comes first, then the one behind ref16, joined by a space.
  EXPECT_EQ(m->title, "A-101 Ground Floor");
  EXPECT_FALSE(m->resolutions);
  EXPECT_FALSE(m->canvas);
  auto only16 = titled();
  // Zero means no reference, so that part of the title drops out without leaving a stray space.
  only16.ref20 = 0;
  EXPECT_EQ(read_meta(only16)->title, "Ground Floor");
  auto sheet = titled();
  sheet.resolutions = std::vector<double>{150, 72};
  sheet.canvas = std::pair{8.5, 11.0};
  // Four combinations of block header width and stored or compressed content must decode to the
  // same values.
  for (bool wide : {false, true})
    for (bool stored : {false, true}) {
      sheet.wide_block = wide;
      sheet.stored_block = stored;
      auto r = read_meta(sheet);
      ASSERT_TRUE(r) << to_string(r.error());
      EXPECT_EQ(*r->resolutions, (std::vector<double>{150, 72}));
      EXPECT_EQ(r->canvas->first, 8.5);
    }
}

// Each case breaks one thing in a valid stream or supplies raw bytes that stop early, then expects
// the exact kind and message.
TEST(BxcnMetadata, RefusalsCarryTheirIssues) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    IssueKind kind;
    std::string message;
  };
  // Changes the metadata before it is encoded, so the stream stays well formed around the altered
  // value.
  auto with = [](auto change) {
    auto m = titled();
    change(m);
    return kit::bxcn::metadata_stream(m);
  };
  // Changes the encoded records instead, for faults in record count or size that the metadata
  // fields cannot express.
  auto profile = [](auto change) {
    auto m = titled();
    auto r = kit::bxcn::profile_records(m);
    change(r);
    m.records = r;
    return kit::bxcn::metadata_stream(m);
  };
  std::vector<Case> cases = {
      {"dup dpi", with([](auto& m) { m.resolutions = std::vector<double>{300, 300}; m.canvas = std::pair{1.0, 1.0}; }),
       IssueKind::Malformed, "invalid or duplicate BXCN DPI"},
      {"dpi range", with([](auto& m) { m.resolutions = std::vector<double>{9601}; m.canvas = std::pair{1.0, 1.0}; }),
       IssueKind::Malformed, "invalid or duplicate BXCN DPI"},
      {"17 dpi", with([](auto& m) {
         m.resolutions = std::vector<double>();
         // The values 10 to 170 are distinct and within range, so the count of 17 is the sole
         // reason for refusal.
         for (int i = 1; i <= 17; ++i) m.resolutions->push_back(i * 10);
         m.canvas = std::pair{1.0, 1.0};
       }),
       IssueKind::Unsupported, "unsupported BXCN sheet resolution array"},
      {"bad canvas", with([](auto& m) { m.resolutions = std::vector<double>{100}; m.canvas = std::pair{0.0, 1.0}; }),
       IssueKind::Malformed, "invalid BXCN canvas dimensions"},
      {"wrapper", with([](auto& m) { m.wrapper = 2; }), IssueKind::Unsupported, "unsupported BXCN metadata compression"},
      {"few records", profile([](auto& r) { r.resize(8); }), IssueKind::Malformed, "missing BXCN publishing record"},
      {"profile", profile([](auto& r) { r[1].resize(35); }), IssueKind::Unsupported,
       "unsupported BXCN item record profile"},
      {"string ref", with([](auto& m) { m.ref16 = 3; }), IssueKind::Malformed, "invalid BXCN string reference"},
      {"utf-8", with([](auto& m) { m.strings[0] = "\xFF"; }), IssueKind::Malformed, "invalid BXCN metadata UTF-8"},
      {"pool missing", {1, 0, 0, 0}, IssueKind::Malformed, "missing BXCN metadata pool"},
      {"too short", {1, 0}, IssueKind::Malformed, "truncated BXCN integer"},
      {"wide size cut", {1, 0, 0, 0, 0x4F, 1, 2}, IssueKind::Malformed, "truncated BXCN integer"},
      {"pool size cut", {1, 0, 0, 0, 0x4D}, IssueKind::Malformed, "truncated BXCN pool"},
      {"pool beyond", {1, 0, 0, 0, 0x4D, 200, 1}, IssueKind::Malformed, "truncated BXCN metadata pool"},
      {"qlz flags", {1, 0, 0, 0, 0x48, 6, 3, 0, 0, 0}, IssueKind::Malformed,
       "BXCN metadata: unsupported QuickLZ flags: need level 3, no streaming"},
      {"record size cut", [] {
         // One extra byte after a valid stream is not enough for a record size.
         auto s = kit::bxcn::metadata_stream(titled());
         s.push_back(7);
         return s;
       }(),
       IssueKind::Malformed, "truncated BXCN record size"},
      {"record cut", [] {
         // The two size bytes announce 7 bytes of record, but a single byte follows.
         auto s = kit::bxcn::metadata_stream(titled());
         s.push_back(7);
         s.push_back(0);
         s.push_back(1);
         return s;
       }(),
       IssueKind::Malformed, "truncated BXCN metadata record"},
      {"string cut", [] {
         // The pool entry claims a length of 50 and holds one character. The block itself decodes
         // properly, so the failure comes from reading the string.
         std::vector<std::uint8_t> pool = {0, 50, 0, 0, 0, 'a'};
         std::vector<std::uint8_t> s = {1, 0, 0, 0};
         auto block = kit::qlz::encode(pool);
         s.insert(s.end(), block.begin(), block.end());
         return s;
       }(),
       IssueKind::Malformed, "truncated BXCN metadata string"},
  };
  // A last record of 36 bytes where a canvas is due, and the same without resolutions.
  {
    auto m = titled();
    m.resolutions = std::vector<double>{100};
    auto r = kit::bxcn::profile_records(m);
    // Cuts the ninth record to 36 bytes while resolutions are set, which is when a canvas is
    // expected.
    r[8].resize(36);
    m.records = r;
    cases.push_back({"canvas record", kit::bxcn::metadata_stream(m), IssueKind::Unsupported,
                     "unsupported BXCN canvas record"});
    // The overridden records stay in place, so the same short record is now accepted because no
    // canvas is due.
    m.resolutions.reset();
    auto ok = read_stream(kit::bxcn::metadata_stream(m));
    ASSERT_TRUE(ok) << to_string(ok.error());
    EXPECT_FALSE(ok->canvas);
  }
  for (const auto& c : cases) {
    auto r = read_stream(c.stream);
    // Stops the test here, as the error must not be read from a successful result.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(BxcnMetadata, CountLimits) {
  std::vector<std::uint8_t> pool;
  // Five zero bytes make one empty string, so the pool holds 8,193 entries, one above the limit.
  for (int i = 0; i < 8'193; ++i) pool.insert(pool.end(), {0, 0, 0, 0, 0});
  EXPECT_EQ(meta::strings(pool).error().message, "BXCN metadata string count exceeded");
  // Cutting the pool at an entry boundary leaves exactly the largest accepted count.
  pool.resize(8'192 * 5);
  EXPECT_EQ(meta::strings(pool)->table.size(), 8'192u);
  std::vector<std::uint8_t> area;
  // Two zero bytes make one record of size zero, giving 4,097 records and then, after the resize,
  // the accepted 4,096.
  for (int i = 0; i < 4'097; ++i) area.insert(area.end(), {0, 0});
  EXPECT_EQ(meta::records(area).error().message, "BXCN metadata record count exceeded");
  area.resize(4'096 * 2);
  EXPECT_EQ(meta::records(area)->size(), 4'096u);
}

TEST(BxcnMetadata, DecodedBudgetCoversTheWholePass) {
  kit::bxcn::Metadata m = titled();
  // Makes one pass decode a little over a million bytes, so a few passes are enough to reach the
  // limit.
  m.strings.push_back(std::string(1'000'000, 'x'));
  Writer w(4096);
  const auto ref = w.stream(kit::bxcn::metadata_stream(m));
  kit::MemSource src(w.build());
  auto archive = bxcn::Archive::open(src, 4096);
  auto range = archive->stream(ref.bytes());
  ASSERT_TRUE(range);
  // Decoded bytes add up across reads of the same archive. Sixteen passes fit and the seventeenth
  // fails, though it reads the same stream; a new archive per pass would hide this.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(meta::read(*archive, range->start, range->end)) << i;
  auto r = meta::read(*archive, range->start, range->end);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::ResourceLimit);
  EXPECT_EQ(r.error().message, "aggregate BXCN decoded metadata limit exceeded");
}

// The full path for a sheet, from the directory record through its three streams to the catalog
// entry and back to the preview's bytes.
TEST(BxcnEntry, SheetItem) {
  Item item;
  auto& w = item.writer;
  const auto id = kit::bxcn::identity(3);
  auto mtd = w.stream(kit::bxcn::metadata_stream(titled()));
  auto prv = w.stream(std::vector<std::uint8_t>(100, 1));
  auto tl = w.stream(std::vector<std::uint8_t>(600, 2));
  item.record = w.item(id, {dir("MTD", mtd), dir("PRV", prv), dir("TL0", tl)});
  auto e = item.read();
  ASSERT_TRUE(e) << to_string(e.error());
  const std::string text = text_of(id);
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text[8], '-');
  // The directory itself comes first, followed by one member per stream in directory order.
  ASSERT_EQ(item.members.size(), 4u);
  EXPECT_EQ(item.members[0].path, Path{text});
  EXPECT_EQ(item.members[1].path, (Path{text, "MTD"}));
  EXPECT_EQ(item.members[1].storage, Storage::Direct);
  EXPECT_EQ(item.members[2].kind, MemberKind::Png);
  EXPECT_EQ(item.members[2].storage, Storage::BxcnStream);
  // The preview member points at its stream reference inside the directory, not at the image data.
  // Its record is the second, so it starts 36 bytes in, and the reference follows 4 bytes later.
  EXPECT_EQ(item.members[2].offset, item.members[0].offset + 36 + 4);
  EXPECT_EQ(item.members[2].length, 12u);
  const auto* sheet = std::get_if<catalog::Sheet>(&e->kind);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->package.single(), 0u);
  // The sheet refers to members by index: 0 is the directory and 2 is PRV.
  EXPECT_EQ(sheet->preview.single(), 2u);
  EXPECT_TRUE(sheet->tileset);
  EXPECT_EQ(*e->title, "A-101 Ground Floor");
  EXPECT_EQ(*e->id, text);
  EXPECT_EQ(e->model_id, vornet::model::ModelId{id});
  EXPECT_TRUE(e->issues.empty());
  // The preview member reads back through its stream reference.
  auto bytes = source::member(*item.source, item.members[2], 1000);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::vector<std::uint8_t>(100, 1));
}

TEST(BxcnEntry, KindsAndStreamIssues) {
  // Opening an item succeeds with these references in tags other than MTD, because their streams
  // are not followed at that point.
  const kit::bxcn::StreamRef bogus{999, 10};  // never resolved unless tagged MTD
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    // The number is the index of the alternative in the entry's variant, so reordering those
    // alternatives requires changing these values.
    int kind;  // 1 sheet, 2 model, 3 unsupported
  } cases[] = {
      {"TLA sheet", {"TLA"}, 1},
      {"lowercase tl", {"tl0"}, 3},
      {"model wins", {"TL0", "3DM"}, 2},
      {"nothing", {"XYZ"}, 3},
  };
  for (const auto& c : cases) {
    Item item;
    std::vector<DirectoryRecord> records;
    // Valid metadata keeps a metadata issue from being mixed up with the choice of kind.
    records.push_back(dir("MTD", item.writer.stream(kit::bxcn::metadata_stream(titled()))));
    for (const auto& t : c.tags) records.push_back(dir(t, bogus));
    item.record = item.writer.item(kit::bxcn::identity(1), records);
    auto e = item.read();
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(static_cast<int>(e->kind.index()), c.kind) << c.name;
    if (c.kind == 2) {
      // With both TL0 and 3DM present the item is a model, and the 3DM stream becomes its selected
      // payload.
      const auto& model = std::get<catalog::Model>(e->kind);
      EXPECT_EQ(model.selected, catalog::PayloadKind::Sda);
      EXPECT_EQ(item.members[*model.sda.single()].kind, MemberKind::Sda);
      // No PRV record was written, so there is no preview to point to.
      EXPECT_FALSE(model.preview.single());
    }
  }
}

TEST(BxcnEntry, PreviewOnlyItemIsUnsupportedWithMissingMetadata) {
  Item item;
  const auto id = kit::bxcn::identity(9);
  item.record = item.writer.item(id, {dir("PRV", item.writer.stream(std::vector<std::uint8_t>(10, 1)))});
  auto e = item.read();
  ASSERT_TRUE(e);
  // The directory and PRV are still listed although the item has no usable kind.
  EXPECT_EQ(item.members.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<catalog::Unsupported>(e->kind));
  // Missing metadata does not fail the item; it is recorded as an issue with the path where MTD
  // would have been.
  ASSERT_EQ(e->issues.size(), 1u);
  EXPECT_EQ(e->issues[0].kind, IssueKind::Missing);
  EXPECT_EQ(e->issues[0].message, "missing BXCN item metadata");
  EXPECT_EQ(e->issues[0].concern, IssueConcern::Layout);
  EXPECT_EQ(e->issues[0].path, (Path{text_of(id), "MTD"}));
  // Without metadata there is no title to read, so the identity's text takes its place.
  EXPECT_EQ(*e->title, text_of(id));
}

// Faults in single streams are gathered as issues while the item still opens as a sheet through
// TL1.
TEST(BxcnEntry, BadVersionsAndUnresolvableMetadataBecomeIssues) {
  Item item;
  const auto id = kit::bxcn::identity(4);
  auto prv = item.writer.stream(std::vector<std::uint8_t>(10, 1));
  // PRV has an unsupported version, and the MTD reference cannot be resolved. TL1 reuses the
  // preview's stream, as its content plays no part here.
  item.record = item.writer.item(id, {dir("PRV", prv, 2), dir("MTD", kit::bxcn::StreamRef{5, 0}), dir("TL1", prv)});
  auto e = item.read();
  ASSERT_TRUE(e) << to_string(e.error());
  // Issues follow directory order, and the missing-metadata issue comes last. The bad MTD
  // reference therefore shows up twice, once for itself and once as absent metadata.
  ASSERT_EQ(e->issues.size(), 3u);
  EXPECT_EQ(e->issues[0].message, "unsupported BXCN stream version");
  EXPECT_EQ(e->issues[0].concern, IssueConcern::Preview);
  EXPECT_EQ(e->issues[1].message, "BXCN stream page-map limit exceeded");
  EXPECT_EQ(e->issues[1].concern, IssueConcern::Layout);
  EXPECT_EQ(e->issues[2].message, "missing BXCN item metadata");
  const auto& sheet = std::get<catalog::Sheet>(e->kind);
  EXPECT_FALSE(sheet.preview.single());
  // A refused stream adds no member, so later indexes move up.
  EXPECT_EQ(item.members.size(), 2u);  // directory and TL1
}

TEST(BxcnEntry, DirectorySizeLimits) {
  const kit::bxcn::StreamRef bogus{999, 10};
  // Tests both sides of the limit: 256 records are accepted and 257 are refused.
  for (int count : {256, 257}) {
    Item item;
    std::vector<DirectoryRecord> records;
    for (int i = 0; i < count; ++i) {
      // Builds distinct tags so that the duplicate check cannot fire first. Index 0 gives XAa and
      // index 255 gives XJv.
      const char tag[4] = {'X', static_cast<char>('A' + i / 26 % 26), static_cast<char>('a' + i % 26), 0};
      records.push_back(dir(std::string(tag, 3), bogus));
    }
    item.record = item.writer.item(kit::bxcn::identity(2), records);
    auto e = item.read();
    if (count == 256) {
      ASSERT_TRUE(e) << to_string(e.error());
      // One member for the directory and one for each of the 256 streams.
      EXPECT_EQ(item.members.size(), 257u);
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().message, "unsupported BXCN stream directory");
    }
  }
}

// Faults in the directory itself fail the whole item, unlike faults in a single stream, which
// become issues.
TEST(BxcnEntry, ItemFailures) {
  const kit::bxcn::StreamRef bogus{999, 10};
  struct Case {
    const char* name;
    std::vector<DirectoryRecord> records;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {"bad tag", {dir("T-1", bogus)}, IssueKind::Unsupported, "unsupported BXCN stream tag"},
      {"duplicate tag", {dir("TL0", bogus), dir("TL0", bogus)}, IssueKind::Ambiguous, "duplicate BXCN stream tag"},
  };
  for (const auto& c : cases) {
    Item item;
    item.record = item.writer.item(kit::bxcn::identity(5), c.records);
    auto e = item.read();
    ASSERT_FALSE(e) << c.name;
    EXPECT_EQ(e.error().kind, c.kind);
    EXPECT_EQ(e.error().message, c.message);
  }
  // An empty directory stream cannot be resolved; the item becomes unavailable.
  Item empty;
  empty.record = empty.writer.item(kit::bxcn::identity(6), {});
  auto e = empty.read();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "BXCN stream page-map limit exceeded");
  // The record still holds the identity, so a placeholder entry can be made that carries the
  // original error under the item's path.
  auto gone = bxcn::unavailable(empty.record, e.error());
  ASSERT_TRUE(gone);
  EXPECT_TRUE(std::holds_alternative<catalog::Unsupported>(gone->kind));
  EXPECT_EQ(gone->issues.at(0).path, Path{text_of(kit::bxcn::identity(6))});
  EXPECT_EQ(*gone->title, text_of(kit::bxcn::identity(6)));
  // Fifteen bytes are too few for the identity, so not even a placeholder can be made.
  EXPECT_EQ(bxcn::unavailable(std::vector<std::uint8_t>(15), e.error()).error().message, "truncated BXCN field");
  std::vector<Member> members;
  kit::MemSource src(empty.writer.build());
  auto archive = bxcn::Archive::open(src, 512);
  // Twenty bytes are still too few for the fields needed to open an item.
  EXPECT_EQ(bxcn::entry(*archive, std::vector<std::uint8_t>(20), members).error().message, "truncated BXCN field");
}

// A failed read says nothing about the archive's content, so it must surface as an error and not
// be recorded as a metadata issue.
TEST(BxcnEntry, SourceFailuresFailTheItem) {
  Item item;
  auto mtd = item.writer.stream(kit::bxcn::metadata_stream(titled()));
  item.record = item.writer.item(kit::bxcn::identity(7), {dir("MTD", mtd)});
  auto bytes = item.writer.build();
  kit::MemSource src(bytes);
  // Turns the page number into a byte position with the writer's 512-byte pages, then goes 14
  // bytes into that page.
  src.fail_read_at(static_cast<std::uint64_t>(mtd.map_page) * 512 + 14);  // inside the metadata page map
  auto archive = bxcn::Archive::open(src, 512);
  std::vector<Member> members;
  auto e = bxcn::entry(*archive, item.record, members);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, IssueKind::Io);
}

TEST(BxcnSheetProfile, Levels) {
  auto m = titled();
  m.resolutions = std::vector<double>{150, 72};
  m.canvas = std::pair{8.5, 11.0};
  Writer w(512);
  const auto ref = w.stream(kit::bxcn::metadata_stream(m));
  kit::MemSource src(w.build());
  auto archive = bxcn::Archive::open(src, 512);
  // The profile works on a member's byte range, so one is made by hand from the resolved stream.
  auto range = archive->stream(ref.bytes());
  Member member;
  member.offset = range->start;
  member.length = range->end - range->start;
  auto p = bxcn::sheet_profile(src, member);
  ASSERT_TRUE(p) << to_string(p.error());
  EXPECT_EQ(p->width, 8.5);
  // Pixels are canvas size times resolution: 8.5 by 11 at 150 gives 1275 by 1650, and at 72 gives
  // 612 by 792. Level ids follow the stored order.
  EXPECT_EQ(p->levels, (std::vector<vornet::document::Level>{{0, 150, {1275, 1650}}, {1, 72, {612, 792}}}));

  // The edge cases lie on both sides of the allowed range: 1e7 times 9600 is far too large, and
  // 0.5 times 1 is less than one pixel.
  struct Case {
    std::optional<std::vector<double>> dpi;
    std::pair<double, double> canvas;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {std::nullopt, {1, 1}, IssueKind::Unsupported, "missing BXCN sheet resolutions"},
      {std::vector<double>{9600}, {1e7, 1}, IssueKind::ResourceLimit,
       "sheet edge exceeds coordinate range or is below one pixel"},
      {std::vector<double>{1}, {0.5, 1}, IssueKind::ResourceLimit,
       "sheet edge exceeds coordinate range or is below one pixel"},
  };
  for (const auto& c : cases) {
    auto bad = titled();
    bad.resolutions = c.dpi;
    // The canvas is set together with resolutions, so the first case tests their absence without
    // another change.
    if (c.dpi) bad.canvas = c.canvas;
    Writer v(512);
    const auto r = v.stream(kit::bxcn::metadata_stream(bad));
    kit::MemSource s(v.build());
    auto a = bxcn::Archive::open(s, 512);
    auto rr = a->stream(r.bytes());
    Member mm;
    mm.offset = rr->start;
    mm.length = rr->end - rr->start;
    auto got = bxcn::sheet_profile(s, mm);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().message, c.message);
  }
}
