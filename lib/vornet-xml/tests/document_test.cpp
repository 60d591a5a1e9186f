/*
 * Checks parse_bounded() from the outside, by parsing small literal documents and comparing the
 * tree, byte ranges or error with expected values. The limit tests work in pairs: a budget that
 * just fits must succeed, and one unit less must give a ResourceLimit error. Expected offsets are
 * mostly searched for in the input text, so they follow when a document is edited.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>

#include "vornet-xml/document.hpp"

using namespace vornet::xml;

namespace {

// The defaults are far above what these documents need, so a test that tightens one limit is not
// stopped by another.
Budget budget(std::uint64_t bytes = 1 << 20, std::uint64_t tokens = 100'000, std::uint32_t nodes = 100'000) {
  return Budget{bytes, tokens, nodes};
}

// Builds exactly depth levels, leaf included: nested(2, true) gives "<e><e/></e>".
std::string nested(int depth, bool self_closing_leaf) {
  std::string s;
  for (int i = 0; i < depth - 1; ++i) s += "<e>";
  s += self_closing_leaf ? "<e/>" : "<e></e>";
  for (int i = 0; i < depth - 1; ++i) s += "</e>";
  return s;
}

}  // namespace

TEST(Bounded, ParsesElementsAttributesTextAndRanges) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<root xmlns:p=\"urn:p\" a=\"1 &amp; 2\" p:a=\"ns\"><!--c--><child>hi &lt;there<![CDATA[<x>]]></child>"
      "<p:other/><?pi data?></root>";
  auto doc = parse_bounded(text, budget());
  ASSERT_TRUE(doc) << doc.error().message;
  const Node root = doc->root();
  EXPECT_EQ(root.name(), "root");
  EXPECT_EQ(attribute(root, "a"), "1 & 2");
  EXPECT_EQ(attribute(root, "missing"), std::nullopt);
  const auto start = text.find("<root");
  // The range counts from the start of the whole text, so the declaration and its line break come
  // before it. The end is exclusive and equals the text size because nothing follows the root.
  EXPECT_EQ(root.range().start, start);
  EXPECT_EQ(root.range().end, text.size());
  auto child = root.child("child");
  ASSERT_TRUE(child);
  // The decoded "&lt;" and the CDATA content join the surrounding text, which makes them one node
  // in the count below.
  EXPECT_EQ(child->child_text(), "hi <there<x>");
  const auto kids = root.elements();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[1].name(), "other");
  EXPECT_EQ(kids[1].ns(), "urn:p");
  EXPECT_EQ(kids[1].prefix(), "p");
  EXPECT_FALSE(root.child("other"));  // namespaced names never match a plain lookup
  // document node, root, comment, child, its text, other, pi
  EXPECT_EQ(doc->node_count(), 7u);
  auto text_node = child->first_child();
  ASSERT_TRUE(text_node);
  // Asking a node that is not an element for an attribute gives no value rather than an error.
  EXPECT_EQ(attribute(*text_node, "a"), std::nullopt);
}

TEST(Bounded, AttributeSkipsNamespacedNames) {
  auto doc = parse_bounded("<r xmlns:q=\"urn:q\" q:a=\"ns\" a=\"plain\"/>", budget());
  ASSERT_TRUE(doc);
  // The namespaced q:a comes first in the tag, so a lookup by local name alone would return "ns".
  EXPECT_EQ(attribute(doc->root(), "a"), "plain");
}

TEST(Bounded, ByteLimitIsInclusive) {
  const std::string text = "<a>12345</a>";
  // The text is 12 bytes long: a budget of 12 passes and 11 is refused, with the limit and not the
  // size in the message.
  EXPECT_TRUE(parse_bounded(text, budget(text.size())));
  auto e = parse_bounded(text, budget(text.size() - 1));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(e.error().message, fmt::format("XML byte resource limit exceeded ({} bytes)", text.size() - 1));
}

TEST(Bounded, TokenCountingMatchesTheItemRules) {
  // start, attribute, '>', text, close tag
  const std::string five = "<a x=\"1\">t</a>";
  EXPECT_TRUE(parse_bounded(five, budget(1 << 20, 5)));
  // With a budget of 4 the close tag is the fifth item and is refused.
  auto e = parse_bounded(five, budget(1 << 20, 4));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(e.error().message, "XML token resource limit exceeded (4)");
  struct Case {
    std::string text;
    std::uint64_t items;
  } cases[] = {
      {"<a/>", 2},
      {"<a></a>", 3},
      {"<?xml version=\"1.0\"?><a/>", 3},
      {"<a>x&amp;y<!--c-->z</a>", 6},            // text run, comment, text run
      {"<a>x<![CDATA[y]]>z</a>", 6},              // text, CDATA, text
      {"<!--c--><?p?><a b=\"1\" c=\"2\"/>", 6},
  };
  // Each count is tested from both sides, which pins it exactly: "<a/>" passes with 2 items, the
  // tag start and its "/>", and fails with 1.
  for (const auto& c : cases) {
    EXPECT_TRUE(parse_bounded(c.text, budget(1 << 20, c.items))) << c.text;
    auto r = parse_bounded(c.text, budget(1 << 20, c.items - 1));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, ErrorKind::ResourceLimit) << c.text;
  }
}

TEST(Bounded, RefusalsCarryKindAndMessage) {
  struct Case {
    std::string text;
    ErrorKind kind;
    std::string message_start;
  } cases[] = {
      {"<?xml version=\"1.1\"?><a/>", ErrorKind::Unsupported, "unsupported XML declaration: need XML 1.0 / UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", ErrorKind::Unsupported,
       "unsupported XML declaration"},
      {"<?xml version=\"1.0\" encoding=\"UTF8\"?><a/>", ErrorKind::Unsupported, "unsupported XML declaration"},
      {"<!DOCTYPE a><a/>", ErrorKind::Unsupported, "unsupported XML DTD/entity definitions"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", ErrorKind::Unsupported, "unsupported XML DTD/entity definitions"},
      {"", ErrorKind::Malformed, "malformed or resource-limited XML: "},
      {"<a>&custom;</a>", ErrorKind::Malformed, "malformed or resource-limited XML: "},
      {"<a></b>", ErrorKind::Malformed, "malformed or resource-limited XML: "},
      {"<a x=\"1\" x=\"2\"/>", ErrorKind::Malformed, "malformed or resource-limited XML: "},
      {"<p:a/>", ErrorKind::Malformed, "malformed or resource-limited XML: "},
      {"<a/><b/>", ErrorKind::Malformed, "malformed or resource-limited XML: "},
      {"<a/></a>", ErrorKind::Malformed, "unbalanced XML end tag"},
      {"<a><</a>", ErrorKind::Malformed, "malformed XML: "},
      {"\xFF<a/>", ErrorKind::Malformed, "XML must be UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  // Only the start of a message is compared, since the rest may hold the parser's own wording and
  // position. Mismatched tags, duplicate attributes and an empty text are passed over by
  // structural() in the pre-scan, which is why they carry the longer prefix instead of "malformed
  // XML: ".
  for (const auto& c : cases) {
    auto r = parse_bounded(c.text, budget());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text << " -> " << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.text << " -> " << r.error().message;
  }
}

TEST(Bounded, RangesCountTheByteOrderMark) {
  const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<r><c>x</c></r>";
  auto doc = parse_bounded(text, budget());
  ASSERT_TRUE(doc);
  // The mark takes three bytes, and leaving it out of the count would make each range start three
  // bytes too early.
  EXPECT_EQ(doc->root().range().start, text.find("<r>"));
  EXPECT_EQ(doc->root().child("c")->range().start, text.find("<c>"));
  EXPECT_EQ(doc->root().child("c")->range().end, text.find("</r>"));
}

TEST(Bounded, AcceptsBomMixedCaseEncodingAndNoEncoding) {
  for (std::string text : {std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"),
                           std::string("<?xml version=\"1.0\" encoding=\"uTf-8\"?><a/>"),
                           std::string("<?xml version=\"1.0\" standalone=\"yes\"?><a/>")}) {
    auto r = parse_bounded(text, budget());
    // The message is read only on failure, because a successful result holds no error.
    EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error().message);
  }
}

TEST(Bounded, DepthLimitIs32) {
  EXPECT_TRUE(parse_bounded(nested(32, false), budget()));
  EXPECT_TRUE(parse_bounded(nested(32, true), budget()));
  // The self-closing leaf is the 33rd level: 32 elements are already open when it starts, so it is
  // refused although it would close at once.
  auto r = parse_bounded(nested(33, true), budget());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(r.error().message, "XML depth resource limit exceeded (32)");
  // Siblings do not add depth.
  std::string wide = "<r>";
  // Each sibling closes before the next opens, so the depth never passes 2.
  for (int i = 0; i < 100; ++i) wide += "<e/>";
  wide += "</r>";
  EXPECT_TRUE(parse_bounded(wide, budget()));
}

TEST(Bounded, NodeLimitIsAResourceLimit) {
  const std::string text = "<r><a/><b/></r>";  // document, r, a, b
  EXPECT_TRUE(parse_bounded(text, budget(1 << 20, 1000, 4)));
  // The document node itself counts, so three elements need a budget of 4. The token budget of
  // 1000 is far above the 7 items here and cannot be the cause of the refusal.
  auto r = parse_bounded(text, budget(1 << 20, 1000, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(r.error().message, "malformed or resource-limited XML: nodes limit reached");
}
