// Class bodies of the legacy stream on bytes built here (layers, materials and
// textures, identities, drawing attributes, guides, section planes) and their
// collection into decoded records.
#include <gtest/gtest.h>

#include <bit>

#include "decode/legacy/archive.hpp"
#include "decode/legacy/geometry.hpp"
#include "kit/legacy_stream.hpp"

namespace {

using namespace vornet_skp;
using namespace vornet_skp::decode::legacy;
using kit::LegacyStream;
using types::LegacyValue;

struct Run {
  std::vector<unsigned char> bytes;
  std::unique_ptr<archive::Archive> a;
};

Run over(const LegacyStream& s) {
  Run r{s.bytes(), nullptr};
  r.a = std::make_unique<archive::Archive>(Bytes(r.bytes.data(), r.bytes.size()), s.version(), archive::CancelCheck{});
  r.a->next_slot = 100;
  r.a->premodel_limit = 100;
  return r;
}

TEST(LegacyBodies, LayerFlagFillerAndTail) {
  // No flag byte: the second string follows the name at once.
  LegacyStream direct(6);
  direct.null_ref().text("L").text("").u16(0).raw({9, 8, 7, 0}).text("").zeros(21);
  auto r = over(direct);
  LegacyValue v;
  ASSERT_TRUE(r.a->read_layer(v, 1));
  EXPECT_EQ(v.hidden, 0u);
  EXPECT_EQ(v.more().color[0], 9u);
  EXPECT_EQ(r.a->cursor.position(), r.bytes.size());

  for (const auto& [filler, ok] : {std::pair{7, true}, std::pair{8, false}}) {
    LegacyStream s(6);
    s.null_ref().text("L").u8(1).zeros(static_cast<std::size_t>(filler)).text("").u16(0).raw({1, 2, 3, 0}).text("").zeros(21);
    auto run = over(s);
    LegacyValue layer;
    EXPECT_EQ(static_cast<bool>(run.a->read_layer(layer, 1)), ok) << filler;
    if (ok) {
      EXPECT_EQ(layer.hidden, 1u);
    }
  }
  for (const auto& [version, tail] : {std::pair{3, 17u}, std::pair{4, 21u}}) {
    LegacyStream s(version);
    if (version >= 4) s.null_ref();
    s.text("L").u8(0).text("").u16(0).raw({1, 2, 3, 0}).text("").zeros(tail).u16(0xABCD);
    auto run = over(s);
    LegacyValue layer;
    ASSERT_TRUE(run.a->read_layer(layer, 1)) << version;
    EXPECT_EQ(run.a->cursor.position(), run.bytes.size() - 2) << version;
  }
}

// A version-5 texture record: skipped value, length, pixels, then the size block.
LegacyStream texture_v5(std::uint32_t length, std::size_t pixels, std::size_t gap) {
  LegacyStream s(5);
  s.null_ref().text("Tex").u16(1).u32(0).u32(length).zeros(pixels);
  s.zeros(gap).reals({12, 24}).text("wood.jpg").zeros(5).raw({10, 20, 30, 255}).text("").u32(2).u32(1);
  s.f64(0.25).u8(1);
  return s;
}

TEST(LegacyBodies, MaterialsAndTextureRecords) {
  LegacyStream colour(6);
  colour.null_ref().text("Red").u16(0).raw({200, 10, 20, 128}).text("").zeros(8).f64(0.5).u8(0);
  auto r = over(colour);
  LegacyValue v;
  ASSERT_TRUE(r.a->read_material(v));
  EXPECT_EQ(v.more().color, (std::array<std::uint32_t, 4>{200, 10, 20, 128}));
  EXPECT_EQ(v.more().transparency, 0.0);  // flag 0: the real is not used

  auto t = over(texture_v5(10, 10, 0));
  LegacyValue tex;
  ASSERT_TRUE(t.a->read_material(tex));
  EXPECT_EQ(tex.more().texture_bytes.size(), 10u);
  EXPECT_TRUE(tex.more().texture_embedded);
  EXPECT_EQ(tex.more().texture_width, 12.0);
  EXPECT_EQ(tex.more().texture_name, "wood.jpg");
  EXPECT_TRUE(tex.more().type_two);
  EXPECT_EQ(tex.more().colorize_type, 1u);
  EXPECT_EQ(tex.more().transparency, 0.25);

  auto four = over(texture_v5(10, 10, 4));
  LegacyValue shifted;
  ASSERT_TRUE(four.a->read_material(shifted));
  EXPECT_EQ(shifted.more().texture_height, 24.0);
  auto two = over(texture_v5(10, 10, 2));
  LegacyValue misaligned;
  EXPECT_EQ(two.a->read_material(misaligned).error().message, "texture size block misaligned");
  auto huge = over(texture_v5(1'000'000, 10, 0));
  LegacyValue implausible;
  EXPECT_EQ(huge.a->read_material(implausible).error().message, "implausible dib length");
}

TEST(LegacyBodies, IdentitiesFontsAndDrawingAttributes) {
  std::vector<std::uint8_t> id(16);
  for (std::uint8_t i = 0; i < 16; ++i) id[i] = i;
  EXPECT_EQ(archive::hex_guid(Bytes(id.data(), id.size())), "000102030405060708090A0B0C0D0E0F");

  LegacyStream def(15);
  def.u16(0).zeros(2).raw(std::vector<unsigned char>(id.begin(), id.end())).text("Chair").text("").text("").u32(0);
  auto d = over(def);
  LegacyValue definition;
  ASSERT_TRUE(d.a->read_definition_identity(definition));
  EXPECT_EQ(definition.more().guid, "000102030405060708090A0B0C0D0E0F");
  EXPECT_EQ(definition.more().name, "Chair");

  LegacyStream font(17);
  font.null_ref().u8(0x05).zeros(2).text("Arial").zeros(15).u16(0xBEEF);
  auto f = over(font);
  ASSERT_TRUE(f.a->read_font());
  EXPECT_EQ(f.a->cursor.position(), f.bytes.size() - 2);

  for (const auto& [version, size] : {std::pair{3, 5u}, std::pair{4, 7u}, std::pair{5, 8u}}) {
    LegacyStream s(version);
    s.zeros(size).u16(12);
    auto run = over(s);
    LegacyValue v;
    ASSERT_TRUE(run.a->read_drawing_attributes(v)) << version;
    EXPECT_EQ(v.layer_ref, 12u) << version;
    EXPECT_EQ(run.a->cursor.position(), run.bytes.size()) << version;
  }
  LegacyStream big(6);
  big.zeros(8).u16(0x7FFF).u32(40);
  auto b = over(big);
  LegacyValue kept;
  ASSERT_TRUE(b.a->read_drawing_attributes(kept));
  EXPECT_EQ(kept.layer_ref, 0u);
  LegacyStream negative(6);
  negative.zeros(8).u16(0x7FFF).u32(0x80000001u);
  auto n = over(negative);
  LegacyValue refused;
  EXPECT_EQ(n.a->read_drawing_attributes(refused).error().message, "drawbase layer: unexpected class");
}

TEST(LegacyBodies, GuidesAndSectionPlanes) {
  for (const auto& [start, present] : {std::pair{1e20, false}, std::pair{9.9e19, true}}) {
    LegacyStream s(6);
    s.null_ref().zeros(8).u16(0).reals({1, 2, 3, 1, 0, 0, start, 2}).zeros(4).u16(0);
    auto run = over(s);
    LegacyValue line;
    ASSERT_TRUE(run.a->read_construction_line(line));
    EXPECT_EQ(line.more().start_point.has_value(), present) << start;
    ASSERT_TRUE(line.more().end_point);
    EXPECT_EQ(*line.more().end_point, (decoded::Point{3, 2, 3}));
  }
  // A first real of 1.0001 is a plane component; the names follow the plane.
  LegacyStream direct(6);
  direct.null_ref().zeros(8).u16(0).reals({1.0001, 0, 0, 5}).text("Cut").text("A");
  auto d = over(direct);
  LegacyValue plane;
  ASSERT_TRUE(d.a->read_section_plane(plane));
  EXPECT_EQ(plane.plane, (std::vector<double>{1.0001, 0, 0, 5}));
  EXPECT_EQ(plane.more().name, "Cut");
  EXPECT_EQ(plane.more().second_name, "A");
  // Eight bytes that are no plane component (here a big back-reference whose
  // bytes read as a huge real) are a reference, dropped before the plane.
  const double one = std::bit_cast<double>(std::uint64_t{0x3FF0000000007F00});
  LegacyStream with_ref(6);
  with_ref.null_ref().zeros(8).u16(0).u16(0x7FFF).u32(5).reals({one, 0, 0, 5});
  auto w = over(with_ref);
  LegacyValue referenced;
  ASSERT_TRUE(w.a->read_section_plane(referenced));
  EXPECT_EQ(referenced.plane, (std::vector<double>{one, 0, 0, 5}));
  EXPECT_TRUE(referenced.more().name.empty());
}

TEST(LegacyCollection, EdgesFacesMaterialsAndInstances) {
  archive::SlotTable slots;
  slots[1] = {decoded::Point{0, 0, 0}, types::intern("CVertex"), 0, false};
  slots[2] = {types::Unresolved{}, types::intern("CVertex"), 0, false};
  LegacyValue edge;
  edge.entity_kind = types::kind::Edge;
  edge.vertex_slots = {1, 2};
  edge.second_flag = 1;
  edge.third_flag = 1;
  edge.layer_ref = 4;
  decoded::GeometryBuilder g;
  geometry::add_edge(g, 7, edge, slots);
  EXPECT_EQ(g.edge_flags.at(7), 24u);
  EXPECT_EQ(g.edges.at(7), (std::pair<std::optional<decoded::Id>, std::optional<decoded::Id>>{1, 2}));
  EXPECT_TRUE(g.vertices.contains(1));
  EXPECT_FALSE(g.vertices.contains(2));
  EXPECT_EQ(g.edge_layers.at(7), 4u);

  LegacyValue face;
  face.entity_kind = types::kind::Face;
  face.plane = {0, 0, 1};
  EXPECT_EQ(geometry::collect_face(g, face, slots).normal, (decoded::Vector{0, 0, 0}));

  for (const auto& [transparency, opacity] : {std::pair{0.25, 0.75}, std::pair{-1.0, 1.0}, std::pair{2.0, 0.0}}) {
    LegacyValue m;
    m.more().transparency = transparency;
    EXPECT_EQ(geometry::collect_material(m, slots).opacity, opacity);
  }
  struct Named {
    std::vector<std::uint8_t> bytes;
    const char* file;
  };
  for (const auto& n : {Named{{0x89, 'P', 'N', 'G'}, "Brick.png"}, Named{{0xFF, 0xD8, 0xFF, 0}, "Brick.jpg"},
                        Named{{0x89, 'P', 'N'}, "Brick.jpg"}}) {
    LegacyValue m;
    m.more().name = "Brick";
    m.more().texture_embedded = true;
    m.more().texture_bytes = n.bytes;
    EXPECT_EQ(geometry::collect_material(m, slots).texture->file_name, n.file);
  }
  LegacyValue instance;
  instance.entity_kind = types::kind::ComponentInstance;
  instance.layer_ref = 12;
  EXPECT_EQ(geometry::collect_instance(instance, slots).layer, "12");
  instance.layer_ref = 0;
  EXPECT_EQ(geometry::collect_instance(instance, slots).layer, "");
}

}  // namespace
