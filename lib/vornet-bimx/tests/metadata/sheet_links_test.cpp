// Sheet links: the hotspots of one drawing, the book's target index and the
// resolved links of a sheet.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "fixture.hpp"
#include "vornet-bimx/metadata/sheet_links.hpp"

namespace {

using namespace metadata_test;
using namespace vornet::bimx;
namespace ml = vornet::bimx::metadata;
using Placement = ml::sheet_links::geometry::Placement;

// Coordinates pass through this placement unchanged, so the expected polygons can be compared
// directly with the box text. The last number of each row is the shift, and the clip corners are
// the frame that boxes are cut to.
Placement identity(double x0, double y0, double x1, double y1) {
  Placement p;
  p.rows = {{{1, 0, 0, 0}, {0, 1, 0, 0}}};
  p.clip_min = {x0, y0};
  p.clip_max = {x1, y1};
  return p;
}

TEST(SheetLinkGeometry, BoxesAreCutToTheFrameAndTurnedCounterClockwise) {
  const auto p = identity(0, 0, 10, 10);
  // The result has two levels: an error for a malformed box, and an empty value for a good box of
  // which nothing lies in the frame. Both are checked before the polygon is used.
  auto inside = p.rectangle("1;2;3;4", "Link");
  ASSERT_TRUE(inside && *inside);
  EXPECT_EQ((*inside)->polygon, (std::vector<ml::Point>{{1, 2}, {3, 2}, {3, 4}, {1, 4}}));
  EXPECT_EQ((*inside)->center, (ml::Point{2, 3}));

  auto mirrored = p;
  // Maps x to 10 - x, so 1 becomes 9 and 3 becomes 7. Mirroring would turn the corners clockwise;
  // the expected list is reversed to keep them counter-clockwise.
  mirrored.rows[0] = {-1, 0, 0, 10};
  auto m = mirrored.rectangle("1;2;3;4", "Link");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->polygon, (std::vector<ml::Point>{{9, 4}, {7, 4}, {7, 2}, {9, 2}}));

  auto cut = p.rectangle("8;8;12;12", "Link");  // beyond the frame: cut, centre not
  ASSERT_TRUE(cut && *cut);
  EXPECT_EQ((*cut)->polygon, (std::vector<ml::Point>{{8, 10}, {8, 8}, {10, 8}, {10, 10}}));
  // The centre comes from the full box, (8 + 12) / 2 = 10 on both axes, and lies on the corner of
  // the frame.
  EXPECT_EQ((*cut)->center, (ml::Point{10, 10}));

  // What is left of this box is a line at x = 10. It has no area and so gives no hotspot, but it
  // is not an error.
  auto edge = p.rectangle("10;2;12;4", "Link");  // touches the frame along one side only
  ASSERT_TRUE(edge);
  EXPECT_FALSE(*edge);
  // The second argument names the kind of record in the message. A box from 3 to 1 is refused and
  // its corners are not swapped.
  EXPECT_EQ(p.rectangle("3;2;1;4", "Label").error().message, "Label box must have positive area");
  EXPECT_EQ(p.rectangle("1;2;3", "Link").error().message, "Wrong drawing coordinate count");
  auto huge = p.rectangle("-1e12;-1e12;1e12;1e12", "Link");  // finishes whatever the numbers
  ASSERT_TRUE(huge);
}

// A two-sheet book: sheet 1 links to sheet 2, which carries the targets.
book::Book linked_book(std::vector<book::LinkSpot> spots) {
  book::Drawing source;
  source.links = std::move(spots);
  book::Drawing target;
  target.id = book::guid(88);
  target.view_point = book::guid(89);
  target.name = "  Ground plan  ";
  auto b = sheet_book({source});
  book::Sheet second;
  second.seed = 2;
  second.dpis = {50};
  second.drawings = {target};
  b.sheets.push_back(second);
  return b;
}

// A spot without a subtype leaves that attribute out. The seed must match one of the target ids
// for the link to resolve.
book::LinkSpot spot(const char* type, std::optional<std::string> subtype, std::uint32_t seed) {
  book::LinkSpot s;
  s.type = type;
  s.subtype = std::move(subtype);
  s.guid = book::guid(seed);
  return s;
}

TEST(BookSheetLinks, LinksResolveToTheSheetsAndDrawingsThatCarryTheirTargets) {
  // One link of each kind that resolves, then one to an id that no sheet carries. The layout link
  // needs the IES subtype to be accepted.
  auto doc = open(linked_book({spot("Drawing", std::nullopt, 88), spot("Layout", "IES", 2),
                               spot("ViewPoint", std::nullopt, 89), spot("Drawing", std::nullopt, 404)}));
  ml::LinkState state;
  auto links = ml::book_sheet_links(doc, state, 0, {});
  ASSERT_TRUE(links) << to_string(links.error());
  ASSERT_EQ(links->links.size(), 4u);
  EXPECT_EQ(links->width, 6 * 0.0254);
  const std::size_t second = entry_of(doc, 2);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto* d = std::get_if<ml::Destination>(&links->links[i].destination);
    ASSERT_NE(d, nullptr);
    // The destination is the entry of the second sheet, with pages counted from 1.
    EXPECT_EQ(d->page, (ml::SheetPage{second, 1}));
    EXPECT_EQ(d->drawing.has_value(), i != 1);  // a layout target has no drawing
  }
  const auto& drawing = *std::get<ml::Destination>(links->links[0].destination).drawing;
  EXPECT_EQ(drawing.name, "Ground plan");
  EXPECT_EQ(drawing.id, id_of(88));
  using Frame = std::array<double, 4>;
  EXPECT_EQ(std::get<Frame>(drawing.frame), (Frame{0.01, 0.01, 0.11, 0.09}));
  EXPECT_TRUE(links->links[1].ies);
  EXPECT_EQ(links->links[0].marker.state, ml::SourceMarker::State::On);
  // The marker is placed at the centre of the link unless something else is given.
  EXPECT_EQ(links->links[0].marker.at, links->links[0].center);
  // A link without a target stays in the list, with the issue in place of its destination. It is
  // no fault of the source sheet, so the sheet's own issues remain empty.
  const auto& missing = std::get<Issue>(links->links[3].destination);
  EXPECT_EQ(missing.message, "Target was not published as a sheet");
  EXPECT_EQ(missing.kind, IssueKind::Missing);
  EXPECT_TRUE(links->issues.empty());

  // The index is read once per document.
  ASSERT_TRUE(ml::book_sheet_links(doc, state, 0, {}));
  EXPECT_EQ(state.scans, 1u);
}

// A scan that stops halfway must not be stored, or later links would be resolved against an
// incomplete index.
TEST(BookSheetLinks, CancelledIndexScansAreNotKept) {
  auto doc = open(linked_book({spot("Drawing", std::nullopt, 88)}));
  ml::LinkState state;
  int polls = 0;
  auto late = [&] { return ++polls > 3; };  // passes the sheet, stops inside the scan
  auto links = ml::book_sheet_links(doc, state, 0, late);
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error().kind, IssueKind::Cancelled);
  EXPECT_FALSE(state.index);
  ASSERT_TRUE(ml::book_sheet_links(doc, state, 0, {}));
  // The cancelled attempt counts as a scan as well, so the second, full one makes two.
  EXPECT_EQ(state.scans, 2u);
}

// The edit spoils one attribute of a good link. Kept and warning are independent: a link can stay
// with a warning or go without one.
struct SpotCase {
  const char* what;
  std::function<void(book::LinkSpot&)> edit;
  const char* warning;  // empty: the link stays without a warning
  bool kept;
};

TEST(SourceLinks, EachBadLinkIsSkippedWithItsDrawingWarning) {
  // Layout demands the IES subtype, ViewPoint refuses it, and Drawing works with or without it. An
  // unreadable marker flag costs a warning but not the link, since the target is still known. A
  // stray attribute rejects the link unless it belongs to a namespace. A spot of another type, or
  // one outside the frame, is passed over in silence.
  const SpotCase cases[] = {
      {"layout without IES", [](auto& s) { s.type = "Layout"; }, "Drawing 0: Unknown sheet link target type", false},
      {"view point with subtype", [](auto& s) { s.type = "ViewPoint"; s.subtype = "IES"; },
       "Drawing 0: Unknown sheet link target type", false},
      {"drawing IES", [](auto& s) { s.subtype = "IES"; }, "", true},
      {"zero guid", [](auto& s) { s.guid = "00000000-0000-0000-0000-000000000000"; },
       "Drawing 0: Link requires a nonzero target GUID", false},
      {"bad guid", [](auto& s) { s.guid = "nope"; }, "Drawing 0: Link requires a nonzero target GUID", false},
      {"marker true", [](auto& s) { s.marker = "true"; }, "Drawing 0: Unknown sourceMarker flag", true},
      {"marker 01", [](auto& s) { s.marker = "01"; }, "Drawing 0: Unknown sourceMarker flag", true},
      {"no marker", [](auto& s) { s.marker.reset(); }, "", true},
      {"no box", [](auto& s) { s.box.reset(); }, "Drawing 0: Missing link box", false},
      {"stray attribute", [](auto& s) { s.extra_attributes = " colour=\"red\""; },
       "Drawing 0: Unsupported sheet link shape or attributes", false},
      {"namespaced attribute", [](auto& s) { s.extra_attributes = " xml:lang=\"en\""; }, "", true},
      {"outside the frame", [](auto& s) { s.box = "50;50;60;60"; }, "", false},
      {"untyped", [](auto& s) { s.type = "Web"; }, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = spot("Drawing", std::nullopt, 88);
    c.edit(s);
    auto doc = open(linked_book({s}));
    // This call reads the hotspots without looking up their targets, so the cases do not depend on
    // the index.
    auto links = ml::read_source_links(doc, 0, 1, {});
    ASSERT_TRUE(links) << to_string(links.error());
    EXPECT_EQ(links->links.size(), c.kept ? 1u : 0u);
    if (*c.warning == 0) {
      EXPECT_TRUE(links->issues.empty());
      continue;
    }
    ASSERT_EQ(links->issues.size(), 1u);
    EXPECT_EQ(links->issues[0].message, c.warning);
    EXPECT_EQ(links->issues[0].path, (Path{book::guid(1) + ".xml"}));
  }
}

TEST(SourceLinks, DrawingLevelRefusals) {
  // A drawing with two views cannot say which one its links belong to, but that matters only once
  // it has links.
  book::Drawing two_views;
  two_views.views = 2;
  auto quiet = open(sheet_book({two_views}));
  auto none = ml::read_source_links(quiet, 0, 1, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->issues.empty());  // no typed link: nothing to say

  two_views.links = {spot("Drawing", std::nullopt, 88)};
  // The empty drawing in front shows that the number in the message is the position on the sheet,
  // counted from zero.
  auto doc = open(sheet_book({book::Drawing{}, two_views}));
  auto links = ml::read_source_links(doc, 0, 1, {});
  ASSERT_TRUE(links);
  ASSERT_EQ(links->issues.size(), 1u);
  EXPECT_EQ(links->issues[0].message, "Drawing 1: Drawing has multiple link source views");
  EXPECT_EQ(links->issues[0].kind, IssueKind::Ambiguous);

  // The third row should leave z as it is. A factor off by 1e-13 passes as rounding, while 1.001
  // is a real scaling and rules out the drawing's links.
  for (const auto& [k, ok] : {std::pair{"1.0000000000001", true}, {"1.001", false}}) {
    book::Drawing d;
    d.links = {spot("Drawing", std::nullopt, 88)};
    d.transform[2] = fmt::format("0,0,{},0", k);
    auto read = ml::read_source_links(open(sheet_book({d})), 0, 1, {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->links.size(), ok ? 1u : 0u) << k;
    if (!ok) {
      EXPECT_EQ(read->issues.at(0).message, "Drawing 0: Link transformation must be planar and invertible");
    }
  }
}

// The limit applies to the sheet as a whole, not to each drawing.
TEST(SourceLinks, TypedLinkLimitCountsEveryTypedLinkOfTheSheet) {
  for (const std::size_t extra : {0, 1}) {
    book::Drawing first, second;
    first.links.assign(4000, spot("Drawing", std::nullopt, 88));
    // 4000 and 96 make exactly 4096, which is allowed. The extra link has a bad target, yet it
    // still brings the count to 4097 and the whole read fails.
    second.links.assign(96 + extra, spot("Drawing", std::nullopt, 88));
    if (extra) second.links.back().guid = "bad";  // would be skipped, still counts
    second.links.push_back(spot("Web", std::nullopt, 88));  // untyped: never counted
    auto doc = open(sheet_book({first, second}));
    auto links = ml::read_source_links(doc, 0, 1, {});
    if (extra == 0) {
      ASSERT_TRUE(links) << to_string(links.error());
      EXPECT_EQ(links->links.size(), 4096u);
    } else {
      ASSERT_FALSE(links);
      EXPECT_EQ(links.error().message, "More than 4096 typed links on the source sheet");
      EXPECT_EQ(links.error().path, (Path{book::guid(1) + ".xml"}));
    }
  }
}

TEST(SourceLinks, SheetLevelRefusals) {
  auto b = sheet_book({});
  // A view sheet gives no links but still reports its size. An entry that belongs to a model is
  // refused, because it is no sheet at all.
  b.sheets[0].view = true;
  b.models.push_back({});
  auto doc = open(b);
  auto view = ml::read_source_links(doc, 0, 1, {});
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->links.empty());
  EXPECT_EQ(view->width, 6 * 0.0254);
  EXPECT_EQ(ml::read_source_links(doc, 99, 1, {}).error().message, "Missing source occurrence");
  EXPECT_FALSE(ml::read_source_links(doc, entry_of(doc, 1000), 1, {}));

  auto two = sheet_book({});
  // Hotspot boxes do not say which page they lie on, so a sheet with two pages is refused and its
  // links are not assigned to the first.
  two.sheets[0].pages = 2;
  auto pages = open(two);
  auto refused = ml::read_source_links(pages, 0, 1, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Sheet link geometry has no multipage addressing");
}

TEST(TargetIndex, OneLayoutPublishedTwiceGivesTwoDestinationsInEntryOrder) {
  // The same target on two sheets gives one destination each.
  book::Drawing a;
  // Id 88 ends up on three drawings: one on the first sheet and two on the second, where both
  // copies also share view point 89.
  a.id = book::guid(88);
  book::Drawing b2 = a;
  b2.view_point = book::guid(89);
  auto b = sheet_book({a});
  book::Sheet second;
  second.seed = 2;
  second.dpis = {50};
  second.drawings = {b2, b2};  // the same view point on two drawings: no drawing
  b.sheets.push_back(second);
  auto doc = open(b);
  auto index = ml::targets::Index::read(doc, {});
  ASSERT_TRUE(index) << to_string(index.error());
  EXPECT_TRUE(index->issues.empty());
  // Resolving gives the first match in entry order and the further ones separately, so the caller
  // has a default target and can still offer the rest.
  auto [first, others] = index->resolve({ml::TargetKind::Drawing, id_of(88)});
  ASSERT_TRUE(std::holds_alternative<ml::Destination>(first));
  EXPECT_EQ(std::get<ml::Destination>(first).page.entry, 0u);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].page.entry, entry_of(doc, 2));
  EXPECT_FALSE(others[0].drawing);  // two drawings of that layout carry it
  // Both drawings with this view point are on one sheet, so the page is certain although the
  // drawing is not. That gives a single destination without a drawing.
  auto [vp, none] = index->resolve({ml::TargetKind::ViewPoint, id_of(89)});
  ASSERT_TRUE(std::holds_alternative<ml::Destination>(vp));
  EXPECT_FALSE(std::get<ml::Destination>(vp).drawing);
  auto [layout, rest] = index->resolve({ml::TargetKind::Layout, id_of(2)});
  ASSERT_TRUE(std::holds_alternative<ml::Destination>(layout));
  // Matches are grouped by target, so the three drawings with id 88 form one entry.
  EXPECT_EQ(index->matches.size(), 4u);  // two layouts, one drawing, one view point
}

}  // namespace
