/*
 * Tests XML handling at two levels: a bounded parse into a document, and a streaming projection
 * that copies only the elements a given kind selects. The projection is run on text in memory and
 * on a member read from a source; with a member, failures also carry its path. Selected output is
 * compared as exact text, so dropped whitespace, declarations and comments count too. Size, depth
 * and record limits are tried one step beyond their bounds or further.
 */
#include <gtest/gtest.h>

#include "kit/bxpk_writer.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/xml.hpp"

using namespace vornet::bimx;
using namespace vornet::bimx::xml::stream;

namespace {

Result<Projection> project(std::string_view text, ProjectionKind kind) { return bytes(text, kind); }

// A failed projection is recorded with its input and then gives an empty string, so the remaining
// comparisons in the test still run.
std::string ok_text(std::string_view text, ProjectionKind kind) {
  auto r = project(text, kind);
  EXPECT_TRUE(r) << text << " -> " << (r ? "" : to_string(r.error()));
  return r ? r->text : "";
}

}  // namespace

TEST(BimxXml, BoundedErrorsBecomeIssues) {
  auto doc = xml::bounded("<index><entry id=\"x\"/></index>", vornet::xml::kSmall);
  ASSERT_TRUE(doc);
  EXPECT_EQ(xml::attribute(*doc->root().child("entry"), "id"), "x");
  // One byte over the 65536 limit. The size is refused first, so it does not matter that blanks
  // alone are no XML document.
  auto big = xml::bounded(std::string(65'537, ' '), vornet::xml::kSmall);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, IssueKind::ResourceLimit);
  EXPECT_EQ(big.error().message, "XML byte resource limit exceeded (65536 bytes)");
  EXPECT_FALSE(big.error().range);
  EXPECT_TRUE(big.error().path.empty());
  auto dtd = xml::bounded("<!DOCTYPE x><x/>", vornet::xml::kSmall);
  ASSERT_FALSE(dtd);
  EXPECT_EQ(dtd.error().kind, IssueKind::Unsupported);
}

TEST(XmlProjection, SelectionRules) {
  using K = ProjectionKind;
  // The XML declaration is left out of the projection, and so is a leading byte order mark in the
  // next case.
  EXPECT_EQ(ok_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root/>", K::Layouts), "<Root/>");
  EXPECT_EQ(ok_text("\xEF\xBB\xBF<?xml version=\"1.0\"?><Root/>", K::Layouts), "<Root/>");
  // Child is dropped while the text on both sides of it stays and joins up. Other goes together
  // with its text, and so do the blanks outside the root.
  EXPECT_EQ(ok_text("\n <R a=\"1\"><View>hello<Child/> there</View><Other>x</Other></R>\n", K::Layouts),
            "<R a=\"1\"><View>hello there</View></R>");
  // ElemLinkList is removed at any depth tried here, directly in a Drawing and inside View/Z,
  // while its neighbours stay. The entity &amp; is copied as written, not decoded.
  EXPECT_EQ(ok_text("<R><Layout><Drawing a=\"1\"><X>t&amp;</X><ElemLinkList><Y/></ElemLinkList></Drawing>"
                    "<Other/></Layout><View><Z><ElemLinkList/></Z></View><RevisionList/><Junk/></R>",
                    K::Drawings),
            "<R><Layout><Drawing a=\"1\"><X>t&amp;</X></Drawing></Layout><View><Z></Z></View><RevisionList/></R>");
  EXPECT_EQ(ok_text("<R><Stories><S n=\"1\"/></Stories><Other/><!--c--><?pi?><Converter/></R>", K::Publication),
            "<R><Stories><S n=\"1\"/></Stories><Converter/></R>");
  // One sheet goes through three kinds so that their choices can be compared. The outer View keeps
  // its tags but loses its content in each of them.
  const std::string sheet =
      "<R><View><A/></View><Layout><Drawing><View><LinkList><L/></LinkList><ZoneList/><Other/></View>"
      "<FramePoly><P/></FramePoly><Transformation><T/></Transformation><Misc/></Drawing><Note/></Layout></R>";
  // SheetLinks keeps the LinkList, the frame and the transformation.
  EXPECT_EQ(ok_text(sheet, K::SheetLinks),
            "<R><View></View><Layout><Drawing><View><LinkList><L/></LinkList></View><FramePoly><P/></FramePoly>"
            "<Transformation><T/></Transformation></Drawing></Layout></R>");
  // LinkTargets needs only the frame; the View inside the Drawing stays as an empty element.
  EXPECT_EQ(ok_text(sheet, K::LinkTargets),
            "<R><View></View><Layout><Drawing><View></View><FramePoly><P/></FramePoly></Drawing></Layout></R>");
  // SheetElements differs from SheetLinks in the View, where it keeps ZoneList in place of
  // LinkList.
  EXPECT_EQ(ok_text(sheet, K::SheetElements),
            "<R><View></View><Layout><Drawing><View><ZoneList/></View><FramePoly><P/></FramePoly>"
            "<Transformation><T/></Transformation></Drawing></Layout></R>");
}

TEST(XmlProjection, DrawingRangesAndCount) {
  std::string text = "<R><Layout>";
  std::vector<std::pair<std::size_t, std::size_t>> want;
  // Self-closing and paired drawings alternate because their ends are found at different tags. The
  // expected range runs from the opening "<" to just past the last ">", measured in the input
  // text; the line break after it belongs to no drawing.
  for (int i = 0; i < 512; ++i) {
    const std::size_t start = text.size();
    text += i % 2 ? "<Drawing i=\"" + std::to_string(i) + "\"><X/></Drawing>" : "<Drawing/>";
    want.emplace_back(start, text.size());
    text += "\n";
  }
  auto r = project(text + "</Layout></R>", ProjectionKind::Drawings);
  ASSERT_TRUE(r) << to_string(r.error());
  ASSERT_EQ(r->drawings.size(), 512u);
  for (std::size_t i = 0; i < 512; ++i) {
    EXPECT_EQ(r->drawings[i].start, want[i].first);
    EXPECT_EQ(r->drawings[i].end, want[i].second);
  }
  // The same 512 drawings plus one: the limit itself passes and the next record fails the whole
  // projection.
  auto over = project(text + "<Drawing/></Layout></R>", ProjectionKind::Drawings);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IssueKind::WorkLimit);
  EXPECT_EQ(over.error().message, "Drawing count exceeds 512 selected records");
}

TEST(XmlProjection, Refusals) {
  std::string deep;
  // 33 nested elements are one more than the allowed 32. Depth is enforced although Publication
  // selects none of the inner ones.
  for (int i = 0; i < 33; ++i) deep += "<e>";
  for (int i = 0; i < 33; ++i) deep += "</e>";
  // Stories is selected by Publication, so its content counts towards the output. At 1'100'000
  // bytes or more it exceeds 1 MiB, which is 1'048'576.
  std::string big_output = "<R><Stories>";
  while (big_output.size() < 1'100'000) big_output += "<Story name=\"level\"/>";
  big_output += "</Stories></R>";
  struct Case {
    std::string text;
    IssueKind kind;
    std::string message;
  } cases[] = {
      {"<R/>x", IssueKind::Malformed, "Malformed XML: Text outside XML root"},
      {"<!--c--><?xml version=\"1.0\"?><R/>", IssueKind::Malformed, "Malformed XML: XML declaration must be first"},
      {"<R>" + std::string(2'097'153, 'x') + "</R>", IssueKind::ResourceLimit, "XML token exceeds 2 MiB"},
      {"<R>&custom;</R>", IssueKind::Unsupported, "Custom XML entity unsupported"},
      {"<R>&#1;</R>", IssueKind::Malformed, "Malformed XML: Invalid XML character"},
      {"<R/><S/>", IssueKind::Malformed, "Multiple XML roots"},
      {"<R>", IssueKind::Malformed, "Malformed XML: Incomplete XML document"},
      {"<!DOCTYPE R><R/>", IssueKind::Unsupported, "XML DTD/entity definitions unsupported"},
      {deep, IssueKind::ResourceLimit, "XML depth resource limit exceeded (32)"},
      {big_output, IssueKind::ResourceLimit, "Selected XML exceeds 1 MiB output budget"},
  };
  for (const auto& c : cases) {
    auto r = project(c.text, ProjectionKind::Publication);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, c.kind) << c.message << " -> " << r.error().message;
    EXPECT_EQ(r.error().message, c.message);
    // Text given directly belongs to no member, so there is no path to report.
    EXPECT_TRUE(r.error().path.empty());
  }
  // The sheet-elements budget is larger.
  EXPECT_TRUE(project(big_output, ProjectionKind::SheetElements));
}

TEST(XmlProjection, MembersReadFromTheSource) {
  const std::string doc = "<?xml version=\"1.0\"?><R><View>v</View></R>";
  kit::bxpk::Writer w;
  w.add("lead", kit::bxpk::text("0123456789"));
  w.add("layout.xml", kit::bxpk::text(doc));
  const auto bytes = w.build();
  Member m;
  m.path = {"sheet.bxp", "layout.xml"};
  // The ten bytes of "lead" are stored first, so layout.xml begins at offset 10.
  m.offset = 10;
  m.length = doc.size();

  kit::MemSource src(bytes);
  auto r = member(src, m, ProjectionKind::Layouts, {});
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->text, "<R><View>v</View></R>");

  auto cancelled = member(src, m, ProjectionKind::Layouts, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, IssueKind::Cancelled);
  EXPECT_EQ(cancelled.error().message, "XML metadata reading canceled");
  EXPECT_EQ(cancelled.error().path, m.path);

  kit::MemSource changing(bytes);
  // The first validation passes and a later one fails, so a change during reading discards the
  // result.
  changing.change_after_validations(1);
  auto changed = member(changing, m, ProjectionKind::Layouts, {});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, IssueKind::SourceChanged);
  EXPECT_EQ(changed.error().path, m.path);

  kit::MemSource failing(bytes);
  // Byte 12 lies inside the member, which starts at 10, so reading it must hit the failure.
  failing.fail_read_at(12);
  auto io = member(failing, m, ProjectionKind::Layouts, {});
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, IssueKind::Io);
  EXPECT_EQ(io.error().message, "injected read failure");
  EXPECT_EQ(io.error().path, m.path);

  // Only members with a direct offset can be streamed. This refusal concerns the call and not the
  // data, and carries no path.
  Member streamed = m;
  streamed.storage = Storage::BxcnStream;
  auto refused = member(src, streamed, ProjectionKind::Layouts, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Streaming XML requires a direct member address");
  EXPECT_TRUE(refused.error().path.empty());
  Member outside = m;
  // Offset 10 plus the full archive length ends ten bytes past the source.
  outside.length = bytes.size();
  auto out = member(src, outside, ProjectionKind::Layouts, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "XML member range outside source");
}
