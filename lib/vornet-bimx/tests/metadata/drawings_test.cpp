// Drawings of a sheet and their placement in the model: number texts, frames,
// matrices, insets, scales, world placement and the whole read of a layout.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "vornet-bimx/metadata/drawings.hpp"

namespace {

using namespace metadata_test;
using namespace vornet::bimx;
namespace dr = vornet::bimx::metadata::drawings;

// One text for the coordinate parser and its expected outcome. In accepted rows the kind is only a
// filler and is never compared.
struct TextCase {
  const char* text;
  IssueKind kind;
  const char* message;  // empty: accepted
};

// A trailing comma opens a fifth field, so "1,2,3,4," fails by count. An empty text still has one
// field, and that field fails as a number before the count matters. 1e13 fits a double but is
// refused by the reader's own range limit.
TEST(Drawings, CoordinateTextsAreExactlyFourFiniteNumbers) {
  const TextCase cases[] = {
      {"1,2,3,4", IssueKind::Internal, ""},
      {" 1 , -2.5e1 ,+3,4 ", IssueKind::Internal, ""},
      {"1,2,3", IssueKind::Malformed, "Wrong drawing coordinate count"},
      {"1,2,3,4,", IssueKind::Malformed, "Wrong drawing coordinate count"},
      {"1,2,x,4", IssueKind::Malformed, "Invalid drawing coordinate"},
      {"1,inf,3,4", IssueKind::Unsupported, "Drawing coordinate exceeds finite range"},
      {"1,2,1e13,4", IssueKind::Unsupported, "Drawing coordinate exceeds finite range"},
      {"", IssueKind::Malformed, "Invalid drawing coordinate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = dr::values(c.text, ',');
    if (*c.message == 0) {
      ASSERT_TRUE(v) << v.error().message;
      continue;
    }
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, c.kind);
    EXPECT_EQ(v.error().message, c.message);
  }
  // Blanks around a field and an exponent are both read: the second field " -2.5e1 " gives -25.
  EXPECT_EQ((*dr::values(" 1 , -2.5e1 ,+3,4 ", ','))[1], -25.0);
}

// Reads the placement of the first drawing of a layout written with `d`.
Result<dr::Placement> place(const book::Drawing& d) {
  // Goes through a whole written and reopened book, so the drawing's XML is parsed as in real use.
  // A failure of the read and an issue stored in the drawing's placement both come back as the
  // error.
  auto doc = open(sheet_book({d}));
  auto read = dr::read(doc, 0, {});
  if (!read) return std::unexpected(read.error());
  // Thrown instead of returned: a missing drawing is a broken setup, and as an error it could pass
  // for a refusal the caller expects.
  if (read->drawings.empty()) throw std::runtime_error("no drawing");
  auto& p = read->drawings.front().placement;
  if (auto* issue = std::get_if<Issue>(&p)) return std::unexpected(*issue);
  return std::get<dr::Placement>(p);
}

// Each case makes one edit to a fresh default drawing, so that edit alone explains the refusal.
TEST(Drawings, PlacementRefusalsKeepTheDrawingListed) {
  struct Edit {
    const char* what;
    std::function<void(book::Drawing&)> edit;
    IssueKind kind;
    const char* message;
  };
  // Some edits are subtle. Negating both X and Y scales is a half turn, refused like a skew. The
  // frame "0.1;0.01;0.1;0.09" has equal left and right edges, so no width. The cut plane text
  // closes its own attribute and element and opens a second one, which gives two CutPlane
  // elements.
  const Edit edits[] = {
      {"geometry type", [](auto& d) { d.geometry = "Perspective"; }, IssueKind::Unsupported,
       "Drawing geometry profile not supported"},
      {"three rows", [](auto& d) { d.matrix.pop_back(); }, IssueKind::Malformed, "Drawing geometry needs four rows"},
      {"projective", [](auto& d) { d.matrix[3] = "0,0,0.5,1"; }, IssueKind::Unsupported,
       "Projective drawing placement unsupported"},
      {"inset sum", [](auto& d) { d.inset = R"(left="0.5" bottom="0" right="0.5" top="0")"; }, IssueKind::Unsupported,
       "Invalid drawing inset"},
      {"inset missing", [](auto& d) { d.inset = R"(left="0" bottom="0" right="0")"; }, IssueKind::Missing, "top"},
      {"floor", [](auto& d) { d.floor = "1.5"; }, IssueKind::Malformed, "Invalid drawing floor"},
      {"skewed", [](auto& d) { d.transform[1] = "0,0.0100001,0,0"; }, IssueKind::Unsupported,
       "Rotated, reflected or skewed layout drawing unsupported"},
      {"mirrored", [](auto& d) { d.transform = {"-0.01,0,0,0", "0,-0.01,0,0", "0,0,1,0"}; }, IssueKind::Unsupported,
       "Rotated, reflected or skewed layout drawing unsupported"},
      {"view transform", [](auto& d) { d.view_transform[0] = "2,0,0,0"; }, IssueKind::Unsupported,
       "Nonidentity drawing view transformation unsupported"},
      {"frame area", [](auto& d) { d.frame = "0.1;0.01;0.1;0.09"; }, IssueKind::Malformed,
       "Drawing frame must have positive area"},
      {"polygon frame", [](auto& d) { d.frame_children = "<Point x=\"1\"/>"; }, IssueKind::Unsupported,
       "Nonrectangular drawing frame unsupported"},
      {"two cut planes", [](auto& d) { d.cut_plane = "1\"/><CutPlane z=\"2"; }, IssueKind::Ambiguous, "CutPlane"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    book::Drawing d;
    e.edit(d);
    auto p = place(d);
    ASSERT_FALSE(p);
    // For missing and ambiguous items the message is just the name that was looked up, such as
    // "top" or "CutPlane".
    EXPECT_EQ(p.error().kind, e.kind);
    EXPECT_EQ(p.error().message, e.message);
  }
}

TEST(Drawings, ScaleToleranceAndInsetsAtTheirBounds) {
  book::Drawing d;
  d.transform[1] = "0,0.010000005,0,0";  // 5e-7 relative: accepted
  // Left and right add up to 0.99, just under the sum of 1 that is refused as an invalid inset.
  d.inset = R"(left="0.49" bottom="0" right="0.5" top="0")";
  auto p = place(d);
  ASSERT_TRUE(p) << p.error().message;
  // Exact on purpose: the scale is 0.01 itself, not a mean with the slightly larger second row.
  EXPECT_EQ(p->scale, 0.01);
  EXPECT_EQ(p->profile, "Story");
  EXPECT_EQ(p->floor, 0);
  EXPECT_EQ(p->cut_plane, 1.2);
  // The inset stays as it was accepted above, so only the scale can cause this refusal.
  d.transform[1] = "0,0.01000002,0,0";  // 2e-6 relative: refused
  EXPECT_FALSE(place(d));
}

// The drawing's matrix has the origin T = (10, 20, 3) and axes X = (5, 0, 0), Y = (0, 4, 0) and Z
// = (0, 0, 1). The expected numbers below follow from these.
TEST(Drawings, StoryPlacementLiesAtItsStoryWhileThePlaneKeepsTheCut) {
  auto p = place(book::Drawing{});
  ASSERT_TRUE(p) << p.error().message;
  // A story drawing cannot be placed without the elevation of its story.
  auto none = p->world(0.1524, 0.1016, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Drawing story elevation missing or ambiguous in this model");
  auto w = p->world(0.1524, 0.1016, 3.0);
  ASSERT_TRUE(w) << w.error().message;
  // All corners lie 0.05 above the elevation passed in, not at the height of the cut.
  for (const auto& corner : w->frame) EXPECT_DOUBLE_EQ(corner[2], 3.05);
  // Frame (0.01, 0.01) is the inner rectangle's lower left: T - X - Y.
  EXPECT_NEAR(w->frame[0][0], 5, 1e-9);
  EXPECT_NEAR(w->frame[0][1], 16, 1e-9);
  EXPECT_NEAR(w->frame[2][0], 15, 1e-9);
  // The plane is a normal and an offset whose sum with a point on it is zero: at z = 1.8, -1 * 1.8
  // + 1.8 = 0.
  EXPECT_DOUBLE_EQ(w->plane[2], -1);
  EXPECT_DOUBLE_EQ(w->plane[3], 1.8);  // the cut at z = 3 - 1.2
  // Sheet sizes must be above 0 and at most 100, with 100 itself allowed.
  EXPECT_FALSE(p->world(100.000001, 1, 3.0));
  EXPECT_TRUE(p->world(100, 1, 3.0));
  EXPECT_FALSE(p->world(0, 1, 3.0));

  // The region needs no story elevation. It spans one axis length either side of T, minimum corner
  // first: 10 ± 5, 20 ± 4 and 3 ± 1.
  auto box = p->region(0.1524, 0.1016);
  ASSERT_TRUE(box) << box.error().message;
  EXPECT_EQ(*box, (dr::WorldBox{5, 16, 2, 15, 24, 4}));

  // Works on copies, so each variation starts from the accepted placement.
  auto no_cut = *p;
  no_cut.cut_plane.reset();
  EXPECT_EQ(no_cut.world(1, 1, 3.0).error().message, "Source story cut plane missing");
  // Taken from the copy without a cut plane and placed without an elevation: a section needs
  // neither.
  auto section = no_cut;
  section.profile = "Section";
  // Axes are the columns: X = (5, 0, 0), Y = (0, 0, 4), Z = (0, 1, 0), T = (10, 20, 3). The
  // drawing therefore stands upright and looks along the model's Y.
  section.matrix = {{{5, 0, 0, 10}, {0, 0, 1, 20}, {0, 4, 0, 3}, {0, 0, 0, 1}}};
  auto s = section.world(1, 1, std::nullopt);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_DOUBLE_EQ(s->plane[3], -19);  // one Z length behind T: P = (10, 19, 3), n = (0, 1, 0)
  auto bad = *p;
  // Frame and geometry still agree on 0.01, so a stated scale of 0.02 contradicts them.
  bad.scale = 0.02;
  EXPECT_EQ(bad.world(1, 1, 3.0).error().message, "Drawing geometry/frame/scale disagree");
}

TEST(Drawings, ReadListsEveryDrawingWithNamesIdentitiesAndRanges) {
  book::Drawing named;
  named.id = book::guid(77);
  named.view_point = book::guid(78);
  book::Drawing unnamed;
  // A missing name is replaced by "Untitled drawing", while an empty one, as in the third drawing,
  // is kept empty.
  unnamed.name.reset();
  // This drawing cannot be placed, yet it must keep its slot and index; the issue goes into its
  // placement and the read goes on.
  unnamed.geometry = "Perspective";
  book::Drawing empty_name;
  empty_name.name = "";
  empty_name.extra = "";
  auto b = sheet_book({named, unnamed, empty_name});
  b.sheets[0].drawings[1].extra = "<Note/>";
  auto doc = open(b);
  auto read = dr::read(doc, 0, {});
  ASSERT_TRUE(read) << to_string(read.error());
  ASSERT_EQ(read->drawings.size(), 3u);
  EXPECT_EQ(read->drawings[0].name, "Plan");
  EXPECT_EQ(read->drawings[0].id, id_of(77));
  EXPECT_EQ(read->drawings[0].view_point_id, id_of(78));
  EXPECT_TRUE(std::holds_alternative<dr::Placement>(read->drawings[0].placement));
  EXPECT_EQ(read->drawings[1].name, "Untitled drawing");
  EXPECT_EQ(read->drawings[1].index, 1u);
  EXPECT_TRUE(std::holds_alternative<Issue>(read->drawings[1].placement));
  EXPECT_EQ(read->drawings[2].name, "");
  // Offsets count into the returned XML and the end is exclusive, so the last 10 characters are
  // the closing tag.
  const auto& r = read->drawings[0].range;
  EXPECT_EQ(read->xml.substr(r.start, 8), "<Drawing");
  EXPECT_EQ(read->xml.substr(r.end - 10, 10), "</Drawing>");

  // Cancelling fails the whole read; no partial list is returned.
  auto cancelled = dr::read(doc, 0, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Drawing loading canceled");
}

TEST(Drawings, RangesOfALayoutOverOneMebibytePointIntoTheMember) {
  // A layout too large for the catalog to hold is read by extraction; the
  // ranges must still be the records' places in the member itself.
  book::Drawing first, second;
  std::string links = "<ElemLinkList>";
  while (links.size() < 1'200'000) links += "<ElemLink elemId=\"00000000-0000-0000-0000-000000000000\"/>";
  // All the filler sits in the first drawing, which pushes the second one's record past 1,200,000
  // bytes.
  first.extra = links + "</ElemLinkList>";
  second.name = "Section";
  auto b = sheet_book({first, second});
  // Built apart from the read, so the ranges are compared with the member's real text and not with
  // the reader's copy.
  const std::string member = book::layout_xml(b.sheets[0]);
  // Guards the setup: with a smaller layout the test would no longer cover the oversized case.
  ASSERT_GT(member.size(), catalog::kLayoutLimit);
  auto doc = open(b);
  auto read = dr::read(doc, 0, {});
  ASSERT_TRUE(read) << to_string(read.error());
  ASSERT_EQ(read->drawings.size(), 2u);
  for (const auto& d : read->drawings) {
    const auto& r = d.range;
    ASSERT_LT(r.start, r.end);
    ASSERT_LE(r.end, member.size());
    EXPECT_EQ(member.substr(r.start, 8), "<Drawing") << d.name;
    EXPECT_EQ(member.substr(r.end - 10, 10), "</Drawing>") << d.name;
    // Tells the two records apart; without it, two ranges over the same record would pass.
    EXPECT_NE(member.substr(r.start, r.end - r.start).find("name=\"" + d.name + "\""), std::string::npos) << d.name;
  }
  EXPECT_GT(read->drawings[1].range.start, 1'200'000u);
}

// A view sheet reads as an empty list even though its layout was given a drawing. An entry that is
// a model is an error instead.
TEST(Drawings, ViewSheetsHaveNoDrawingsAndModelsAreNotSheets) {
  book::Book b = sheet_book({book::Drawing{}});
  b.sheets[0].view = true;
  b.models.push_back({});
  auto doc = open(b);
  auto read = dr::read(doc, 0, {});
  ASSERT_TRUE(read) << to_string(read.error());
  EXPECT_TRUE(read->drawings.empty());
  EXPECT_FALSE(dr::read(doc, entry_of(doc, 1000), {}));
}

}  // namespace
