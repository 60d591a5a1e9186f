// The lenient VFF readers: geometry records, attribute dictionaries, section
// planes, shadow time, pages, cameras, dimensions, environments and units.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "decode/vff/attributes.hpp"
#include "decode/vff/geometry.hpp"
#include "decode/vff/pages_dimensions.hpp"
#include "decode/vff/records.hpp"
#include "decode/vff/sections_shadow.hpp"
#include "decode/vff/side_files.hpp"
#include "fixtures.hpp"

namespace {

using namespace vornet_skp;
using namespace vornet_skp::decode::vff;
using namespace skp_test;
using PA = decoded::records::ParsedAttribute;
// Named here so that a decoded:: namespace of the same name that another
// file brings in cannot make them ambiguous.
namespace records = vornet_skp::decode::vff::records;
namespace geometry = vornet_skp::decode::vff::geometry;

// Decodes the records of `b` as top-level trees (they must stay alive with `b`).
std::vector<TlvNode> trees(const RecordBuilder& b) {
  // The node budget of one million is shared by the roots of one call and is far above what these
  // tests build, so a failure here points at the record bytes. A root that fails to decode is
  // reported and left out, while the other roots still come back.
  std::vector<TlvNode> out;
  auto roots = records::collect_roots(view(b.bytes()), 0);
  EXPECT_TRUE(roots);
  std::uint64_t budget = 1'000'000;
  for (const auto& r : *roots) {
    auto node = records::decode(r, budget, 0);
    EXPECT_TRUE(node) << node.error().message;
    if (node) out.push_back(std::move(*node));
  }
  return out;
}

// Each part is already a framed record sequence, so raw() appends its bytes unchanged and the
// parts become siblings inside one 2000 record. The readers look in that record for layer (2002),
// hidden (2003), front material (2001), ids and attribute dictionaries.
RecordBuilder element(std::initializer_list<RecordBuilder> parts) {
  RecordBuilder inner;
  for (const auto& p : parts) inner.raw(p.bytes());
  RecordBuilder out;
  out.node(2000, inner);
  return out;
}

TEST(VffGeometry, VerticesEdgesAndFaces) {
  RecordBuilder model;
  model.node(2500, RecordBuilder().raw(id_record(1).bytes()).reals(2501, {1, 2, 3, 99}));  // 32 bytes: first three
  // 23 bytes is one short of three 8-byte reals. The vertex is left out without an error, so the
  // collection below still succeeds and holds one vertex.
  model.node(2500, RecordBuilder().raw(id_record(2).bytes()).leaf(2501, ByteVec(23, 0)));  // too short: dropped
  // Edge 10 refers to vertices 1 and 2 although vertex 2 was dropped above. The collector stores
  // the ids as read and does not check that they resolve. The zero in 3003 means no curve, so
  // edge_curves gets no entry, while the zero in 2002 is kept as layer 0.
  model.node(3000, RecordBuilder()
                       .raw(id_record(10).bytes())
                       .uint(3001, 1, 2)
                       .uint(3002, 2, 2)
                       .uint(3003, 0, 1)
                       .raw(element({RecordBuilder().uint(2002, 0, 1), RecordBuilder().uint(2003, 1, 1)}).bytes()));
  // The direction comes from 4002: a value of 1 gives -1, and an empty payload reads as 0 and
  // gives 1. A coedge with no 4002 record at all is dropped, which is why the empty payload of
  // coedge_b and the missing record of the dangling one have different results.
  RecordBuilder coedge_a;
  coedge_a.uint(4001, 10, 2).uint(4002, 1, 1);
  RecordBuilder coedge_b;
  coedge_b.uint(4001, 11, 2).leaf(4002, {});
  RecordBuilder dangling;
  dangling.uint(4001, 12, 2);
  RecordBuilder loop;
  loop.leaf(4000, coedge_a.bytes()).leaf(4000, coedge_b.bytes());
  // The single coedge of this loop is dropped, and a loop left without coedges is not stored. Two
  // 4500 records therefore give one loop on face 20.
  RecordBuilder empty_loop;
  empty_loop.leaf(4000, dangling.bytes());
  RecordBuilder loops;
  loops.node(4500, loop).node(4500, empty_loop);
  // Face 20 has no 3501 record, so its normal falls back to (0, 0, 1). The back material is read
  // from 3503 directly under the face, the front material from 2001 inside the 2000 record.
  model.node(3500, RecordBuilder()
                       .raw(id_record(20).bytes())
                       .node(3502, loops)
                       .uint(3503, 5, 1)
                       .raw(element({RecordBuilder().uint(2002, 42, 2), RecordBuilder().uint(2001, 3, 1)}).bytes()));
  model.node(3500, RecordBuilder().raw(id_record(21).bytes()).reals(3501, {0, 1, 0}));
  model.node(3500, RecordBuilder().raw(id_record(21).bytes()).reals(3501, {1, 0, 0}));  // replaces the earlier one
  const auto forest = trees(model);
  // The forest is kept in a local because its nodes view the bytes of the builder, and both have
  // to outlive the collection.
  decoded::GeometryBuilder g;
  ASSERT_TRUE(geometry::collect_geometry(forest, g));

  ASSERT_EQ(g.vertices.size(), 1u);
  EXPECT_EQ(g.vertices.at(1), (decoded::Point{1, 2, 3}));
  EXPECT_EQ(g.edges.at(10), (std::pair<std::optional<decoded::Id>, std::optional<decoded::Id>>{1, 2}));
  EXPECT_FALSE(g.edge_curves.contains(10));
  EXPECT_EQ(g.edge_layers.at(10), 0u);
  EXPECT_EQ(g.edge_flags.at(10), 1u);
  const auto& face = g.faces.at(20);
  ASSERT_EQ(face.loops.size(), 1u);
  ASSERT_EQ(face.loops[0].size(), 2u);
  EXPECT_EQ(face.loops[0][0].direction, -1);
  EXPECT_EQ(face.loops[0][1].direction, 1);
  EXPECT_EQ(face.layer, 42u);
  EXPECT_EQ(face.layer_text, "42");
  EXPECT_EQ(face.front_material, 3);
  EXPECT_EQ(face.back_material, 5);
  EXPECT_EQ(face.normal, (decoded::Vector{0, 0, 1}));
  EXPECT_EQ(g.faces.at(21).normal, (decoded::Vector{1, 0, 0}));
  EXPECT_TRUE(g.faces.at(21).loops.empty());
}

// One side's placement as SketchUp writes it: its flag word (bit 1: the
// texture is projected), the matrix and the projection direction.
struct Placement {
  // Bit 1 has the value 2, so the default of 1 describes a side that is not projected, and a flag
  // word of 2 or 3 one that is.
  std::uint32_t flags = 1;
  std::array<double, 3> direction{0, 0, 0};
};

// The chain is built from the inside out, since a record can be framed once its payload is
// complete. The finished nesting is 1500, 1501, 14001, 14002, 10000, then 10001 for the front and
// 10002 for the back, each holding a 10003 with the values. A missing level would hide the mapping
// from the reader.
RecordBuilder mapping_chain(bool complete, Placement front = {}, Placement back = {}) {
  ByteVec nine = RecordBuilder::f64({1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto side = [&](const Placement& p) {
    RecordBuilder values;
    // A usable matrix takes nine reals, 72 bytes. The incomplete form has 64 bytes, one real
    // short, so the record is present but gives no mapping.
    values.uint(10004, p.flags, 4).leaf(10005, complete ? nine : ByteVec(64, 0)).leaf(10006, RecordBuilder::f64({p.direction[0], p.direction[1], p.direction[2]}));
    RecordBuilder out;
    out.node(10003, values);
    return out;
  };
  RecordBuilder chain;
  chain.node(10001, side(front)).node(10002, side(back));
  RecordBuilder c;
  c.node(10000, chain);
  RecordBuilder b;
  b.node(14002, c);
  RecordBuilder a;
  a.node(14001, b);
  RecordBuilder top;
  top.node(1501, a);
  RecordBuilder holder;
  holder.node(1500, top);
  return holder;
}

TEST(VffGeometry, TextureMappingChainLaterRecordsOverride) {
  RecordBuilder one;
  one.node(3500, RecordBuilder().raw(id_record(1).bytes()).raw(element({mapping_chain(true)}).bytes()));
  RecordBuilder two;
  // The same face carries a complete chain followed by an incomplete one. The later chain takes
  // effect even though it is unusable: it clears both mappings instead of leaving the earlier
  // matrices in place.
  two.node(3500, RecordBuilder()
                     .raw(id_record(1).bytes())
                     .raw(element({mapping_chain(true)}).bytes())
                     .raw(element({mapping_chain(false)}).bytes()));
  decoded::GeometryBuilder g1, g2;
  const auto f1 = trees(one);
  const auto f2 = trees(two);
  ASSERT_TRUE(geometry::collect_geometry(f1, g1));
  ASSERT_TRUE(geometry::collect_geometry(f2, g2));
  ASSERT_TRUE(g1.faces.at(1).front_mapping);
  // Index 8 is the last of the nine reals, so the value 9 shows that the whole matrix was read in
  // stored order.
  EXPECT_EQ((*g1.faces.at(1).back_mapping)[8], 9.0);
  EXPECT_FALSE(g2.faces.at(1).front_mapping);
  EXPECT_FALSE(g2.faces.at(1).back_mapping);
}

// A side whose flag word has bit 1 set is projected along the direction that
// follows its matrix; a direction stored with bit 1 clear is not used.
TEST(VffGeometry, TextureMappingChainCarriesTheProjection) {
  struct Case {
    Placement front, back;
    bool front_projected, back_projected;
    std::optional<decoded::Vector> front_along, back_along;
  };
  // The first case stores the same direction on both sides, but the back has flags 1 and so gets
  // neither the projected mark nor a direction. In the last case both sides stay marked as
  // projected while a zero vector and one of length 1e-12 are refused as directions. The mark and
  // the direction have to be checked separately for that reason.
  const Case cases[] = {
      {{3, {0, -1, 0}}, {1, {0, -1, 0}}, true, false, decoded::Vector{0, -1, 0}, std::nullopt},
      {{0, {0, 0, 0}}, {3, {1, 2, 3}}, false, true, std::nullopt, decoded::Vector{1, 2, 3}},
      {{3, {0, 0, 0}}, {2, {0, 0, 1e-12}}, true, true, std::nullopt, std::nullopt},  // no usable direction
  };
  for (const auto& c : cases) {
    RecordBuilder model;
    model.node(3500, RecordBuilder().raw(id_record(1).bytes()).raw(element({mapping_chain(true, c.front, c.back)}).bytes()));
    decoded::GeometryBuilder g;
    const auto forest = trees(model);
    ASSERT_TRUE(geometry::collect_geometry(forest, g));
    const auto& face = g.faces.at(1);
    const auto label = fmt::format("flags {} / {}", c.front.flags, c.back.flags);
    ASSERT_TRUE(face.front_mapping) << label;
    EXPECT_EQ(face.front_projected, c.front_projected) << label;
    EXPECT_EQ(face.back_projected, c.back_projected) << label;
    EXPECT_EQ(face.front_projection, c.front_along) << label;
    EXPECT_EQ(face.back_projection, c.back_along) << label;
  }
}

// The name in 14004 comes before the 14005 that holds the entries, and the key in 14006 comes
// before its value in 14500. The order matters because the reader applies a name or key to what
// follows it. The value passed in is the typed record, such as 14503 for an integer, and 14500
// merely wraps it.
RecordBuilder dictionary(std::string_view name, std::string_view key, const RecordBuilder& value) {
  RecordBuilder entry;
  entry.text(14006, key).node(14500, value);
  RecordBuilder out;
  out.text(14004, name).node(14005, entry);
  return out;
}

TEST(VffGeometry, InstancesGuidesArcsAndFailures) {
  // Thirteen reals make up a transform: nine for the axes, three for the translation, here (5, 6,
  // 7), and a closing 1.
  ByteVec transform = RecordBuilder::f64({1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7, 1});
  RecordBuilder dict_holder;
  dict_holder.node(1500, dictionary("dynamic_attributes", "n", RecordBuilder().uint(14503, 5, 4)));
  RecordBuilder model;
  // The attribute dictionary sits between the layer and the hidden flag, so reading it must not
  // end the search through the 2000 record. Its integer appears twice in the result: as the text
  // "5" in properties, because the dictionary is dynamic_attributes, and as a typed Integer in
  // attribute_dictionaries.
  model.node(6500, RecordBuilder()
                       .leaf(6504, ByteVec(16, 0xAB))
                       .uint(6503, 7, 1)
                       .text(6501, "door")
                       .leaf(6502, transform)
                       .raw(element({RecordBuilder().uint(2002, 3, 1), dict_holder,
                                     RecordBuilder().uint(2003, 1, 1)})
                                .bytes()));
  // The eight reals are a point, a direction and two distances along it. The start is (0,0,0) + -5
  // * (1,0,0) = (-5,0,0). The distance 1e20 stands for an unbounded side, so no end point is set.
  model.node(17001, RecordBuilder().reals(17002, {0, 0, 0, 1, 0, 0, -5, 1e20}));
  model.node(17004, RecordBuilder().reals(17005, {1, 2, 3}).raw(element({RecordBuilder().uint(2002, 9, 1)}).bytes()));
  ByteVec frame;
  // Real i has the value i, so each stored value tells which input position it came from. With
  // real 6 dropped, index 6 holds 7; with real 13 dropped as well, index 12 holds 14.
  for (int i = 0; i < 16; ++i) {
    auto r = RecordBuilder::f64({static_cast<double>(i)});
    frame.insert(frame.end(), r.begin(), r.end());
  }
  // The id of an arc lies one level deeper than that of a vertex or an edge, inside a 19000
  // record.
  model.node(19500, RecordBuilder().node(19000, id_record(30)).leaf(19501, frame));
  const auto forest = trees(model);
  decoded::GeometryBuilder g;
  ASSERT_TRUE(geometry::collect_geometry(forest, g));
  ASSERT_EQ(g.instances.size(), 1u);
  const auto& inst = g.instances[0];
  EXPECT_FALSE(inst.id);
  // Each of the 16 bytes becomes two upper-case hex digits, which gives 32 characters without
  // separators.
  EXPECT_EQ(inst.guid, std::string(32, 'A').replace(1, 1, "B").substr(0, 2) + std::string("ABABABABABABABABABABABABABABAB"));
  EXPECT_EQ(inst.definition, 7);
  EXPECT_EQ(inst.name, "door");
  EXPECT_EQ(inst.layer, "3");
  EXPECT_TRUE(inst.hidden);
  EXPECT_EQ(inst.transform.size(), 13u);
  EXPECT_EQ(inst.properties.at("n"), "5");
  EXPECT_EQ(inst.attribute_dictionaries.at("dynamic_attributes").at("n"), (PA{PA::Integer{5}}));
  EXPECT_EQ(inst.record_offset, 0u);
  ASSERT_EQ(g.construction_lines.size(), 1u);
  EXPECT_EQ(g.construction_lines[0].start_point, (decoded::Point{-5, 0, 0}));
  EXPECT_FALSE(g.construction_lines[0].end_point);
  ASSERT_EQ(g.construction_points.size(), 1u);
  EXPECT_EQ(g.construction_points[0].layer, "9");
  const auto& arc = g.arcs.at(30);
  EXPECT_EQ(arc[6], 7.0);   // real 6 is dropped
  EXPECT_EQ(arc[12], 14.0);  // real 13 is dropped

  RecordBuilder short_transform;
  // 96 bytes hold twelve reals, one short of a transform. Unlike a short vertex, which is skipped,
  // this stops the whole collection with an error, so callers have to check the result.
  short_transform.node(6500, RecordBuilder().leaf(6502, ByteVec(96, 0)));
  decoded::GeometryBuilder g2;
  const auto f2 = trees(short_transform);
  auto failed = geometry::collect_geometry(f2, g2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "binary read exceeds buffer");

  RecordBuilder wide_id;
  // An id of nine bytes does not fit in 64 bits. The error is passed up even though the position
  // of this vertex is valid.
  wide_id.node(2500, RecordBuilder().leaf(1502, ByteVec(9, 1)).reals(2501, {0, 0, 0}));
  decoded::GeometryBuilder g3;
  const auto f3 = trees(wide_id);
  EXPECT_EQ(geometry::collect_geometry(f3, g3).error().message, "varint exceeds 64 bits");
}

TEST(VffGeometry, LayersMaterialsAndDefinitions) {
  RecordBuilder layer_a;
  layer_a.text(15501, "Walls").raw(id_record(5).bytes()).uint(15502, 1, 1);
  // Roof has no id, so it is missing from layer_ids but still present in the hidden map, which is
  // keyed by name. Its 15502 of 2 does not count as hidden, while the 1 of Walls does.
  RecordBuilder layer_b;
  layer_b.text(15501, "Roof").uint(15502, 2, 1);
  RecordBuilder layer_c;
  layer_c.raw(id_record(6).bytes());  // no name: skipped
  RecordBuilder layers;
  layers.node(15500, layer_a).node(15500, layer_b).node(15500, layer_c);
  RecordBuilder materials;
  // The number here is the payload of 1500 itself, with no 1502 record nested inside it, and the
  // material is still found under id 9.
  materials.node(13000, RecordBuilder().uint(1500, 9, 2).text(13004, "Brick"));
  RecordBuilder behaviour;
  behaviour.uint(7005, 1, 1).leaf(7006, {}).uint(7006, 1, 1);
  RecordBuilder inner_def;
  inner_def.node(5500, RecordBuilder().raw(id_record(101).bytes()).text(5502, "inner"));
  RecordBuilder def;
  // The order of the children matters for the id. The vertex with id 77 comes before the nested
  // definition with id 101, so 77 is found first and becomes the key of the chair.
  def.uint(5507, 2, 1)
      .leaf(5501, ByteVec(16, 0x01))
      .text(5502, "Chair")
      .leaf(7000, behaviour.bytes())
      .node(2500, RecordBuilder().raw(id_record(77).bytes()).reals(2501, {0, 0, 1}))
      .node(6000, inner_def);
  // Nothing in this definition carries an id at any depth, so there is no key to store it under.
  // It is skipped without an error, and two definitions remain.
  RecordBuilder orphan;
  orphan.node(5500, RecordBuilder().text(5502, "no id"));
  RecordBuilder top;
  top.node(15001, layers).node(503, materials).node(5500, def).raw(orphan.bytes());
  const auto forest = trees(top);
  std::map<decoded::Id, std::string> layer_ids, material_ids;
  std::map<std::string, bool> hidden;
  std::map<decoded::Id, decoded::RawDefinition> definitions;
  ASSERT_TRUE(geometry::collect_layers(forest, layer_ids, hidden));
  ASSERT_TRUE(geometry::collect_material_ids(forest, material_ids));
  ASSERT_TRUE(geometry::collect_definitions(forest, definitions));
  EXPECT_EQ(layer_ids, (std::map<decoded::Id, std::string>{{5, "Walls"}}));
  EXPECT_EQ(hidden, (std::map<std::string, bool>{{"Walls", true}, {"Roof", false}}));
  EXPECT_EQ(material_ids, (std::map<decoded::Id, std::string>{{9, "Brick"}}));
  ASSERT_EQ(definitions.size(), 2u);
  // The chair has no id of its own: the first id found below it (its vertex) names it.
  const auto& chair = definitions.at(77);
  EXPECT_EQ(chair.name, "Chair");
  EXPECT_TRUE(chair.is_image);
  EXPECT_FALSE(chair.definition_marker);
  EXPECT_TRUE(chair.definition_bit_a);
  EXPECT_TRUE(chair.definition_bit_b);
  EXPECT_EQ(chair.guid, "01010101010101010101010101010101");
  EXPECT_EQ(chair.geometry.vertices.size(), 1u);
  EXPECT_EQ(definitions.at(101).name, "inner");
}

TEST(VffGeometry, NestedDefinitionsStayWithinTheEntryBudget) {
  // Each definition also collects the geometry of the definitions inside it, so
  // ten nested levels store the five vertices at the bottom ten times.
  RecordBuilder level;
  for (int v = 0; v < 5; ++v) {
    level.node(2500, RecordBuilder().raw(id_record(1000 + v).bytes()).reals(2501, {0, 0, 0}));
  }
  // Each turn wraps what was built so far, so id 1 is innermost and id 10 outermost. The id is
  // written ahead of the nested content so that a definition is keyed by its own id and not by one
  // found deeper.
  for (int depth = 0; depth < 10; ++depth) {
    RecordBuilder def;
    def.raw(id_record(static_cast<std::uint64_t>(depth + 1)).bytes()).raw(level.bytes());
    RecordBuilder wrapper;
    wrapper.node(5500, def);
    level = wrapper;
  }
  const auto forest = trees(level);
  std::map<decoded::Id, decoded::RawDefinition> generous, tight;
  geometry::EntryBudget enough{100};
  ASSERT_TRUE(geometry::collect_definitions(forest, generous, &enough));
  EXPECT_EQ(generous.size(), 10u);
  EXPECT_EQ(generous.at(10).geometry.vertices.size(), 5u);
  // One entry is charged for each definition and one for each stored vertex, counting the repeats:
  // 10 + 10 * 5 = 60, which leaves 40 of 100. The limit of 30 below lies under 60, so the same
  // forest is refused.
  EXPECT_EQ(enough.remaining, 100u - 10 - 50);
  geometry::EntryBudget small{30};
  auto refused = geometry::collect_definitions(forest, tight, &small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, decoded::ErrorKind::ResourceLimit);
  EXPECT_EQ(refused.error().message, "VFF geometry record count exceeds the model budget");
}

TEST(VffAttributes, DictionariesEntriesAndValues) {
  using attributes::read_dictionaries;
  decoded::records::AttributeDictionaries out;
  RecordBuilder seq = dictionary("dynamic_attributes", "a", RecordBuilder().uint(14503, 5, 4));
  read_dictionaries(view(seq.bytes()), out, 0);
  EXPECT_EQ(out.at("dynamic_attributes").at("a"), (PA{PA::Integer{5}}));

  // A value before any key is searched for entries instead.
  RecordBuilder inside;
  // This value has no key in front of it, but it contains an entry of its own, and that entry ends
  // up in the dictionary as "k" with the text "v".
  inside.text(14006, "k").node(14500, RecordBuilder().text(14509, "v"));
  RecordBuilder entries;
  // The value after the zero-length key is not stored, so the dictionary keeps a single entry.
  entries.node(14500, inside).leaf(14006, {}).node(14500, RecordBuilder().uint(14506, 2, 1));
  RecordBuilder d2;
  // The second name has no 14005 after it. A dictionary is created as soon as its name is read, so
  // "last" exists and is empty.
  d2.text(14004, "second").node(14005, entries).text(14004, "last");
  decoded::records::AttributeDictionaries out2;
  read_dictionaries(view(d2.bytes()), out2, 0);
  EXPECT_EQ(out2.at("second").size(), 1u);
  EXPECT_EQ(out2.at("second").at("k"), (PA{PA::Text{"v"}}));
  EXPECT_TRUE(out2.at("last").empty());

  RecordBuilder twice;
  // A repeated dictionary name starts over instead of merging: the entry "x" is gone and "y"
  // remains.
  twice.raw(dictionary("d", "x", RecordBuilder().uint(14503, 1, 4)).bytes())
      .raw(dictionary("d", "y", RecordBuilder().uint(14503, 2, 4)).bytes());
  decoded::records::AttributeDictionaries out3;
  read_dictionaries(view(twice.bytes()), out3, 0);
  EXPECT_EQ(out3.at("d").size(), 1u);
  EXPECT_TRUE(out3.at("d").contains("y"));

  auto value = [](const RecordBuilder& b) { return attributes::attribute_value(view(b.bytes()), 0); };
  // Four bytes are too few for a real, so the result is the empty attribute value and not an
  // error.
  EXPECT_EQ(value(RecordBuilder().leaf(14505, ByteVec(4, 0))), PA{});
  // Booleans count as true for a stored 2 as well as a 1.
  EXPECT_EQ(value(RecordBuilder().uint(14506, 2, 1)), (PA{PA::Boolean{true}}));
  EXPECT_EQ(value(RecordBuilder().reals(14511, {2.5})), (PA{PA::SecondReal{2.5}}));
  EXPECT_EQ(value(RecordBuilder().reals(14517, {1, 2, 3})), (PA{PA::SecondTriple{{1, 2, 3}}}));
  RecordBuilder array;
  // Each array element is wrapped in its own 14500 and keeps its own type, so one array can mix an
  // integer, a text and a real.
  array.node(14500, RecordBuilder().uint(14503, 1, 4))
      .node(14500, RecordBuilder().text(14509, "t"))
      .node(14500, RecordBuilder().reals(14505, {0.5}));
  EXPECT_EQ(value(RecordBuilder().node(14510, array)),
            (PA{PA::Array{{PA{PA::Integer{1}}, PA{PA::Text{"t"}}, PA{PA::Real{0.5}}}}}));
}

TEST(VffAttributes, ArrayNestingDepthLimit) {
  // Every array level adds two records, a 14510 and the 14500 of its element, around the integer
  // 7.
  auto nested = [](int arrays) {
    RecordBuilder v;
    v.uint(14503, 7, 4);
    for (int i = 0; i < arrays; ++i) {
      RecordBuilder element;
      element.node(14500, v);
      RecordBuilder array;
      array.node(14510, element);
      v = array;
    }
    return v;
  };
  auto innermost = [](PA value) {
    while (auto* a = std::get_if<PA::Array>(&value.value)) {
      // The marker text keeps an array that was cut to zero elements apart from the empty value
      // that the depth limit leaves behind. Without it the two outcomes could be confused.
      if (a->value.empty()) return PA{PA::Text{"empty array"}};
      // The element is copied out first because it lives inside the array that value owns, and
      // assigning to value replaces that array.
      PA next = a->value[0];
      value = next;
    }
    return value;
  };
  // With 62 arrays the integer at the bottom is still read. With 63 the arrays themselves remain,
  // but the innermost value comes back empty, and no error is raised.
  for (const auto& [arrays, expected] : {std::pair{62, PA{PA::Integer{7}}}, std::pair{63, PA{}}}) {
    decoded::records::AttributeDictionaries out;
    RecordBuilder d = dictionary("deep", "k", nested(arrays));
    attributes::read_dictionaries(view(d.bytes()), out, 0);
    EXPECT_EQ(innermost(out.at("deep").at("k")), expected) << arrays;
  }
}

RecordBuilder plane(std::initializer_list<double> abcd, std::optional<std::uint64_t> id, bool hidden = false) {
  RecordBuilder p;
  p.reals(17501, abcd).text(17502, "Cut").text(17503, "A");
  // Without an id the whole 2000 record is left out, and so is the hidden flag, which means hidden
  // has an effect only when an id is given.
  if (id) {
    RecordBuilder identity;
    identity.uint(1502, *id, 2);
    p.raw(element({RecordBuilder().node(1500, identity), RecordBuilder().uint(2003, hidden ? 1 : 0, 1)}).bytes());
  }
  RecordBuilder out;
  out.node(17500, p);
  return out;
}

TEST(VffSections, PlanesAndActiveId) {
  // The plane (0,0,0,5) has no normal and the third has a NaN distance, so both are dropped and
  // the walk goes on. The record that claims 1000 bytes is different: its end is unknown, so plane
  // 11 behind it cannot be reached. The planes left are id 4 and the one without an id.
  RecordBuilder list;
  list.raw(plane({0, 0, 1, -5}, 4, true).bytes())
      .raw(plane({0, 0, 0, 5}, 8).bytes())
      .raw(plane({0, 0, 1, NAN}, 9).bytes())
      .raw(plane({1, 0, 0, 0}, std::nullopt).bytes())
      .lying(17500, 1000, {})
      .raw(plane({0, 1, 0, 0}, 11).bytes());
  RecordBuilder holder;
  // The first 5012 decides which plane is active. If the later 99 replaced the 4, planes[0] would
  // not be active.
  holder.uint(5012, 4, 1).uint(5012, 99, 1).node(5011, list);
  RecordBuilder top;
  top.node(5000, holder);
  const auto forest = trees(top);
  std::vector<vornet_skp::sections::SectionPlane> planes;
  decode::vff::sections::collect(forest[0], planes);
  ASSERT_EQ(planes.size(), 2u);  // degenerate and NaN dropped; the walk ends at the damage
  EXPECT_TRUE(planes[0].active);
  EXPECT_TRUE(planes[0].hidden);
  EXPECT_EQ(planes[0].name, "Cut");
  EXPECT_EQ(planes[0].label, "A");
  EXPECT_FALSE(planes[1].id);
  EXPECT_FALSE(planes[1].active);

  RecordBuilder nine;
  nine.leaf(5012, ByteVec(9, 4)).node(5011, plane({0, 0, 1, 0}, 4));
  RecordBuilder invalid_first;
  // The empty first 5012 counts as the deciding one, so the valid 4 after it is not used and the
  // plane stays inactive. The nine-byte value above has the same effect because it cannot be read
  // as an id.
  invalid_first.leaf(5012, {}).uint(5012, 4, 1).node(5011, plane({0, 0, 1, 0}, 4));
  for (const auto& b : {nine, invalid_first}) {
    RecordBuilder t;
    t.node(5000, b);
    const auto f = trees(t);
    std::vector<vornet_skp::sections::SectionPlane> p;
    decode::vff::sections::collect(f[0], p);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FALSE(p[0].active);
  }
}

TEST(VffShadow, SecondsSince1970) {
  // The first 26000 holds the value under test. The second always holds a valid zero, so a reader
  // that moved on to it would return 1970 where no time is expected.
  auto at = [](std::optional<std::uint64_t> seconds, std::size_t width = 4) {
    RecordBuilder inner;
    if (seconds) inner.uint(26001, *seconds, width);
    RecordBuilder outer;
    outer.text(1, "skip").node(26000, inner).node(26000, RecordBuilder().uint(26001, 0, 4));
    return shadow::time(view(outer.bytes()));
  };
  EXPECT_EQ(at(0), decoded::LocalDateTime::valid(1970, 1, 1, 0, 0, 0));
  EXPECT_EQ(at(951'782'400), decoded::LocalDateTime::valid(2000, 2, 29, 0, 0, 0));
  // This is 2^32 - 1, the largest value that four bytes can hold.
  EXPECT_EQ(at(4'294'967'295), decoded::LocalDateTime::valid(2106, 2, 7, 6, 28, 15));
  // The time must be exactly as wide as the reader expects: eight bytes are refused even though
  // the number 5 would fit.
  EXPECT_FALSE(at(5, 8));
  EXPECT_FALSE(at(std::nullopt));  // the second 26000 is not tried
  // The step is 997 days less 997 seconds, so both the date and the time of day change on each of
  // the 50 rounds. The counter has 64 bits because a 32-bit one could never reach the end value.
  for (std::uint64_t s = 0; s < 4'294'967'296ULL; s += 86'399ULL * 997) EXPECT_TRUE(shadow::from_unix_seconds(static_cast<std::uint32_t>(s)));
}

// A given eye_size puts an extra 13501 of that many zero bytes ahead of the good one, to test
// which of the two counts. A negative ortho leaves 13506 out.
RecordBuilder camera(std::optional<std::size_t> eye_size, int ortho) {
  RecordBuilder c;
  if (eye_size) c.leaf(13501, ByteVec(*eye_size, 0));
  c.reals(13501, {1, 2, 3}).reals(13502, {4, 5, 6}).reals(13508, {50});
  if (ortho >= 0) c.uint(13506, static_cast<std::uint64_t>(ortho), 1);
  return c;
}

TEST(VffPages, ScenesFlagsAndCameras) {
  RecordBuilder id_a;
  id_a.uint(1502, 0x2A, 1);
  // The id matches the 28002 of the group below, which is what makes this page the selected one.
  // The section plane ids in 29009 are each preceded by their byte count: 2, 34 12 gives 0x1234
  // and 1, FF gives 0xFF.
  RecordBuilder page1;
  page1.node(28500, RecordBuilder().text(28501, "Front").node(1500, id_a))
      .node(29002, RecordBuilder().node(13500, camera(std::nullopt, 0)))
      .uint(29001, 0x50, 4)
      .leaf(29009, {2, 0x34, 0x12, 1, 0xFF})
      .leaf(29003, {0, 5})
      .leaf(29019, {})
      .uint(29018, 7, 2)
      .node(29006, RecordBuilder().node(26000, RecordBuilder().uint(26001, 0, 4)));
  RecordBuilder page2;
  page2.node(28500, RecordBuilder().text(28501, "Only a name"));
  RecordBuilder page3;
  // The 29019 says that an environment is stored, but its id in 29018 has nine bytes and cannot be
  // read, which gives StoredWithoutId. The 29009 holds the single byte 1, a count with no id byte
  // behind it, so the list as a whole is treated as absent.
  page3.uint(29001, 0x90, 4).leaf(29019, {}).leaf(29018, ByteVec(9, 1)).uint(29009, 1, 1);
  RecordBuilder page4;
  // An id in 29018 has no effect without a 29019, so this page reports NotStored.
  page4.uint(29001, 0x100, 4).uint(29018, 3, 1);
  RecordBuilder pages;
  // The last 29000 is empty and gives no page. Four pages come from this group and one from the
  // second, which makes five.
  pages.node(29000, page1).node(29000, page2).node(29000, page3).node(29000, page4).leaf(29000, {});
  RecordBuilder group;
  group.uint(28002, 0x2A, 1).node(28001, pages);
  RecordBuilder group2;
  group2.node(28001, RecordBuilder().node(29000, page2));
  RecordBuilder list;
  list.node(28000, group).node(28000, group2);
  RecordBuilder top;
  top.node(519, list);
  const auto forest = trees(top);
  const auto result = pages_dimensions::parse_pages(&forest[0]);
  ASSERT_EQ(result.size(), 5u);
  const auto& p1 = result[0];
  EXPECT_EQ(p1.name, "Front");
  EXPECT_TRUE(p1.selected);
  EXPECT_TRUE(p1.camera.orthographic);
  EXPECT_EQ(p1.camera.field_of_view, 50.0);
  EXPECT_EQ(p1.camera.eye, (decoded::Point{1, 2, 3}));
  ASSERT_TRUE(p1.section_plane_ids);
  EXPECT_EQ(*p1.section_plane_ids, (std::vector<decoded::Id>{0x1234, 0xFF}));
  EXPECT_TRUE(p1.hidden_entity_ids.empty());  // 00 05: no ids
  // The two hide marks depend on 29001: 0x50 sets both, 0x90 the first, 0x100 the second, and a
  // page without the record has neither.
  EXPECT_TRUE(p1.hide_entities_first && p1.hide_entities_second);
  EXPECT_EQ(p1.environment_ref, (decoded::EnvironmentRef{decoded::EnvironmentRef::State::Id, 7}));
  EXPECT_TRUE(p1.shadow_time);
  const auto& p2 = result[1];
  EXPECT_EQ(p2.name, "Only a name");
  EXPECT_FALSE(p2.selected);
  // A page without a camera record still has a camera value, with no eye and a field of view of
  // 35.
  EXPECT_FALSE(p2.camera.eye);
  EXPECT_EQ(p2.camera.field_of_view, 35.0);
  EXPECT_FALSE(p2.section_plane_ids);
  EXPECT_FALSE(p2.shadow_time);
  EXPECT_FALSE(p2.hide_entities_first || p2.hide_entities_second);
  EXPECT_EQ(result[2].environment_ref.state, decoded::EnvironmentRef::State::StoredWithoutId);
  EXPECT_FALSE(result[2].section_plane_ids);
  EXPECT_TRUE(result[2].hide_entities_first && !result[2].hide_entities_second);
  EXPECT_EQ(result[3].environment_ref.state, decoded::EnvironmentRef::State::NotStored);
  EXPECT_TRUE(!result[3].hide_entities_first && result[3].hide_entities_second);
  EXPECT_FALSE(result[4].selected);  // the second group has no selection
  EXPECT_TRUE(pages_dimensions::parse_pages(nullptr).empty());

  auto cam = [](const RecordBuilder& b) { return pages_dimensions::parse_camera(view(b.bytes())); };
  EXPECT_FALSE(cam(camera(23, -1)).eye);  // a short first 13501 hides the later one
  // The meaning of 13506 is inverted: 0 is orthographic and 1 is not. A missing record also gives
  // false, so it cannot be treated as a stored 0.
  EXPECT_FALSE(cam(camera(std::nullopt, 1)).orthographic);
  EXPECT_FALSE(cam(camera(std::nullopt, -1)).orthographic);
  EXPECT_EQ(pages_dimensions::id_list(view(ByteVec{2, 0x34, 0x12, 1, 0xFF})), (std::vector<decoded::Id>{0x1234, 0xFF}));
}

// A 21001 of 0 goes with an attached end, whose position is looked up through the ids in 21500.
// The vertex id is written in two bytes because the lookup key is the hex text of the raw bytes:
// vertex 1 becomes "0100", and another width would give another key. The instance id has a count
// byte in front, so {2, 3, 0} becomes "0300".
RecordBuilder endpoint_on_vertex(std::uint64_t vertex, std::optional<std::uint64_t> instance) {
  RecordBuilder refs;
  refs.uint(21501, vertex, 2);
  if (instance) refs.leaf(21502, {2, static_cast<unsigned char>(*instance), 0});
  RecordBuilder attached;
  attached.node(21500, refs);
  RecordBuilder anchor;
  anchor.uint(21001, 0, 4).node(21003, attached);
  RecordBuilder out;
  out.node(21000, anchor);
  return out;
}

// A 21001 of 1 goes with a free end, whose point is stored directly in 21002.
RecordBuilder endpoint_free(std::initializer_list<double> p) {
  RecordBuilder anchor;
  anchor.uint(21001, 1, 4).reals(21002, p);
  RecordBuilder out;
  out.node(21000, anchor);
  return out;
}

// The mode chooses how the offset is formed from the two vectors and the distance 2. Mode 1 scales
// their cross product: (1,0,0) x (0,1,0) * 2 = (0,0,2). Mode 2 scales the second vector by the
// negative distance: (0,1,0) * -2 = (0,-2,0).
RecordBuilder dimension_record(const RecordBuilder& start, const RecordBuilder& end, std::optional<std::uint32_t> mode,
                               bool vectors = true) {
  RecordBuilder body;
  body.node(23501, start).node(23502, end);
  if (vectors) body.reals(23503, {1, 0, 0}).reals(23504, {0, 1, 0});
  body.reals(23506, {2});
  if (mode) body.uint(23505, *mode, 4);
  RecordBuilder out;
  out.node(23500, body);
  return out;
}

TEST(VffDimensions, ByteSearchResolvesEndpoints) {
  pages_dimensions::VertexPositions vertices{{"0100", {1, 1, 1}}};
  pages_dimensions::InstanceTransforms instances{{"0300", {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0, 1}}};
  RecordBuilder model;
  // Four dimensions go in and three come out. The third refers to vertex 2, which has no known
  // position, so the whole record is dropped. An unknown instance is milder: the end of the second
  // dimension names instance 4, and its vertex is used where it stands, at (1,1,1).
  model.text(1, "noise")
      .raw(dimension_record(endpoint_on_vertex(1, std::nullopt), endpoint_free({5, 5, 5}), 1).bytes())
      .raw(dimension_record(endpoint_on_vertex(1, 3), endpoint_on_vertex(1, 4), 2).bytes())
      .raw(dimension_record(endpoint_on_vertex(2, std::nullopt), endpoint_free({0, 0, 0}), 1).bytes())
      .raw(dimension_record(endpoint_free({0, 0, 0}), endpoint_free({1, 0, 0}), 2, false).bytes());
  pages_dimensions::DimensionScan scan;
  const auto dims = pages_dimensions::parse_dimensions(view(model.bytes()), vertices, instances, scan);
  ASSERT_EQ(dims.size(), 3u);
  EXPECT_EQ(dims[0].start, (decoded::Point{1, 1, 1}));
  EXPECT_EQ(dims[0].end, (decoded::Point{5, 5, 5}));
  EXPECT_EQ(dims[0].offset, (decoded::Vector{0, 0, 2}));
  EXPECT_EQ(dims[1].start, (decoded::Point{11, 1, 1}));  // moved by the instance holding the vertex
  EXPECT_EQ(dims[1].end, (decoded::Point{1, 1, 1}));
  // The negative zeros come from multiplying 0 by -2. They compare equal to 0, so the signs do not
  // affect the check.
  EXPECT_EQ(dims[1].offset, (decoded::Vector{-0.0, -2, -0.0}));
  EXPECT_FALSE(dims[2].offset);  // mode 2 without vectors
  EXPECT_FALSE(scan.exhausted);

  // A record of 39 payload bytes is never read.
  RecordBuilder small;
  small.lying(23500, 39, ByteVec(39, 0));
  EXPECT_TRUE(pages_dimensions::parse_dimensions(view(small.bytes()), vertices, instances, scan).empty());
}

TEST(VffDimensions, HostileScanIsBoundedAndCancellable) {
  // Twelve-byte filler records whose payloads look like dimension headers that
  // claim the rest of the data: every candidate lists all the fillers after it,
  // quadratic work if nothing bounds it.
  constexpr std::uint32_t kFillers = 40'000;
  ByteVec hostile;
  for (std::uint32_t k = 0; k < kFillers; ++k) {
    // The claimed length ends exactly at the end of the data, so each candidate looks well formed.
    // The first filler claims 12 * 39,999 = 479,988 bytes. Listing every later filler for every
    // candidate would add up to about 800 million steps.
    const std::uint32_t rest = 12 * (kFillers - k - 1);
    // The first six bytes are a header with tag 0x0101 and length 6. The payload starts with CC
    // 5B, the little-endian tag 23500 of a dimension, followed by the claimed length in four
    // bytes.
    hostile.insert(hostile.end(), {0x01, 0x01, 6, 0, 0, 0, 0xCC, 0x5B});
    for (int i = 0; i < 4; ++i) hostile.push_back(static_cast<unsigned char>(rest >> (8 * i)));
  }
  pages_dimensions::VertexPositions vertices{{"00", {0, 0, 0}}};
  pages_dimensions::DimensionScan scan;
  const auto start = std::chrono::steady_clock::now();
  pages_dimensions::parse_dimensions(view(hostile), vertices, {}, scan);
  EXPECT_TRUE(scan.exhausted);
  // The time limit is generous so that slow machines pass. The exact sign of the bound is the
  // exhausted flag above.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  int polls = 0;
  // The callback answers no on the first poll and yes from the second on, so the test passes only
  // if the scan keeps asking while it works.
  pages_dimensions::DimensionScan cancelling{[&polls] { return ++polls > 1; }, 0, false, false};
  pages_dimensions::parse_dimensions(view(hostile), vertices, {}, cancelling);
  EXPECT_TRUE(cancelling.cancelled);
}

TEST(VffScans, VertexKeysAndAccumulatedInstanceTransforms) {
  RecordBuilder inner_instance;
  // The inner instance is shifted by 5 along y and the outer by 10 along x. The transform stored
  // for the inner one has both, since visit() passes the accumulated transform down to nested
  // instances. Translation starts at index 9.
  inner_instance.raw(element({id_record(0x22)}).bytes())
      .reals(6502, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 1});
  RecordBuilder outer_instance;
  outer_instance.raw(element({id_record(0x11)}).bytes())
      .reals(6502, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0, 1})
      .node(6500, inner_instance);
  RecordBuilder top;
  top.node(6500, outer_instance).node(2500, RecordBuilder().raw(id_record(0x33).bytes()).reals(2501, {1, 2, 3}));
  const auto forest = trees(top);
  pages_dimensions::InstanceTransforms transforms;
  pages_dimensions::VertexPositions positions;
  for (const auto& n : forest) {
    pages_dimensions::scan_instance_transforms::visit(n, {}, transforms);
    pages_dimensions::scan_vertex_positions::visit(n, positions);
  }
  // Keys are the hex text of the id bytes as stored. The ids here take four little-endian bytes,
  // so 0x22 becomes "22000000", not "22".
  ASSERT_TRUE(transforms.contains("22000000"));
  EXPECT_EQ(transforms.at("22000000")[9], 10.0);
  EXPECT_EQ(transforms.at("22000000")[10], 5.0);
  EXPECT_EQ(positions.at("33000000"), (decoded::Point{1, 2, 3}));
}

TEST(VffEnvironments, ReferencesAndActiveId) {
  RecordBuilder place;
  // The folder is taken from the path, as the part between "environments/" and the file name. An
  // environment without a 31502, such as the second one, uses its own name as the folder.
  place.text(8500, "environments/Sky Folder/sky.hdr");
  RecordBuilder env1;
  env1.node(1500, RecordBuilder().uint(1502, 7, 1)).text(31501, "Sky").node(31502, place);
  RecordBuilder env2;
  env2.node(1500, RecordBuilder().uint(1502, 8, 1)).text(31501, "Plain");
  RecordBuilder env3;
  env3.node(1500, RecordBuilder().leaf(1502, ByteVec(9, 1)));  // no usable id: skipped
  RecordBuilder list;
  list.node(31500, env1).node(31500, env2).node(31500, env3);
  RecordBuilder holder;
  holder.uint(31002, 7, 1).node(31001, list).leaf(31002, ByteVec(9, 1));
  RecordBuilder payload;
  payload.node(31000, holder);
  std::vector<decoded::RawEnvironment> envs;
  // Starting from 3 makes it visible that the reader clears the old value, and does not just leave
  // an optional that was empty all along. Here the last 31002 decides, unlike the active section
  // plane, where the first 5012 does.
  std::optional<std::int64_t> active = 3;
  decode::vff::environments::collect(view(payload.bytes()), envs, active);
  ASSERT_EQ(envs.size(), 2u);
  EXPECT_EQ(envs[0].folder, "Sky Folder");
  EXPECT_EQ(envs[1].folder, "Plain");
  EXPECT_FALSE(active);  // a 9-byte 31002 after a valid one
}

TEST(VffMetadata, UnitsBehindNestedRecords) {
  // Each level wraps the units in another 100 record. The search finds them behind 64 levels and
  // gives up at 65 with no value, the same result as for data that has no 109 at all.
  auto nest = [](int levels) {
    RecordBuilder b;
    b.text(109, "Millimeters");
    for (int i = 0; i < levels; ++i) {
      RecordBuilder outer;
      outer.node(100, b);
      b = outer;
    }
    return b;
  };
  EXPECT_EQ(metadata::read_meta_units(view(nest(0).bytes())), "Millimeters");
  EXPECT_EQ(metadata::read_meta_units(view(nest(64).bytes())), "Millimeters");
  EXPECT_FALSE(metadata::read_meta_units(view(nest(65).bytes())));
  EXPECT_FALSE(metadata::read_meta_units(view(RecordBuilder().text(1, "x").bytes())));
}

}  // namespace
