/*
 * Builds small containers byte by byte in memory and checks what the format detector and the
 * container walker make of them. Bytes usually go from a PkWriter through build() into a
 * kit::MemSource, which the walker reads. The walker returns a flat, depth-first list of members,
 * each with path, kind, absolute offset, length and its own issues. A broken outermost container
 * or a failing source turns the whole result into an error, while a broken nested container leaves
 * an issue on its member and the walk goes on. Several tests also hold the walker to budgets,
 * using the counts of reads, bytes and validations kept by the source.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/bxpk_writer.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/container.hpp"
#include "vornet-bimx/format.hpp"

using namespace vornet::bimx;
using kit::bxpk::text;
using PkWriter = kit::bxpk::Writer;

namespace {

// The source lives only for this call, so tests that look at read counts or inject failures make
// their own MemSource instead.
Result<std::vector<Member>> inspect(const std::vector<std::uint8_t>& bytes) {
  kit::MemSource src(bytes);
  return container::inspect_source(src);
}

Result<format::ContainerFormat> detect(const std::vector<std::uint8_t>& bytes) {
  kit::MemSource src(bytes);
  return format::detect(src);
}

// Gives exactly size bytes: head, zero padding, then tail. For example, the five-byte BXCN marker
// with size 40 and tail ZRES becomes 5 marker bytes, 31 zeros and 4 tail bytes. size must not be
// smaller than the tail, because the unsigned subtraction would wrap, and a head longer than the
// remaining room is cut.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> head, std::size_t size, std::string_view tail = {}) {
  head.resize(size - tail.size(), 0);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

TEST(Detect, Formats) {
  using F = format::ContainerFormat;
  PkWriter w;
  w.add("a.xml", text("<?xml version=\"1.0\"?><a/>"));
  auto ok = detect(w.build());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, F::Bxpk);
  EXPECT_EQ(*detect(with(text("BXCN\x01"), 10)), F::Bxcn);
  // The same head as the line above, but the ZRES ending decides, so the tail takes precedence
  // over a BXCN start.
  EXPECT_EQ(*detect(with(text("BXCN\x01"), 40, "ZRES")), F::Zres);
  // Four bytes are enough here: the marker is head and tail at once, and no header is asked for.
  EXPECT_EQ(*detect(text("ZRES")), F::Zres);
  struct Case {
    std::vector<std::uint8_t> bytes;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {text("abc"), IssueKind::Malformed, "truncated BIMx container marker"},
      {with(text("BXCN\x02"), 10), IssueKind::Unsupported, "unsupported BXCN version"},
      {with({}, 12, "KPXB"), IssueKind::Malformed, "truncated BIMx container header/trailer"},
      {[] { PkWriter v; v.trailer.version = 2; return v.build(); }(), IssueKind::Unsupported,
       "unsupported BXPK trailer version"},
      {with({}, 64, "PK\x03\x04"), IssueKind::Unsupported, "unsupported BIMx container signature"},
  };
  for (const auto& c : cases) {
    auto r = detect(c.bytes);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  // These bytes were detected as Bxpk above, so only the source's change can cause the failure.
  kit::MemSource changed(w.build());
  changed.change_after_validations(0);
  auto r = format::detect(changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::SourceChanged);
}

TEST(Detect, ItemXmlVersions) {
  // A missing version is accepted as a case of its own, unlike an unknown one such as 3.0, which
  // is an error.
  EXPECT_EQ(*format::parse_item_xml(std::nullopt), format::ItemXml::Unversioned);
  EXPECT_EQ(*format::parse_item_xml("1.1"), format::ItemXml::V1_1);
  EXPECT_EQ(*format::parse_item_xml("2.0"), format::ItemXml::V2_0);
  auto bad = format::parse_item_xml("3.0");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unsupported PublisherItem XML version");
}

TEST(Bxpk, MembersKindsAndOffsets) {
  // The eight-byte PNG signature followed by two more bytes, which is enough for the kind to be
  // told although this is no complete image.
  static const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2};
  PkWriter w;
  // Puts seven bytes ahead of the first payload, so index.xml must be listed at offset 7 rather
  // than 0.
  w.lead(7);
  w.add("index.xml", text("<?xml version=\"1.0\"?><index/>"));
  w.add("p.png", std::vector<std::uint8_t>(std::begin(png), std::end(png)));
  w.add("m.sda", text("ADS.rest"));
  // Told by its last four bytes; the start matches no marker.
  w.add("m.bimx", text("xxxxZRES"));
  w.add("q", text("QLZ"));
  w.add("k", text("KPXB"));
  // Two rules in one pair: names differing only in case are not duplicates, and the kind comes
  // from the content, so both are Opaque in spite of the .xml ending.
  w.add("A.xml", text("upper"));
  w.add("a.xml", text("lower"));
  w.add("empty", {});
  auto m = inspect(w.build());
  ASSERT_TRUE(m) << to_string(m.error());
  ASSERT_EQ(m->size(), 9u);
  const MemberKind want[] = {MemberKind::Xml, MemberKind::Png, MemberKind::Sda, MemberKind::Zres, MemberKind::Qlz,
                             MemberKind::Bxpk, MemberKind::Opaque, MemberKind::Opaque, MemberKind::Opaque};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ((*m)[i].kind, want[i]) << i;
  EXPECT_EQ((*m)[0].offset, 7u);
  EXPECT_EQ((*m)[0].path, Path{"index.xml"});
  EXPECT_STREQ(kind_text((*m)[2].kind), "SDA (opaque)");
  // "KPXB" is a container too small to hold a trailer; the issue stays on that member.
  ASSERT_EQ((*m)[5].issues.size(), 1u);
  EXPECT_EQ((*m)[5].issues[0].message, "truncated BXPK trailer");
  EXPECT_EQ((*m)[5].issues[0].path, Path{"k"});
  EXPECT_TRUE((*m)[0].issues.empty());
}

TEST(Bxpk, EmptyAndZeroLengthMembers) {
  // A container without members is valid and gives an empty list, not an error.
  auto none = inspect(PkWriter().build());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  PkWriter w;
  // Sets the offset by hand, so that a member without bytes can be placed inside or right behind
  // another member's payload.
  auto zero = [](std::string name, std::uint64_t offset) {
    kit::bxpk::Member m;
    m.name = std::move(name);
    m.offset = offset;
    return m;
  };
  w.add("a", text("0123456789"));
  // Members without bytes overlap nothing: z1 and z2 share offset 3 inside the ten bytes of a, and
  // z3 sits at 10, just past its last byte. All three are accepted.
  w.add(zero("z1", 3)).add(zero("z2", 3)).add(zero("z3", 10));
  auto r = inspect(w.build());
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->size(), 4u);
}

TEST(Bxpk, CorruptFieldsGiveTheirIssues) {
  // Every case starts from this valid pair, with a at bytes 0 to 3 and b at 4 to 7, so the one
  // change made to it explains the error.
  auto base = [] {
    PkWriter w;
    w.add("a", text("aaaa"));
    w.add("b", text("bbbb"));
    return w;
  };
  struct Case {
    const char* name;
    PkWriter writer;
    IssueKind kind;
    std::string message;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, IssueKind kind, std::string message) {
    PkWriter w = base();
    change(w);
    cases.push_back(Case{name, w, kind, std::move(message)});
  };
  // One byte over 8 MiB. The limit is checked before the range, since this index would not fit in
  // the input either.
  add("index too large", [](PkWriter& w) { w.trailer.index_size = 8'388'609; }, IssueKind::ResourceLimit,
      "BXPK index resource limit exceeded");
  // Well under the size limit but larger than the whole input, so the range check has to catch it.
  add("index outside", [](PkWriter& w) { w.trailer.index_size = 5000; }, IssueKind::Malformed, "index outside input");
  add("tag", [](PkWriter& w) { w.trailer.tag = std::array<char, 4>{'K', 'P', 'X', 'A'}; }, IssueKind::Unsupported,
      "unsupported container: need BXPK trailer tag 1 / KPXB");
  add("version", [](PkWriter& w) { w.trailer.version = 0; }, IssueKind::Unsupported,
      "unsupported container: need BXPK trailer tag 1 / KPXB");
  add("count above limit", [](PkWriter& w) { w.trailer.member_count = 100'001; }, IssueKind::ResourceLimit,
      "BXPK member/index resource limit exceeded");
  // Far below the member limit, but the index was built for two short records and has no room for
  // a third.
  add("count cannot fit", [](PkWriter& w) { w.trailer.member_count = 3; }, IssueKind::Malformed,
      "member count cannot fit in index");
  add("empty name", [](PkWriter& w) { w.members()[0].name_len = 0; }, IssueKind::Malformed,
      "empty or oversized member name");
  // One byte over the longest accepted name; MemberPathTextBudget uses names of exactly 1,024
  // bytes without complaint.
  add("oversized name", [](PkWriter& w) { w.members()[0].name = std::string(1025, 'n'); }, IssueKind::Malformed,
      "empty or oversized member name");
  // 0xC3 opens a two-byte UTF-8 sequence, and the parenthesis after it is not a continuation byte.
  add("not utf-8", [](PkWriter& w) { w.members()[0].name = "\xC3("; }, IssueKind::Malformed, "member name is not UTF-8");
  add("duplicate", [](PkWriter& w) { w.members()[1].name = "a"; }, IssueKind::Malformed, "duplicate member name");
  // The expected text is that of the cursor's short read, as in CursorReaders, so the reader's
  // message must reach the caller unchanged.
  add("cut record", [](PkWriter& w) {
        w.members().resize(1);
        w.members()[0].name = "abcdefghij";
        w.members()[0].cut_record = true;
        w.trailer.index_extra.assign(56, 0);
      },
      IssueKind::Malformed, "truncated binary field");
  add("outside payload", [](PkWriter& w) { w.members()[1].length = 1'000; }, IssueKind::Malformed,
      "member \"b\" extends outside payload");
  // Adding the length of 4 to this offset wraps round to 2, which lies inside the payload. The
  // range check must therefore not rely on a plain sum of offset and length.
  add("offset overflow", [](PkWriter& w) { w.members()[1].offset = UINT64_MAX - 1; }, IssueKind::Malformed,
      "member \"b\" extends outside payload");
  add("unconsumed", [](PkWriter& w) { w.trailer.index_extra = {1, 2, 3}; }, IssueKind::Malformed,
      "unconsumed BXPK index bytes");
  // b now covers bytes 3 to 6 and shares byte 3 with a.
  add("overlap", [](PkWriter& w) { w.members()[1].offset = 3; }, IssueKind::Malformed, "overlapping BXPK members");
  // One byte each at offset 0 already counts as an overlap, in contrast to the zero-length members
  // that may share an offset.
  add("same offset", [](PkWriter& w) {
        w.members()[0].length = 1;
        w.members()[1].length = 1;
        w.members()[1].offset = 0;
      },
      IssueKind::Malformed, "overlapping BXPK members");
  for (const auto& c : cases) {
    auto r = inspect(c.writer.build());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    // An error in the outermost container belongs to no member, so its path is empty. Errors in
    // nested containers carry the member's path instead.
    EXPECT_TRUE(r.error().path.empty()) << c.name;
  }
  auto tiny = inspect(text("0123456789"));
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().message, "truncated BXPK trailer");
}

TEST(Bxpk, NestedContainers) {
  PkWriter inner;
  inner.add("tile.png", text("pixels"));
  inner.add("tileset.xml", text("<?xml version=\"1.0\"?><t/>"));
  // Copied once inner is complete, so both packages hold the same members and differ only in the
  // count claimed by the trailer.
  PkWriter broken = inner;
  broken.trailer.member_count = 9;
  PkWriter outer;
  outer.add("index.xml", text("<?xml version=\"1.0\"?><i/>"));
  outer.add_nested("sheet.bxp", inner);
  outer.add_nested("bad.bxp", broken);
  outer.add("after", text("z"));
  auto m = inspect(outer.build());
  ASSERT_TRUE(m) << to_string(m.error());
  // index.xml, sheet.bxp with its two members, bad.bxp with none, and after. A container comes
  // right before its own members, and the broken one does not stop the walk.
  ASSERT_EQ(m->size(), 6u);
  EXPECT_EQ((*m)[1].path, (Path{"sheet.bxp"}));
  EXPECT_EQ((*m)[2].path, (Path{"sheet.bxp", "tile.png"}));
  EXPECT_EQ((*m)[3].path, (Path{"sheet.bxp", "tileset.xml"}));
  EXPECT_EQ((*m)[3].kind, MemberKind::Xml);
  // absolute offsets
  kit::MemSource src(outer.build());
  // Reads from the outermost source. tile.png is at 0 within its package, where the outer source
  // holds the start of index.xml, so a relative offset would give the wrong bytes.
  auto bytes = source::read(src, (*m)[2].offset, (*m)[2].offset + (*m)[2].length, 100);
  EXPECT_EQ(*bytes, text("pixels"));
  EXPECT_EQ((*m)[4].path, (Path{"bad.bxp"}));
  ASSERT_EQ((*m)[4].issues.size(), 1u);
  EXPECT_EQ((*m)[4].issues[0].path, (Path{"bad.bxp"}));
  EXPECT_EQ((*m)[4].issues[0].message, "member count cannot fit in index");
  EXPECT_EQ((*m)[5].path, (Path{"after"}));
}

TEST(Bxpk, NestingDepthLimit) {
  PkWriter level;
  level.add("leaf", text("x"));
  // Wraps from the inside out: the first round names the leaf's container n8 and the last one adds
  // n1, leaving an unnamed outermost container around all of them.
  for (int depth = 8; depth >= 1; --depth) {
    PkWriter up;
    up.add_nested("n" + std::to_string(depth), level);
    level = up;
  }
  auto m = inspect(level.build());
  ASSERT_TRUE(m) << to_string(m.error());
  ASSERT_EQ(m->size(), 8u);  // n1 .. n8; the leaf of n8 is not read
  const Member& last = m->back();
  // The outermost container adds no path part. It and n1 to n7 are opened, which makes eight
  // levels; n8 would be the ninth, so it is listed but refused.
  EXPECT_EQ(last.path.size(), 8u);
  ASSERT_EQ(last.issues.size(), 1u);
  EXPECT_EQ(last.issues[0].kind, IssueKind::ResourceLimit);
  EXPECT_EQ(last.issues[0].message, "BXPK nesting resource limit exceeded");
  EXPECT_EQ(last.issues[0].path, last.path);
}

TEST(Bxpk, AggregateIndexBudget) {
  // Two nested containers claim 8 MiB of index each: the first spends its share
  // and fails on its range; the second no longer fits in what is left.
  PkWriter claim;
  claim.add("x", text("x"));
  // Exactly 8 MiB, the largest index size that passes the limit for a single container; one byte
  // more gives the other message tested in CorruptFieldsGiveTheirIssues.
  claim.trailer.index_size = 8'388'608;
  PkWriter outer;
  outer.add_nested("one", claim);
  outer.add_nested("two", claim);
  auto m = inspect(outer.build());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ((*m)[0].issues.at(0).message, "index outside input");
  EXPECT_EQ((*m)[1].issues.at(0).message, "aggregate BXPK index resource limit exceeded");
}

TEST(Bxpk, MemberPathTextBudget) {
  // Each member of an innermost container carries its three long ancestor
  // names, so its 3,000 members hold about 9 MiB of path text. Two such
  // chains side by side overrun the walk's 16 MiB: the second's innermost
  // container is refused on its own member, and everything else stays listed.
  const std::string top_name(1023, 't');
  PkWriter level;
  // The path text comes to 3,000 times 3,072 bytes of ancestor names plus 10,890 digits, or
  // 9,226,890 bytes. One chain fits in 16 MiB (16,777,216 bytes), two do not.
  for (int i = 0; i < 3'000; ++i) level.add(std::to_string(i), {});
  // Two rounds: the container named with a's holds the leaves and the one named with b's holds
  // that container, so a path reads top, b, a, leaf.
  for (char c = 'a'; c < 'c'; ++c) {
    PkWriter up;
    up.add_nested(std::string(1024, c), level);
    level = up;
  }
  PkWriter top;
  // The digit brings the name to 1,024 bytes, the longest accepted, and keeps the two siblings
  // from being duplicates.
  top.add_nested(top_name + "1", level);
  top.add_nested(top_name + "2", level);
  top.add("after", text("x"));
  auto m = inspect(top.build());
  ASSERT_TRUE(m) << to_string(m.error());
  // The first chain whole (three containers, 3,000 leaves), the second's three
  // containers without leaves, and the member after them.
  ASSERT_EQ(m->size(), 3'003u + 3u + 1u);
  // The first chain fills 0 to 3,002 and the second starts at 3,003 with its top container, so its
  // innermost container is at 3,005.
  const Member& refused = (*m)[3'005];
  EXPECT_EQ(refused.path, (Path{top_name + "2", std::string(1024, 'b'), std::string(1024, 'a')}));
  ASSERT_EQ(refused.issues.size(), 1u);
  EXPECT_EQ(refused.issues[0].kind, IssueKind::ResourceLimit);
  EXPECT_EQ(refused.issues[0].message, "total member resource limit exceeded");
  EXPECT_EQ(refused.issues[0].path, refused.path);
  // The last leaf of the first chain: what was listed before the budget ran out stays free of
  // issues.
  EXPECT_TRUE((*m)[3'002].issues.empty());
  EXPECT_EQ(m->back().path, (Path{"after"}));
  EXPECT_TRUE(m->back().issues.empty());
}

TEST(Bxpk, NeighbouringMembersShareReads) {
  // Hundreds of small members around two large ones: the ends that tell each
  // member's kind come from a few bounded reads, each between two checks of
  // the source, and every kind is told as before.
  static const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 9};
  PkWriter w;
  std::vector<MemberKind> want;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "m" + std::to_string(i);
    switch (i % 4) {
      case 0: w.add(name, text("<?xml version=\"1.0\"?><a/>")); want.push_back(MemberKind::Xml); break;
      case 1: w.add(name, std::vector<std::uint8_t>(std::begin(png), std::end(png))); want.push_back(MemberKind::Png); break;
      case 2: w.add(name, text("ADS.")); want.push_back(MemberKind::Sda); break;
      default: w.add(name, text("ab")); want.push_back(MemberKind::Opaque); break;
    }
    if (i == 200 || i == 400) {
      // Large enough that fetching it just to reach both ends would be wasteful. The closing ZRES
      // makes the kind depend on the last four bytes.
      std::vector<std::uint8_t> big(300'000, 'x');
      std::copy_n("ZRES", 4, big.end() - 4);
      w.add("big" + std::to_string(i), big);
      want.push_back(MemberKind::Zres);
    }
  }
  const auto bytes = w.build();
  kit::MemSource src(bytes);
  auto m = container::inspect_source(src);
  ASSERT_TRUE(m) << to_string(m.error());
  ASSERT_EQ(m->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*m)[i].kind, want[i]) << i;
  // trailer, index, then the ends: one read before the first large member, one
  // from its end to the second, one after (one read per member end would be 1,204)
  EXPECT_LE(src.reads, 2u + 4u);
  // The two large payloads make up nearly all of the input, so reading both in full would break
  // this bound.
  EXPECT_LT(src.bytes_read, bytes.size() / 2);
  // Two checks around each read and one more for the whole walk. The exact count catches a read
  // that skips its checks.
  EXPECT_EQ(src.validations, 2 * src.reads + 1);
}

TEST(Bxpk, NestedContainersInsideSharedReadsCostNoReadOfTheirOwn) {
  // Sheet packages of a few members each, side by side: the reads that tell the
  // outer members' kinds already hold every package whole, so the packages are
  // walked from those bytes; the members and kinds are those of separate reads,
  // and the XML payloads met on the way are kept when asked for.
  PkWriter outer;
  std::vector<std::pair<Path, std::string>> xml;
  for (int i = 0; i < 40; ++i) {
    const std::string tileset = "<?xml version=\"1.0\"?><Tileset n=\"" + std::to_string(i) + "\"/>";
    PkWriter inner;
    inner.add("tileset.xml", text(tileset));
    inner.add("tile.png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 7});
    const std::string name = "p" + std::to_string(i) + ".bxp";
    outer.add_nested(name, inner);
    // Records the expected path and text, with the package name first for nested members, for
    // comparison with the kept payloads below.
    xml.push_back({{name, "tileset.xml"}, tileset});
    const std::string layout = "<?xml version=\"1.0\"?><PublisherItem n=\"" + std::to_string(i) + "\"/>";
    outer.add("l" + std::to_string(i) + ".xml", text(layout));
    xml.push_back({{"l" + std::to_string(i) + ".xml"}, layout});
  }
  const auto bytes = outer.build();
  kit::MemSource plain(bytes);
  auto members = container::inspect_source(plain);
  ASSERT_TRUE(members) << to_string(members.error());
  // Per round: the package, its two members and the layout beside it.
  ASSERT_EQ(members->size(), 40u * 4u);
  // trailer, index and one read of all member ends; no read per package
  EXPECT_LE(plain.reads, 3u);
  EXPECT_EQ(plain.validations, 2 * plain.reads + 1);

  kit::MemSource keeping(bytes);
  container::KeptPayloads kept;
  auto same = container::inspect_source(keeping, &kept);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->size(), members->size());
  for (std::size_t i = 0; i < members->size(); ++i) {
    const Member& a = (*members)[i];
    const Member& b = (*same)[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.kind, b.kind) << i;
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.length, b.length);
    EXPECT_TRUE(b.issues.empty());
  }
  // Keeping payloads must cost no further reads, since the XML is taken from bytes the walk
  // already holds.
  EXPECT_EQ(keeping.reads, plain.reads);
  std::size_t found = 0;
  for (const auto& [path, payload] : xml) {
    const auto at = std::find_if(same->begin(), same->end(), [&](const Member& m) { return m.path == path; });
    ASSERT_NE(at, same->end());
    // Kept payloads are looked up by the member's position in the returned list, not by path, so
    // the list must not be reordered before taking them.
    auto held = kept.take(static_cast<std::size_t>(at - same->begin()));
    ASSERT_TRUE(held) << path.back();
    EXPECT_EQ(std::string(held->begin(), held->end()), payload);
    EXPECT_FALSE(kept.take(static_cast<std::size_t>(at - same->begin()))) << "handed over once";
    ++found;
  }
  // 40 tilesets inside packages and 40 layouts beside them.
  EXPECT_EQ(found, 80u);
  // PNG and package payloads are not kept.
  for (std::size_t i = 0; i < same->size(); ++i) {
    if ((*same)[i].kind == MemberKind::Xml) continue;
    EXPECT_FALSE(kept.take(i)) << i;
  }
}

TEST(Bxpk, PackagesListedOutOfPlaceOrderWalkTheSame) {
  // About 13 MiB of 30 KB packages whose index lists every other one first: the
  // reads made for the first half also hold the second half, more than one walk
  // keeps at once, so some packages are read again on their own. The members
  // and the kept XML are the same either way.
  const std::size_t count = 450;
  const std::vector<std::uint8_t> filler(30'000, 'f');
  std::vector<std::vector<std::uint8_t>> packages;
  std::vector<std::uint64_t> offsets;
  std::uint64_t placed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    PkWriter inner;
    inner.add("a.xml", text("<?xml version=\"1.0\"?><a i=\"" + std::to_string(i) + "\"/>"));
    inner.add("fill", filler);
    packages.push_back(inner.build());
    // Payloads are laid down one after another from 0, so the running total is where package i
    // starts.
    offsets.push_back(placed);
    placed += packages.back().size();
  }
  std::vector<std::size_t> listed;  // the package each index record names
  // Even packages first, then odd ones: records 0 to 224 name n0, n2 up to n448, and record 225
  // names n1.
  for (std::size_t i = 0; i < count; i += 2) listed.push_back(i);
  for (std::size_t i = 1; i < count; i += 2) listed.push_back(i);
  PkWriter outer;
  for (std::size_t k = 0; k < count; ++k) {
    // payloads lie in package order; record k describes package listed[k]
    outer.add("n" + std::to_string(listed[k]), packages[k]);
    // Points the record away from the payload just added. Record 1, for example, was added with
    // the bytes of package 1 but describes n2. Each package is still named exactly once, so no
    // ranges overlap.
    outer.members().back().offset = offsets[listed[k]];
    // The length has to follow too, because packages differ in size with the number of digits in
    // their XML.
    outer.members().back().length = packages[listed[k]].size();
  }
  const auto bytes = outer.build();
  kit::MemSource src(bytes);
  container::KeptPayloads kept;
  auto members = container::inspect_source(src, &kept);
  ASSERT_TRUE(members) << to_string(members.error());
  ASSERT_EQ(members->size(), count * 3);
  for (std::size_t k = 0; k < count; ++k) {
    // Each package yields three entries in a row: itself, a.xml and fill. Record 225 therefore
    // starts at 675.
    const std::size_t at = 3 * k;
    const Member& package = (*members)[at];
    ASSERT_EQ(package.path, Path{"n" + std::to_string(listed[k])});
    EXPECT_EQ(package.kind, MemberKind::Bxpk);
    EXPECT_EQ(package.offset, offsets[listed[k]]);
    EXPECT_TRUE(package.issues.empty()) << k;
    const Member& xml = (*members)[at + 1];
    EXPECT_EQ(xml.path, (Path{package.path[0], "a.xml"}));
    EXPECT_EQ(xml.kind, MemberKind::Xml);
    auto held = kept.take(at + 1);
    ASSERT_TRUE(held) << k;
    EXPECT_EQ(std::string(held->begin(), held->end()),
              "<?xml version=\"1.0\"?><a i=\"" + std::to_string(listed[k]) + "\"/>");
    EXPECT_EQ((*members)[at + 2].kind, MemberKind::Opaque);
  }
  EXPECT_EQ(src.validations, 2 * src.reads + 1);
}

TEST(Bxpk, SourceFailuresEndTheWholeWalk) {
  PkWriter inner;
  inner.add("a", text("aaaa"));
  PkWriter outer;
  outer.add("first", text("1111"));
  outer.add_nested("n", inner);
  const auto bytes = outer.build();
  kit::MemSource failing(bytes);
  // The nested container starts at 4, after the payload of first, and its own four payload bytes
  // put its index at 8.
  failing.fail_read_at(4 + 4);  // inside the nested container's index
  auto r = container::inspect_source(failing);
  ASSERT_FALSE(r);
  // An Io failure is returned as the error of the whole walk, even though it happens inside n,
  // where a malformed index would only leave an issue on that member.
  EXPECT_EQ(r.error().kind, IssueKind::Io);
  kit::MemSource changing(bytes);
  changing.change_after_validations(6);
  r = container::inspect_source(changing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IssueKind::SourceChanged);
}

TEST(Bxpk, CursorReaders) {
  // Thirteen bytes for three reads: a four-byte little-endian 1, an eight-byte little-endian 2 and
  // a single byte.
  const std::uint8_t raw[] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9};
  container::Cursor c(raw);
  EXPECT_EQ(*container::number(c), 1u);
  EXPECT_EQ(*container::size(c), 2u);
  EXPECT_EQ(container::take(c, 1)->size(), 1u);
  // The reads above used up all thirteen bytes, so a further number must fail instead of reading
  // past the end.
  auto short_read = container::number(c);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().message, "truncated binary field");
  EXPECT_EQ(short_read.error().issue().kind, IssueKind::Malformed);
}
