// Thousands of mutated packages through detection and the container walks:
// every outcome is a member list or an Issue, never a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "kit/bxcn_writer.hpp"
#include "kit/bxpk_writer.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/bxcn/entry.hpp"
#include "vornet-bimx/container.hpp"
#include "vornet-bimx/format.hpp"
#include "vornet-bimx/xml.hpp"

using namespace vornet::bimx;

namespace {

void expect_issue(const Issue& issue) {
  EXPECT_FALSE(issue.message.empty());
  // Takes Internal as the highest kind, so an out-of-range value is caught; a kind declared after
  // Internal would fail here too.
  EXPECT_LE(static_cast<int>(issue.kind), static_cast<int>(IssueKind::Internal));
}

// Packages nest three deep: the top holds sheet.bxp, which holds inner.bxp, which holds leaf.
// Counting the nested packages themselves, that makes eight members.
std::vector<std::uint8_t> bxpk_sample() {
  kit::bxpk::Writer tiles;
  tiles.add("tileset.xml", kit::bxpk::text("<?xml version=\"1.0\"?><Tileset pages=\"1\"/>"));
  tiles.add("0_0.png", std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3});
  kit::bxpk::Writer deeper;
  deeper.add("leaf", kit::bxpk::text("QLZ....."));
  tiles.add_nested("inner.bxp", deeper);
  kit::bxpk::Writer top;
  top.add("index.xml", kit::bxpk::text("<?xml version=\"1.0\"?><Index><Sheet id=\"a\"/></Index>"));
  top.add_nested("sheet.bxp", tiles);
  top.add("model.sda", kit::bxpk::text("ADS.payload"));
  top.add("z", {});
  return top.build();
}

// A sheet with metadata, preview and tiles, and a model with metadata and payload. The model
// reuses the strings but carries no resolutions or canvas.
std::vector<std::uint8_t> bxcn_sample() {
  kit::bxcn::Writer w(512);
  kit::bxcn::Metadata m;
  m.strings = {"Plan", "A-1"};
  m.ref16 = 1;
  m.ref20 = 2;
  m.resolutions = std::vector<double>{150, 75};
  m.canvas = std::pair{11.0, 8.5};
  const auto mtd = w.stream(kit::bxcn::metadata_stream(m));
  const auto prv = w.stream(std::vector<std::uint8_t>(700, 3));
  const auto tl = w.stream(kit::bxcn::tile_stream(
      {{0, 0, 0, std::vector<std::uint8_t>(90, 4), {}, {}}, {1, 0, 0, std::vector<std::uint8_t>(60, 5), {}, {}}}));
  const auto sheet = w.item(kit::bxcn::identity(1), {{"MTD", 1, mtd}, {"PRV", 1, prv}, {"TL0", 1, tl}});
  kit::bxcn::Metadata m2 = m;
  m2.resolutions.reset();
  m2.canvas.reset();
  const auto mtd2 = w.stream(kit::bxcn::metadata_stream(m2));
  const auto sda = w.stream(std::vector<std::uint8_t>(1200, 5));
  const auto model = w.item(kit::bxcn::identity(2), {{"MTD", 1, mtd2}, {"3DM", 1, sda}});
  w.publish({sheet, model});
  return w.build();
}

void mutate(std::vector<std::uint8_t>& b, std::mt19937& rng) {
  // The position helper divides by the size, so an empty buffer must be left alone.
  if (b.empty()) return;
  auto at = [&] { return static_cast<std::size_t>(rng() % b.size()); };
  // Small counts, powers of two and some neighbours, the signed and unsigned 32-bit extremes, and
  // the buffer's length, taken once before the edits.
  const std::uint32_t interesting[] = {0, 1, 2, 3, 12, 13, 16, 69, 255, 256, 511, 512, 4096, 65'535, 65'536,
                                       0x7FFF'FFFF, 0x8000'0000, 0xFFFF'FFFF, static_cast<std::uint32_t>(b.size())};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 6) {
      case 0:  // flip bits
        b[at()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // random byte
        b[at()] = static_cast<std::uint8_t>(rng());
        break;
      case 2: {  // an interesting 32-bit value, aligned or not
        const auto v = interesting[rng() % std::size(interesting)];
        const auto p = at();
        // Lowest byte first, cut off at the end of the buffer: 4096 is written as 00 10 00 00.
        for (std::size_t k = 0; k < 4 && p + k < b.size(); ++k) b[p + k] = static_cast<std::uint8_t>(v >> (8 * k));
        break;
      }
      case 3:  // truncate
        // The new length is below the old one and can be 0, which ends the edits because no
        // position is left.
        b.resize(at());
        if (b.empty()) return;
        break;
      case 4:  // copy a block elsewhere
      {
        const auto from = at(), to = at();
        // At most 63 bytes, and no further than the end from either position: in 100 bytes, a copy
        // from 90 to 20 moves 10 at the most.
        const auto n = std::min<std::size_t>(rng() % 64, std::min(b.size() - from, b.size() - to));
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(from), n, b.begin() + static_cast<std::ptrdiff_t>(to));
        break;
      }
      default:  // change the tail region, where trailers and indexes live
      {
        const auto p = b.size() - 1 - static_cast<std::size_t>(rng() % std::min<std::size_t>(b.size(), 200));
        b[p] = static_cast<std::uint8_t>(rng());
      }
    }
  }
}

// Reads whatever the package holds the way the catalog does, touching every member.
void walk(const std::vector<std::uint8_t>& bytes, std::size_t& issues, std::size_t& members_read) {
  kit::MemSource src(bytes);
  // A failure that stops the walk counts as one issue, and so does each failed BXCN entry; a
  // member that cannot be read is checked but not counted.
  auto format = format::detect(src);
  if (!format) {
    expect_issue(format.error());
    ++issues;
    return;
  }
  if (*format == format::ContainerFormat::Bxpk) {
    auto members = container::inspect_source(src);
    if (!members) {
      expect_issue(members.error());
      ++issues;
      return;
    }
    for (const auto& m : *members) {
      for (const auto& i : m.issues) expect_issue(i);
      auto payload = source::member(src, m, 1 << 20);
      if (!payload) {
        expect_issue(payload.error());
        continue;
      }
      ++members_read;
      // XML goes through both readers, the bounded parse of the whole text and the streaming
      // projection, and either may refuse it.
      if (m.kind == MemberKind::Xml) {
        const std::string_view text(reinterpret_cast<const char*>(payload->data()), payload->size());
        if (auto doc = xml::bounded(text, vornet::xml::kSmall); !doc) expect_issue(doc.error());
        if (auto p = xml::stream::member(src, m, xml::stream::ProjectionKind::Layouts, {}); !p)
          expect_issue(p.error());
      }
    }
    return;
  }
  if (*format != format::ContainerFormat::Bxcn) return;
  auto head = source::read(src, 0, bxcn::kHeaderSize, bxcn::kHeaderSize);
  if (!head) {
    expect_issue(head.error());
    ++issues;
    return;
  }
  // Four bytes from offset 5, lowest first: 00 02 00 00 gives 512. The top byte is widened before
  // the shift, since 0x80 << 24 does not fit a signed 32-bit int.
  auto archive = bxcn::Archive::open(src, (*head)[5] | (*head)[6] << 8 | (*head)[7] << 16 |
                                              static_cast<std::uint64_t>((*head)[8]) << 24);
  if (!archive) {
    expect_issue(archive.error());
    ++issues;
    return;
  }
  auto index = archive->stream(std::span<const std::uint8_t>(*head).subspan(bxcn::kHeaderIndexAt, 12));
  if (!index) {
    expect_issue(index.error());
    ++issues;
    return;
  }
  auto table = archive->read_index(index->start, index->end);
  // The table must be whole records and at most 278,596 bytes, which is 4,097 records of 68.
  if (!table || table->size() % bxcn::kPublicationRecordSize != 0 || table->size() > 278'596) {
    ++issues;
    return;
  }
  std::vector<Member> members;
  for (std::size_t i = 0; i < table->size() / bxcn::kPublicationRecordSize; ++i) {
    const auto record = std::span<const std::uint8_t>(*table).subspan(i * 68, 68);
    auto e = bxcn::entry(*archive, record, members);
    if (!e) {
      expect_issue(e.error());
      ++issues;
      if (is_fatal(e.error().kind)) return;
      // A non-fatal issue costs just this entry: a placeholder must still come out of the record,
      // and the loop goes on.
      auto gone = bxcn::unavailable(record, e.error());
      ASSERT_TRUE(gone);
      continue;
    }
    for (const auto& i : e->issues) expect_issue(i);
  }
  for (const auto& m : members) {
    auto payload = source::member(src, m, 1 << 20);
    if (!payload) {
      expect_issue(payload.error());
      continue;
    }
    ++members_read;
    // Paths of two parts ending in MTD are an entry's metadata stream, tried as a sheet profile
    // for models as well.
    if (m.path.size() == 2 && m.path[1] == "MTD") {
      auto profile = bxcn::sheet_profile(src, m);
      if (!profile) expect_issue(profile.error());
    }
  }
}

}  // namespace

// Confirms that the unmutated samples walk without an issue, so later issues stem from the
// mutations.
TEST(Hostile, SamplesAreWhole) {
  std::size_t issues = 0, read = 0;
  walk(bxpk_sample(), issues, read);
  EXPECT_EQ(issues, 0u);
  EXPECT_EQ(read, 8u);
  issues = read = 0;
  walk(bxcn_sample(), issues, read);
  EXPECT_EQ(issues, 0u);
  EXPECT_EQ(read, 7u);  // two directories, MTD, PRV, TL0, MTD, 3DM
}

TEST(Hostile, MutatedPackages) {
  std::mt19937 rng(20261216);
  const auto samples = {bxpk_sample(), bxcn_sample()};
  std::size_t issues = 0, read = 0, runs = 0;
  for (const auto& sample : samples) {
    for (int i = 0; i < 2'500; ++i) {
      auto bytes = sample;
      mutate(bytes, rng);
      walk(bytes, issues, read);
      ++runs;
      // Stops at the first failing mutation, so that the number in the report belongs to the
      // failure.
      if (HasFailure()) {
        ADD_FAILURE() << "mutation " << i;
        return;
      }
    }
  }
  // The mutations reach both the failure paths and the members behind them.
  EXPECT_GT(issues, runs / 10);
  // With 5,000 runs the two bounds ask for more than 500 issues and more than 5,000 members read.
  EXPECT_GT(read, runs);
}
