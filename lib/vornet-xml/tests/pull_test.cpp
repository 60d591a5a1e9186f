/*
 * Runs XML documents through PullReader and checks the events, the refusals and the size budgets
 * that come out. Most tests hand a whole string to the helper all, which calls next until Eof or
 * the first error. The input failure test builds its own reader on a callback, because it has to
 * control what each read returns.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornet-xml/pull.hpp"

using namespace vornet::xml;

namespace {

// Returns the complete event list with Eof as its last entry, or only the error: events gathered
// before a failure are dropped. The bounded loop turns a reader that never reaches Eof into a
// WorkLimit error, so the test fails instead of hanging.
std::expected<std::vector<Event>, Error> all(std::string_view text, PullLimits limits = {}) {
  auto reader = PullReader::over(text, limits);
  std::vector<Event> events;
  for (int guard = 0; guard < 1'000'000; ++guard) {
    auto e = reader.next();
    if (!e) return std::unexpected(e.error());
    // Noted before the event is moved into the vector, so the moved-from object is not consulted
    // afterwards.
    const bool eof = e->type == EventType::Eof;
    events.push_back(std::move(*e));
    if (eof) return events;
  }
  return std::unexpected(make_error(ErrorKind::WorkLimit, "no end"));
}

}  // namespace

TEST(Pull, EventsComeOutOneAtATimeWithRawBytesAndRanges) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r xmlns:p=\"urn:p\" a=\"x&amp;y\">"
      "t&lt;1<e p:b=\"2\"/><!--c--><![CDATA[<z>]]><?pi d?></r>\n";
  // Small input pieces exercise events that straddle reads.
  PullLimits limits;
  limits.chunk = 7;
  auto events = all(text, limits);
  ASSERT_TRUE(events) << events.error().message;
  std::vector<EventType> types;
  for (const auto& e : *events) {
    types.push_back(e.type);
    if (e.type != EventType::Eof) {
      // A range is a half-open pair of byte offsets into the whole document, not into the current
      // input piece, so slicing the text must give exactly the raw bytes.
      EXPECT_EQ(text.substr(e.range.start, e.range.end - e.range.start), e.raw);
    }
  }
  // The newlines after the declaration and after the root produce no Text event, and the
  // self-closed element gives a single Empty rather than a Start and End pair.
  const std::vector<EventType> want = {EventType::Declaration, EventType::Start, EventType::Text,
                                       EventType::Empty, EventType::Comment, EventType::CData,
                                       EventType::ProcessingInstruction, EventType::End, EventType::Eof};
  // Must stop the test on a mismatch, since the checks below index events up to 7.
  ASSERT_EQ(types, want);
  const auto& ev = *events;
  EXPECT_EQ(ev[1].qname, "r");
  // The start tag also carries xmlns:p, but a namespace declaration is not listed among the
  // attributes.
  ASSERT_EQ(ev[1].attributes.size(), 1u);
  EXPECT_EQ(ev[1].attributes[0].value, "x&y");
  EXPECT_EQ(ev[2].raw, "t&lt;1");
  EXPECT_EQ(ev[2].text, "t<1");
  EXPECT_EQ(ev[3].qname, "e");
  EXPECT_EQ(ev[3].attributes[0].qname, "p:b");
  // The prefix is declared on the parent r, so this shows that bindings reach child elements.
  EXPECT_EQ(ev[3].attributes[0].ns, "urn:p");
  EXPECT_EQ(ev[5].raw, "<![CDATA[<z>]]>");
  EXPECT_EQ(ev[5].text, "<z>");
  EXPECT_EQ(ev[7].raw, "</r>");
}

// Messages are compared in full, including whether they carry the "Malformed XML: " prefix. EF BF
// BE is well-formed UTF-8 for U+FFFE, which XML does not allow as a character. In the duplicate
// case p and q are bound to the same namespace, so p:x and q:x differ as written but expand to one
// name.
TEST(Pull, RefusalsCarryKindAndMessage) {
  struct Case {
    std::string text;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"<!DOCTYPE a><a/>", ErrorKind::Unsupported, "XML DTD/entity definitions unsupported"},
      {"<?xml version=\"1.1\"?><a/>", ErrorKind::Unsupported, "Need XML 1.0 / UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"latin1\"?><a/>", ErrorKind::Unsupported, "Need XML 1.0 / UTF-8"},
      {"<a>&custom;</a>", ErrorKind::Unsupported, "Custom XML entity unsupported"},
      {"<a>&#1;</a>", ErrorKind::Malformed, "Malformed XML: Invalid XML character"},
      {std::string("<a>x\x01</a>"), ErrorKind::Malformed, "Malformed XML: Invalid XML character"},
      {"<a>\xEF\xBF\xBE</a>", ErrorKind::Malformed, "Malformed XML: Invalid XML character"},
      {"<a/><b/>", ErrorKind::Malformed, "Multiple XML roots"},
      {"<a/>x", ErrorKind::Malformed, "Malformed XML: Text outside XML root"},
      {"x<a/>", ErrorKind::Malformed, "Malformed XML: Text outside XML root"},
      {"<a/></a>", ErrorKind::Malformed, "Malformed XML: Unexpected XML end"},
      {"<!--c--><?xml version=\"1.0\"?><a/>", ErrorKind::Malformed, "Malformed XML: XML declaration must be first"},
      {"<a>", ErrorKind::Malformed, "Malformed XML: Incomplete XML document"},
      {"", ErrorKind::Malformed, "Malformed XML: Incomplete XML document"},
      {"<p:a/>", ErrorKind::Malformed, "Malformed XML: Undeclared element namespace prefix"},
      {"<a p:x=\"1\"/>", ErrorKind::Malformed, "Malformed XML: Undeclared attribute namespace prefix"},
      {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>", ErrorKind::Malformed,
       "Malformed XML: Duplicate expanded attribute name"},
      {"<a>]]></a>", ErrorKind::Malformed, "Malformed XML: CDATA terminator in XML text"},
  };
  for (const auto& c : cases) {
    auto r = all(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text << " -> " << r.error().message;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

// Each budget is inclusive: the exact limit passes and one more is refused.
TEST(Pull, NameAttributeAndEventBudgets) {
  PullLimits limits;
  const std::string long_name(1024, 'n');
  EXPECT_TRUE(all("<" + long_name + "/>"));
  auto r = all("<" + long_name + "x/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(r.error().message, "XML name exceeds 1024 bytes");

  std::string attrs;
  // Produces a0 to a255, all distinct, so only the count can trigger the refusal once z is added
  // as number 257.
  for (int i = 0; i < 256; ++i) attrs += fmt::format(" a{}=\"\"", i);
  EXPECT_TRUE(all("<e" + attrs + "/>"));
  r = all("<e" + attrs + " z=\"\"/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "XML element exceeds 256 attributes");

  // A text run over the per-event budget, and a single tag that never ends.
  limits.event_bytes = 4096;
  EXPECT_TRUE(all("<a>" + std::string(4096, 'x') + "</a>", limits));
  r = all("<a>" + std::string(4097, 'x') + "</a>", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(r.error().message, "XML token exceeds 4096 bytes");
  // The quote never closes, so the budget has to stop the reader with ResourceLimit before the end
  // of input can be reported as an incomplete document.
  r = all("<a b=\"" + std::string(100'000, 'x'), limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::ResourceLimit);
}

TEST(Pull, InputFailureIsPassedOn) {
  int calls = 0;
  // The first call delivers six bytes and the second one fails, so the error arrives with both
  // elements still open.
  PullReader reader([&](std::span<char> buffer) -> std::expected<std::size_t, Error> {
    if (++calls > 1) return std::unexpected(make_error(ErrorKind::Malformed, "disk gone"));
    const std::string_view head = "<a><b>";
    std::copy(head.begin(), head.end(), buffer.begin());
    return head.size();
  });
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, EventType::Start);
  // Drains whatever is still delivered before the failure, without fixing how many events that is.
  // Reaching Eof would also end the loop, and the assertion below would then fail.
  std::expected<Event, Error> e = reader.next();
  while (e && e->type != EventType::Eof) e = reader.next();
  ASSERT_FALSE(e);
  // The callback reported Malformed; the reader replaces the kind with Input but keeps the
  // message.
  EXPECT_EQ(e.error().kind, ErrorKind::Input);
  EXPECT_EQ(e.error().message, "disk gone");
}
