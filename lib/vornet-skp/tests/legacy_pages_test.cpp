// Legacy scenes: the counted page list read all or nothing, and the recovery
// scan that finds page bodies by shape when the list is damaged.
#include <gtest/gtest.h>

#include "decode/legacy/pages.hpp"
#include "kit/legacy_stream.hpp"

namespace {

using namespace vornet_skp;
using namespace vornet_skp::decode::legacy;
using kit::LegacyStream;

struct PageShape {
  PageShape(std::string n = "Scene 1", std::uint32_t f = 0, std::vector<std::uint16_t> entities = {},
           std::vector<std::uint16_t> layers = {})
      : name(std::move(n)), flags(f), hidden_entities(std::move(entities)), hidden_layers(std::move(layers)) {}
  std::string name;
  std::uint32_t flags;
  std::vector<std::uint16_t> hidden_entities;
  std::vector<std::uint16_t> hidden_layers;
};

void camera_body(LegacyStream& s) {
  s.reals({1, 2, 3, 4, 5, 6, 0, 0, 1}).zeros(16).u8(1).f64(42).f64(0.5).zeros(32).u16(0).text("").zeros(33);
}

// A page list of version `version`: the count, then each page of schema `schema`.
std::vector<unsigned char> page_list(const std::vector<PageShape>& pages, std::uint16_t schema = 15,
                                     std::uint32_t count_override = 0, std::uint16_t trailer = 0) {
  LegacyStream s(15, 1);
  s.zeros(8).u32(count_override != 0 ? count_override : static_cast<std::uint32_t>(pages.size()));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    if (i == 0) {
      s.declare("CViewPage", schema);
    } else {
      s.class_ref_tag(1);
    }
    s.u16(0);
    if (schema > 12) s.u8(0);
    s.text(p.name).text("").u32(p.flags);
    if (schema >= 15) {
      if (p.flags & 1) {
        s.declare("CCamera", 5);
        camera_body(s);
      }
    } else {
      s.null_ref().null_ref();
      if (schema >= 13) s.u8(0);
    }
    if (p.flags & 2) s.zeros(209).null_ref();
    if (p.flags & 0x10) {
      s.u32(static_cast<std::uint32_t>(p.hidden_entities.size()));
      for (auto e : p.hidden_entities) s.back_ref(e);
    }
    if (p.flags & 0x20) {
      s.u32(static_cast<std::uint32_t>(p.hidden_layers.size()));
      for (auto l : p.hidden_layers) s.back_ref(l);
    }
    if (p.flags & 0x40) s.u32(0);
    if (schema >= 15) {
      s.zeros(21);
    } else {
      s.zeros(22).u32(0);
    }
  }
  s.u16(trailer);
  return s.bytes();
}

archive::Archive archive_over(const std::vector<unsigned char>& bytes, std::int32_t version = 15) {
  archive::Archive a(Bytes(bytes.data(), bytes.size()), version, {});
  auto entry = [](const char* cls) { return types::LegacySlotEntry{types::Unresolved{}, types::intern(cls), 0, false}; };
  a.slots[10] = entry("CLayer");
  a.slots[11] = entry("CMaterial");
  a.slots[12] = entry("CFace");
  a.slots[20] = entry("CFace");
  a.burns.push_back({15, 3});
  return a;
}

std::optional<std::vector<decoded::RawPage>> read(const std::vector<unsigned char>& bytes, std::int32_t version = 15) {
  const auto a = archive_over(bytes, version);
  return pages::read_page_list(Bytes(bytes.data(), bytes.size()), a);
}

TEST(LegacyPages, ListReadsPagesFlagsCamerasAndReferences) {
  const auto plain = read(page_list({{}}));
  ASSERT_TRUE(plain && plain->size() == 1);
  EXPECT_EQ((*plain)[0].name, "Scene 1");
  EXPECT_EQ((*plain)[0].camera.field_of_view, 35.0);
  EXPECT_FALSE((*plain)[0].camera.orthographic);
  EXPECT_FALSE((*plain)[0].section_plane_ids);

  const auto with_camera = read(page_list({{"Cam", 0x1 | 0x40}}));
  ASSERT_TRUE(with_camera);
  EXPECT_EQ((*with_camera)[0].camera.eye, (decoded::Point{1, 2, 3}));
  EXPECT_EQ((*with_camera)[0].camera.field_of_view, 42.0);
  ASSERT_TRUE((*with_camera)[0].section_plane_ids);

  struct Hide {
    std::uint32_t flags;
    bool first, second;
  };
  for (const auto& h : {Hide{0x10 | 0x80, true, false}, Hide{0x10, true, true}, Hide{0x80, false, false}}) {
    const auto pages = read(page_list({{"H", h.flags}}));
    ASSERT_TRUE(pages) << h.flags;
    EXPECT_EQ((*pages)[0].hide_entities_first, h.first) << h.flags;
    EXPECT_EQ((*pages)[0].hide_entities_second, h.second) << h.flags;
  }

  // Hidden entities: 16 lies in the burned range 15..17 and is dropped; 23 is
  // shifted by the burn onto 20. Hidden layers keep only "CLayer" objects.
  const auto refs = read(page_list({{"R", 0x10 | 0x20, {12, 16, 23}, {10, 11}}}));
  ASSERT_TRUE(refs);
  EXPECT_EQ((*refs)[0].hidden_entity_ids, (std::vector<decoded::Id>{12, 20}));
  EXPECT_EQ((*refs)[0].hidden_layer_ids, (std::vector<decoded::Id>{10}));

  const auto two = read(page_list({{"A"}, {"B", 0x1}}));
  ASSERT_TRUE(two && two->size() == 2);
  EXPECT_EQ((*two)[1].name, "B");
  const auto old_schema = read(page_list({{"Old"}}, 13));
  ASSERT_TRUE(old_schema && old_schema->size() == 1);
}

TEST(LegacyPages, DamagedListsAreUnreadable) {
  EXPECT_FALSE(read(page_list({{}}, 15, 10'001)));
  EXPECT_FALSE(read(page_list({{"F", 512}})));
  EXPECT_FALSE(read(page_list({{}}, 15, 0, 0xFFFF)));  // a new class after the last page
  EXPECT_FALSE(read(page_list({{"O", 0x2}}), 13));       // rendering options of version 13
  // Schema 14 is not a page declaration; the text alone makes the list unreadable.
  EXPECT_FALSE(read(page_list({{}}, 14)));
  // No page class at all: an empty list.
  const std::vector<unsigned char> nothing(64, 0x11);
  const auto none = read(nothing);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A count of 0 before the declaration.
  auto zero = page_list({{}});
  zero[8] = 0;
  EXPECT_FALSE(read(zero));
}

// A page body as the recovery scan recognises it.
LegacyStream recovered(std::string_view name, std::uint32_t flags, const std::vector<std::uint16_t>& layers,
                       std::uint32_t marker = 1) {
  LegacyStream s(15, 1);
  s.zeros(5).text(name).text("").u32(flags).null_ref().null_ref();
  if (flags & 0x20) {
    for (auto l : layers) s.u16(l);
    s.u32(marker);
  }
  return s;
}

std::vector<decoded::RawPage> scan(const std::vector<unsigned char>& bytes) {
  auto a = archive_over(bytes);
  pages::recovery::LegacySlotTable table{a.slots, a.classes, a.next_slot};
  auto pages = pages::recovery::scan_pages_for_layers(Bytes(bytes.data(), bytes.size()), 0, 15, table);
  EXPECT_TRUE(pages);
  return pages ? *pages : std::vector<decoded::RawPage>{};
}

TEST(LegacyPageRecovery, PageBodiesFoundByShape) {
  auto both = recovered("Front", 0x0C20, {10, 10, 10});
  both.raw(recovered("Back", 0x0C00, {}).bytes()).zeros(8);
  const auto pages = scan(both.bytes());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "Front");
  EXPECT_EQ(pages[0].hidden_layer_ids, (std::vector<decoded::Id>{10, 10, 10}));
  EXPECT_EQ(pages[1].name, "Back");
  EXPECT_TRUE(pages[1].hidden_layer_ids.empty());
  EXPECT_EQ(pages[1].camera.field_of_view, 35.0);

  EXPECT_TRUE(scan(recovered("Bad", 0x0C20, {10}, 2).zeros(8).bytes()).empty());
  EXPECT_TRUE(scan(recovered("Bad", 0x0C01, {}).zeros(8).bytes()).empty());
  EXPECT_EQ(scan(recovered(std::string(40, 'n'), 0x0C00, {}).zeros(8).bytes()).size(), 1u);
  EXPECT_TRUE(scan(recovered(std::string(41, 'n'), 0x0C00, {}).zeros(8).bytes()).empty());

  // A camera declared as another class drops the candidate.
  LegacyStream other(15, 1);
  other.text("Odd").text("").u32(0x0C00).declare("CThing", 1).zeros(200);
  EXPECT_TRUE(scan(other.bytes()).empty());

  // A name pair with only 3 bytes after the empty string fails the whole scan.
  LegacyStream cut(15, 1);
  cut.text("Cut").text("").zeros(3);
  const auto bytes = cut.bytes();
  auto a = archive_over(bytes);
  pages::recovery::LegacySlotTable table{a.slots, a.classes, a.next_slot};
  const auto failed = pages::recovery::scan_pages_for_layers(Bytes(bytes.data(), bytes.size()), 0, 15, table);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "binary read exceeds buffer");
}

}  // namespace
