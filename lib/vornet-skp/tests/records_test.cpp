// The tagged-record framing of "model.dat": iteration, the top-level split and
// the tree decoder with its nesting limit and node budget.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decode/vff/flat_tree.hpp"
#include "decode/vff/records.hpp"
#include "fixtures.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace {

using namespace vornet_skp;
using namespace vornet_skp::decode::vff;
using namespace skp_test;

TEST(VffTag, TextAndDecimalForms) {
  // The text form shows the two bytes in stored order, low byte first. Tag 1500 is 0x05DC, so it
  // reads "DC05" and not "05DC".
  EXPECT_EQ(Tag::from_bytes(0xDC, 0x05).as_str(), "DC05");
  EXPECT_EQ(Tag::from_bytes(0x0A, 0xF0).as_str(), "0AF0");
  EXPECT_EQ(hex_upper(view(ByteVec{0x00, 0xAB, 0x7F})), "00AB7F");
  EXPECT_EQ(hex_upper({}), "");
}

TEST(VffRecords, IterationStopsAtDamage) {
  RecordBuilder seq;
  seq.text(1501, "ab").text(2002, "c");
  ByteVec bytes = seq.bytes();
  // A header takes six bytes, two for the tag and four for the length, so five bytes cannot form
  // one.
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});  // five bytes: a truncated header

  // The base of 100 is added to the reported offsets. The first record takes 6 + 2 bytes, which
  // puts the second at 108.
  records::Records it(view(bytes), 100);
  auto first = it.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->offset, 100u);
  auto second = it.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->offset, 108u);
  auto broken = it.next();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "truncated VFF record header");
  EXPECT_EQ(broken.error().kind, decoded::ErrorKind::OutOfRange);
  // The error is reported once. After it the iterator is at its end and returns success with no
  // record, so a loop that goes on after an error still terminates.
  auto after = it.next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  std::size_t whole = 0;
  // fields() is the lenient counterpart: it yields the two whole records and stops at the damage
  // without reporting it.
  for (const auto& field : records::fields(view(bytes))) whole += field.payload.size() > 0 ? 1 : 0;
  EXPECT_EQ(whole, 2u);
  EXPECT_TRUE(records::first_field(view(bytes), "D207"));
  EXPECT_FALSE(records::first_field(view(bytes), "ABCD"));
  // A tag text must match in full. "D20" is a prefix of the "D207" found above and still finds
  // nothing.
  EXPECT_FALSE(records::first_field(view(bytes), "D20"));

  RecordBuilder overrun;
  overrun.lying(1500, 4, {1, 2, 3});
  records::Records o(view(overrun.bytes()), 0);
  EXPECT_EQ(o.next().error().message, "VFF record payload exceeds its container");
  EXPECT_TRUE(records::collect_roots({}, 0)->empty());
}

TEST(VffRecords, ModelRootsOpensWrapperAndDefinitionList) {
  // The 500 record is opened and its children become the roots. Their offsets still count from the
  // start of the data, so the first one is at 6, right behind the header of the wrapper.
  RecordBuilder inner;
  inner.text(502, "").text(506, "x");
  RecordBuilder wrapped;
  wrapped.node(500, inner);
  auto roots = records::model_roots(view(wrapped.bytes()));
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].offset, 6u);
  EXPECT_EQ((*roots)[1].tag.as_str(), "FA01");

  RecordBuilder defs;
  // The definitions take the place of the 505 that held them, and the record with tag 1 between
  // them is left out. The result is the 502 followed by three 5500 records in stored order.
  defs.text(5500, "a").text(1, "skip").text(5500, "b").text(5500, "c");
  RecordBuilder list6001;
  list6001.node(6001, defs);
  RecordBuilder list6000;
  list6000.node(6000, list6001);
  RecordBuilder model;
  model.text(502, "").node(505, list6000);
  auto flat = records::model_roots(view(model.bytes()));
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ((*flat)[i].tag.as_str(), "7C15");
  EXPECT_EQ(decoded::text((*flat)[3].payload), "c");
  EXPECT_EQ((*flat)[1].offset, 24u);  // 502 (6), 505, 6000 and 6001 headers

  RecordBuilder without;
  // Read as a header, "no" is the tag and "t se" the length, more than a billion bytes, which
  // cannot fit in the payload.
  without.text(505, "not a sequence but no 6000 either?");
  // A payload that is not a record sequence fails the split.
  EXPECT_FALSE(records::model_roots(view(without.bytes())));
  RecordBuilder plain;
  // This 505 is a proper sequence but has no 6000 inside, so it stays in the list as an ordinary
  // root.
  plain.node(505, RecordBuilder().text(1, "z"));
  auto kept = records::model_roots(view(plain.bytes()));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].tag.as_str(), "F901");
}

// The result is one root with the given number of nested 2000 containers and a 1500 leaf at the
// bottom, so decoding it costs containers + 1 nodes.
RecordBuilder chain(int containers) {
  RecordBuilder node;
  node.text(1500, "leaf");
  for (int i = 0; i < containers; ++i) {
    RecordBuilder outer;
    outer.node(2000, node);
    node = outer;
  }
  return node;
}

// The budget is taken by reference so that a test can check what is left of it. The returned node
// views the bytes of b, so it must not be read after b is gone; the callers here look at success
// or the error.
decoded::Result<TlvNode> decode_first(const RecordBuilder& b, std::uint64_t& budget) {
  auto roots = records::collect_roots(view(b.bytes()), 0);
  EXPECT_TRUE(roots && !roots->empty());
  return records::decode(roots->front(), budget, 0);
}

TEST(VffDecode, NestingLimitAndNodeBudget) {
  std::uint64_t budget = 1000;
  EXPECT_TRUE(decode_first(chain(64), budget));  // containers at depths 0..63, leaf at 64
  budget = 1000;
  auto deep = decode_first(chain(65), budget);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "VFF record nesting exceeds 64 levels");

  budget = 11;  // ten containers and the leaf
  EXPECT_TRUE(decode_first(chain(10), budget));
  EXPECT_EQ(budget, 0u);
  // One node fewer than needed makes the decode fail, so a budget has to cover the leaf as well as
  // its containers.
  budget = 10;
  auto spent = decode_first(chain(10), budget);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().message, "VFF record count exceeds the model budget");
  EXPECT_EQ(spent.error().kind, decoded::ErrorKind::ResourceLimit);
}

// The whole shape of a tree: tags, offsets, payloads and children in order.
void same_tree(const TlvNode& a, const TlvNode& b) {
  // The assertions that guard the recursion return from this function on failure, which is why it
  // returns void. Payloads are compared by address as well as size: both trees must view the same
  // input buffer, and equal bytes in a copy would not pass.
  ASSERT_EQ(a.tag_str(), b.tag_str());
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.payload.data(), b.payload.data());
  EXPECT_EQ(a.payload.size(), b.payload.size());
  ASSERT_EQ(a.children.size(), b.children.size());
  for (std::size_t i = 0; i < a.children.size(); ++i) same_tree(a.children[i], b.children[i]);
}

TEST(VffDecode, TreesFromOneArenaMatchHeapTrees) {
  // Roots of growing size decoded one after another from one arena, emptied
  // between them (small lists from its blocks, a list of 3,000 children and a
  // nested copy from the heap), give the trees the default memory gives; a
  // copy of a node outlives the arena's next reset.
  RecordBuilder top;
  for (int n : {1, 40, 700, 3'000}) {
    RecordBuilder kids;
    for (int i = 0; i < n; ++i) kids.text(2001, "v" + std::to_string(i));
    kids.node(2000, RecordBuilder().text(2001, "inner").node(1500, RecordBuilder().text(1502, "id")));
    top.node(2000, kids);
  }
  auto roots = records::collect_roots(view(top.bytes()), 0);
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 4u);
  records::TreeArena arena;
  std::optional<TlvNode> kept;
  for (const auto& root : *roots) {
    // The pooled tree of the previous round was destroyed at the end of that round, so nothing in
    // use still points into the arena when it is reset.
    arena.reset();
    std::uint64_t heap_budget = 10'000, arena_budget = 10'000;
    auto heap = records::decode(root, heap_budget, 0);
    auto pooled = records::decode(root, arena_budget, 0, &arena);
    ASSERT_TRUE(heap && pooled);
    same_tree(*heap, *pooled);
    EXPECT_EQ(heap_budget, arena_budget);
    // The copy is made in the first round and read after three more resets. It comes from the root
    // with one text, so it has two children, the text and the nested 2000.
    if (!kept) kept = *pooled;
  }
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->children.size(), 2u);
  EXPECT_EQ(kept->children[1].children[0].tag_str(), "D107");
}

TEST(VffDecode, ContainersLeavesAndOffsets) {
  RecordBuilder kids;
  kids.text(2001, "a").node(1500, RecordBuilder().text(1502, "inner"));
  RecordBuilder top;
  // The two empty records differ in kind: 2000 is a tag the decoder opens, 1500 is one it does
  // not.
  top.node(2000, kids).leaf(2000, {}).leaf(1500, {});
  auto roots = records::collect_roots(view(top.bytes()), 0);
  ASSERT_TRUE(roots);
  std::uint64_t budget = 100;
  auto node = records::decode((*roots)[0], budget, 0);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->children.size(), 2u);
  // An opened container hands its bytes over to its children and keeps no payload of its own. Its
  // second child starts at 6 + 7, behind the header of the root and a first child of 6 + 1 bytes.
  EXPECT_TRUE(node->payload.empty());
  EXPECT_EQ(node->children[0].offset, 6u);
  EXPECT_EQ(node->children[1].offset, 6u + 7);
  EXPECT_EQ(node->children[1].tag_str(), "DC05");
  EXPECT_TRUE(node->children[1].children.empty());  // 1500 stays a leaf
  EXPECT_FALSE(node->children[1].payload.empty());
  auto empty_container = records::decode((*roots)[1], budget, 0);
  ASSERT_TRUE(empty_container);
  EXPECT_TRUE(empty_container->children.empty());

  RecordBuilder bad_kids;
  // The last child claims nine bytes and has eight. The decoder is strict, so this one child fails
  // the whole root, and the good child before it is not returned.
  bad_kids.text(2001, "a").lying(2002, 9, {1, 2, 3, 4, 5, 6, 7, 8});
  RecordBuilder bad;
  bad.node(2000, bad_kids);
  auto bad_roots = records::collect_roots(view(bad.bytes()), 0);
  auto failed = records::decode((*bad_roots)[0], budget, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "VFF record payload exceeds its container");
}

TEST(VffDecode, FlatTreesMatchDecodedTrees) {
  // The flat layout the full parse decodes into holds the nodes of the
  // decoded tree in pre-order, and fails where the tree decoder fails, with
  // its error and the same budget left.
  RecordBuilder wide;
  for (int i = 0; i < 300; ++i) wide.text(2001, "v" + std::to_string(i));
  wide.node(2000, RecordBuilder().text(2001, "inner").node(1500, RecordBuilder().text(1502, "id"))).leaf(2000, {});
  RecordBuilder truncated_kids;
  truncated_kids.node(2000, RecordBuilder().text(2001, "a")).raw(ByteVec{1, 2, 3});
  RecordBuilder lying_kids;
  lying_kids.node(2000, RecordBuilder().text(2001, "a").lying(2002, 9, {1, 2, 3}));
  struct Case {
    const char* name;
    RecordBuilder record;
    std::uint64_t budget;
  };
  // The failing cases cover each way a decode can stop: nesting, budget, a cut header and an
  // overlong length. The two damaged ones have a good sibling or nested record first, so some
  // budget is already spent when the error occurs.
  const Case cases[] = {
      {"wide", RecordBuilder().node(2000, wide), 10'000},
      {"leaf root", RecordBuilder().text(1500, "leaf"), 10},
      {"empty container", RecordBuilder().leaf(2000, {}), 10},
      {"deepest", chain(64), 1'000},
      {"too deep", chain(65), 1'000},
      {"budget met", chain(10), 11},
      {"budget short", chain(10), 10},
      {"truncated header", RecordBuilder().node(2000, truncated_kids), 100},
      {"lying length", RecordBuilder().node(2000, lying_kids), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both decoders read this one buffer, as the payload addresses are compared below.
    const ByteVec bytes = c.record.bytes();
    // The base of 40 shows that both layouts carry the starting offset through to their nodes.
    auto roots = records::collect_roots(view(bytes), 40);
    ASSERT_TRUE(roots && roots->size() == 1);
    std::uint64_t tree_budget = c.budget, flat_budget = c.budget;
    auto tree = records::decode(roots->front(), tree_budget, 0);
    flat::Tree layout;
    auto laid = layout.decode(roots->front(), flat_budget);
    // The budgets are compared before success is checked, so a failed decode must also have
    // charged the same number of nodes.
    EXPECT_EQ(tree_budget, flat_budget);
    ASSERT_EQ(tree.has_value(), laid.has_value());
    if (!tree) {
      EXPECT_EQ(tree.error().message, laid.error().message);
      EXPECT_EQ(tree.error().kind, laid.error().kind);
      continue;
    }
    flat::Tree expected;
    // The decoded tree is converted to the flat form, so the two layouts can be compared node by
    // node without recursion. The equal counts asserted next keep the index within both ranges.
    expected.assign(std::span<const TlvNode>(&*tree, 1));
    const flat::Forest a = expected.all(), b = layout.all();
    ASSERT_EQ(a.last - a.first, b.last - b.first);
    for (std::ptrdiff_t i = 0; i < a.last - a.first; ++i) {
      EXPECT_EQ(a.first[i].tag, b.first[i].tag) << i;
      EXPECT_EQ(a.first[i].offset, b.first[i].offset) << i;
      EXPECT_EQ(a.first[i].span, b.first[i].span) << i;
      EXPECT_EQ(a.first[i].payload().data(), b.first[i].payload().data()) << i;
      EXPECT_EQ(a.first[i].size, b.first[i].size) << i;
    }
  }
}

TEST(VffRecords, IntegerPayloads) {
  // An empty payload is a valid 0, so a caller that must tell a stored zero from an empty record
  // has to check the size itself. Other payloads are read low byte first, up to eight bytes.
  EXPECT_EQ(*records::integer({}), 0u);
  EXPECT_EQ(*records::integer(view(ByteVec{0x34, 0x12})), 0x1234u);
  auto wide = records::integer(view(ByteVec(9, 1)));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message, "varint exceeds 64 bits");
  EXPECT_EQ(wide.error().kind, decoded::ErrorKind::Overflow);
}

}  // namespace
