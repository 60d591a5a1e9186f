// The legacy stream's primitives and object decoder on byte strings built here:
// strings, tags, bitmaps, attribute values, filler searches, slot numbering,
// back-references, burns and nesting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "decode/legacy/archive.hpp"
#include "kit/legacy_stream.hpp"

namespace {

using namespace vornet_skp;
using namespace vornet_skp::decode::legacy;
using reader::ArchiveCursor;
using Bytes8 = std::vector<std::uint8_t>;
using Kind = reader::ObjectTag::Kind;

Bytes view(const Bytes8& v) { return {v.data(), v.size()}; }

TEST(LegacyCursor, StringsTagsAndShortReads) {
  const Bytes8 empty{0xFF, 0xFE, 0xFF, 0x00, 0x41};
  ArchiveCursor c(view(empty));
  EXPECT_EQ(c.utf16().value(), "");
  EXPECT_EQ(c.position(), 4u);

  const Bytes8 wide{0xFF, 0xFE, 0xFF, 0xFF, 0x03, 0x00, 'a', 0, 'b', 0, 'c', 0};
  ArchiveCursor w(view(wide));
  EXPECT_EQ(w.utf16().value(), "abc");

  const Bytes8 bare{0xFF, 0xFE, 0xFF};
  ArchiveCursor b(view(bare));
  EXPECT_EQ(b.utf16().error().message, "legacy archive truncated");
  const Bytes8 wrong{0xFE, 0xFF, 0xFF};
  ArchiveCursor x(view(wrong));
  EXPECT_EQ(x.utf16().error().message, "expected legacy string record");
  EXPECT_EQ(x.position(), 0u);
  EXPECT_FALSE(ArchiveCursor(view(Bytes8{0xFF, 0xFE})).marker());

  const Bytes8 surrogate{0xFF, 0xFE, 0xFF, 0x02, 0x00, 0xD8, 'z', 0};
  ArchiveCursor s(view(surrogate));
  EXPECT_EQ(s.utf16().value(), "\xEF\xBF\xBDz");

  struct Case {
    Bytes8 bytes;
    Kind kind;
    std::uint32_t index;
  };
  const Case tags[] = {{{0, 0}, Kind::Null, 0},
                       {{0xFF, 0xFF}, Kind::NewClass, 0},
                       {{0x05, 0x80}, Kind::ClassRef, 5},
                       {{0x05, 0x00}, Kind::ObjectRef, 5},
                       {{0xFF, 0x7F, 3, 0, 0, 0x80}, Kind::ClassRef, 3},
                       {{0xFF, 0x7F, 3, 0, 0, 0}, Kind::ObjectRef, 3}};
  for (const auto& t : tags) {
    ArchiveCursor tc(view(t.bytes));
    const auto tag = tc.object_tag();
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->kind, t.kind);
    EXPECT_EQ(tag->index, t.index);
  }
  const Bytes8 short_bytes{0xFF, 0x7F, 1, 2, 3};
  ArchiveCursor short_big(view(short_bytes));
  EXPECT_EQ(short_big.object_tag().error().message, "binary read exceeds buffer");

  Bytes8 dib{0, 0, 0, 0, 0xFF, 0, 0, 0, 1, 2};
  EXPECT_EQ(ArchiveCursor(view(dib)).dib_payload().error().message, "implausible dib length");
  dib[4] = 5;
  EXPECT_EQ(ArchiveCursor(view(dib)).dib_payload().error().message, "legacy archive truncated");
  dib[4] = 2;
  ArchiveCursor plain(view(dib));
  EXPECT_EQ(plain.dib_payload().value().size(), 2u);
  EXPECT_EQ(plain.position(), 10u);
  // A JPEG (format 1) ends with the quality it was encoded with.
  const Bytes8 jpeg{1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xD8, 70, 0, 0, 0, 0xAA};
  ArchiveCursor j(view(jpeg));
  EXPECT_EQ(j.dib_payload().value().size(), 2u);
  EXPECT_EQ(j.position(), 14u);
  const Bytes8 cut(jpeg.begin(), jpeg.begin() + 12);
  EXPECT_EQ(ArchiveCursor(view(cut)).dib_payload().error().message, "binary read exceeds buffer");
}

TEST(LegacyCursor, CameraPayloadAndAttributeValues) {
  for (const auto& [version, tail] : {std::pair{6, 33u}, std::pair{5, 10u}}) {
    Bytes8 camera(139, 0);
    camera.insert(camera.end(), {0xFF, 0xFE, 0xFF, 0x01, 'q', 0});
    camera.resize(camera.size() + tail + 3, 0);
    ArchiveCursor c(view(camera));
    ASSERT_TRUE(c.skip_camera_payload(version));
    EXPECT_EQ(c.position(), 139u + 6u + tail);
  }
  // An array counting 100,001 elements is refused before reading; 100,000 elements
  // that are not there are a truncation.
  Bytes8 array{0xA1, 0x86, 0x01, 0x00};
  EXPECT_EQ(ArchiveCursor(view(array)).attr_value_depth(11, 0).error().message, "attr array too large");
  array[0] = 0xA0;
  EXPECT_EQ(ArchiveCursor(view(array)).attr_value_depth(11, 0).error().message, "legacy archive truncated");
  // Nested arrays: 32 levels below the top value decode, 33 do not.
  auto nested = [](int levels) {
    Bytes8 out;
    for (int i = 0; i < levels; ++i) out.insert(out.end(), {1, 0, 0, 0, 11});
    out.back() = 7;
    out.push_back(1);
    return out;
  };
  EXPECT_TRUE(ArchiveCursor(view(nested(32))).attr_value_depth(11, 0));
  EXPECT_EQ(ArchiveCursor(view(nested(33))).attr_value_depth(11, 0).error().message,
            "legacy attribute nesting exceeds maximum depth");
  EXPECT_EQ(ArchiveCursor(view(Bytes8{0})).attr_value_depth(5, 0).error().message, "unknown legacy attribute type");
  const Bytes8 integer{0xFE, 0xFF, 0xFF, 0xFF};
  const auto v = ArchiveCursor(view(integer)).attr_value_depth(4, 0);
  EXPECT_EQ(std::get<decoded::records::ParsedAttribute::Integer>(v->value).value, -2);
}

TEST(LegacyFiller, MarkerCountAndEmptyRoot) {
  EXPECT_EQ(filler::empty_marker_end(view(Bytes8{0, 0, 0xFF, 0xFE, 0xFF, 0}), 0), 6u);
  EXPECT_FALSE(filler::empty_marker_end(view(Bytes8{0, 0xFF, 0xFE, 0xFF, 3}), 0));
  auto plausible = [](std::uint64_t) { return true; };
  const Bytes8 five{0xFF, 0xFE, 0xFF, 0, 0, 5, 0, 0, 0, 0, 0};
  EXPECT_EQ(filler::find_count(view(five), 0, 100, plausible), (std::pair<std::uint32_t, std::uint64_t>{5, 9}));
  const Bytes8 seven{0xFF, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0};
  EXPECT_EQ(filler::find_count(view(seven), 0, 100, plausible), (std::pair<std::uint32_t, std::uint64_t>{7, 13}));
  Bytes8 root{0xFF, 0xFE, 0xFF, 0};
  root.resize(root.size() + 17, 0);
  EXPECT_EQ(filler::find_empty_root(view(root), 0), 4u + 13u);
  root.back() = 1;
  EXPECT_FALSE(filler::find_empty_root(view(root), 0));
}

// A lead of two bytes moves every candidate count and the empty root one byte on.
TEST(LegacyFiller, LeadShiftsTheCountRun) {
  auto plausible = [](std::uint64_t) { return true; };
  using Found = std::optional<std::pair<std::uint32_t, std::uint64_t>>;
  // The empty string, ten zeros, then the count 10 and a tag.
  Bytes8 run{0xFF, 0xFE, 0xFF, 0};
  run.resize(run.size() + 10, 0);
  for (std::uint8_t b : {10, 0, 0, 0, 0xFF, 0xFF}) run.push_back(b);
  EXPECT_EQ(filler::find_count(view(run), 0, 100, plausible, 2), (Found{{10, 18}}));
  // One byte earlier the same bytes read 10 << 8: above the maximum, so nothing.
  EXPECT_EQ(filler::find_count(view(run), 0, 100, plausible, 1), Found{});
  Bytes8 root{0xFF, 0xFE, 0xFF, 0};
  root.resize(root.size() + 18, 0);
  EXPECT_EQ(filler::find_empty_root(view(root), 0, 2), 4u + 14u);
  EXPECT_EQ(filler::find_empty_root(view(root), 0, 1), 4u + 13u);
  root.back() = 1;
  EXPECT_FALSE(filler::find_empty_root(view(root), 0, 2));
}

archive::Archive at_base(const Bytes8& bytes, std::int32_t version, std::uint64_t base) {
  archive::Archive a(view(bytes), version, {});
  a.next_slot = base;
  a.premodel_limit = base;
  return a;
}

TEST(LegacyArchive, SlotNumberingAndReferences) {
  kit::LegacyStream s(3, 1);
  s.vertex(1, 2, 3);
  s.vertex(4, 5, 6);
  s.back_ref(2);
  const Bytes8 bytes = s.bytes();
  auto a = at_base(bytes, 3, 1);
  const auto first = a.object(nullptr);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->slot, 2u);
  EXPECT_TRUE(a.slots.at(1).is_class);
  EXPECT_EQ(a.object(nullptr)->slot, 3u);
  const auto back = a.object(nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slot, 2u);
  EXPECT_EQ(back->name(), "CVertex");
  EXPECT_EQ(std::get<decoded::Point>(back->value), (decoded::Point{1, 2, 3}));

  struct Case {
    std::function<void(kit::LegacyStream&)> write;
    const char* hint;
    std::uint64_t base;
    const char* error;  // nullptr: resolves
  };
  const Case cases[] = {
      {[](kit::LegacyStream& w) { w.vertex(0, 0, 0); w.back_ref(1); }, nullptr, 1, "legacy backref to class"},
      {[](kit::LegacyStream& w) { w.vertex(0, 0, 0); w.class_ref_tag(2).reals({0, 0, 0}); }, nullptr, 1,
       "class ref points to object"},
      {[](kit::LegacyStream& w) { w.class_ref_tag(9).reals({0, 0, 0}); }, "CVertex", 1, nullptr},
      {[](kit::LegacyStream& w) { w.class_ref_tag(9).reals({0, 0, 0}); }, nullptr, 1, "unknown legacy class slot"},
      {[](kit::LegacyStream& w) { w.declare(std::string(40, 'C')); }, nullptr, 1, "no legacy reader for CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC"},
      {[](kit::LegacyStream& w) { w.declare(std::string(41, 'C')); }, nullptr, 1, "implausible legacy class name"},
      {[](kit::LegacyStream& w) { w.back_ref(999); }, nullptr, 1000, nullptr},
      {[](kit::LegacyStream& w) { w.back_ref(5000); }, nullptr, 1000, "legacy backref to unknown slot"},
  };
  for (const auto& c : cases) {
    kit::LegacyStream w(3, 1);
    c.write(w);
    const Bytes8 b = w.bytes();
    auto arch = at_base(b, 3, c.base);
    decoded::Result<types::LegacyObject> last = types::LegacyObject{};
    while (last && arch.cursor.remaining() > 0) last = arch.object(c.hint);
    if (c.error == nullptr) {
      EXPECT_TRUE(last) << last.error().message;
    } else {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error().message, c.error);
    }
  }
  kit::LegacyStream pre(3, 1);
  pre.back_ref(999);
  const Bytes8 pb = pre.bytes();
  auto arch = at_base(pb, 3, 1000);
  const auto placeholder = arch.object(nullptr);
  EXPECT_EQ(placeholder->name(), "premodel");
  EXPECT_EQ(placeholder->slot, 999u);
}

TEST(LegacyArchive, BurnedRangesShiftBackReferences) {
  kit::LegacyStream s(3, 1);
  for (std::uint32_t ref : {200u, 201u, 202u, 203u, 150u}) s.back_ref(ref);
  const Bytes8 bytes = s.bytes();
  auto a = at_base(bytes, 3, 1);
  a.burns.push_back({200, 3});
  a.burned_total = 3;
  a.slots[200] = types::LegacySlotEntry{types::Unresolved{}, types::intern("CEdge"), 0, false};
  a.slots[150] = types::LegacySlotEntry{types::Unresolved{}, types::intern("CFace"), 0, false};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.object(nullptr)->name(), "reserved");
  EXPECT_EQ(a.object(nullptr)->name(), "CEdge");
  EXPECT_EQ(a.object(nullptr)->name(), "CFace");

  // A burn after a text starts at the marker plus the burned total and clears it.
  a.pending_text = 40;
  a.register_burn(4);
  EXPECT_EQ(a.burns.back().start, 43u);
  EXPECT_FALSE(a.pending_text);
}

TEST(LegacyArchive, NestingIsBoundedAt256Bodies) {
  // Each attribute container's preamble opens another container.
  kit::LegacyStream s(6, 1);
  s.declare("CAttributeContainer");
  s.skip_slots(1);
  for (int i = 1; i < 300; ++i) s.class_ref_tag(1);
  s.zeros(4);
  const Bytes8 bytes = s.bytes();
  auto a = at_base(bytes, 6, 1);
  const auto deep = a.object(nullptr);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "legacy archive object nesting exceeds maximum depth");
  EXPECT_EQ(a.depth, 0u);
}

// Models are decoded on workers that may still be decoding while the
// program's exit destroys its statics. A handler registered before the first
// decoding runs after those destructors, and decodes again as such a worker
// would: the placeholder and reserved names it is handed must still be whole.
void decode_placeholders() {
  kit::LegacyStream s(3, 1);
  s.back_ref(999);  // below the model's first slot: a placeholder
  s.back_ref(200);  // inside a burned range: reserved
  const Bytes8 bytes = s.bytes();
  auto a = at_base(bytes, 3, 1000);
  a.burns.push_back({200, 3});
  a.burned_total = 3;
  const auto placeholder = a.object(nullptr);
  const auto reserved = a.object(nullptr);
  if (!placeholder || placeholder->name() != "premodel" || !reserved || reserved->name() != "reserved") {
    std::fprintf(stderr, "the names decoded during the exit are wrong\n");
    std::_Exit(3);
  }
}

TEST(LegacyArchive, NamesDecodedDuringTheExitAreWhole) {
  // A fresh process, so that the handler is registered before the names exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(decode_placeholders);
        decode_placeholders();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
