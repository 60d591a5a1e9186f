// Element records of a sheet: labels, element links and zones, their
// warnings, the two work limits and cancellation.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "vornet-bimx/metadata/sheet_elements.hpp"

namespace {

using namespace metadata_test;
using namespace vornet::bimx;
namespace ml = vornet::bimx::metadata;

// The default box lies inside the sheet, so a label is valid unless a case says otherwise. Passing
// no value leaves the box out of the record, which differs from an empty text.
book::Label label(std::string id, std::optional<std::string> box = "2;2;3;3",
                  std::optional<std::string> elem_box = std::nullopt) {
  book::Label l;
  l.elem_id = std::move(id);
  l.box = std::move(box);
  l.elem_box = std::move(elem_box);
  return l;
}

// Reads the first entry without a cancellation check. Failure is thrown because the fatal
// assertions of the test library work in functions that return void, and this one returns the
// elements.
ml::SheetElements read_ok(const book::Book& b) {
  auto doc = open(b);
  auto read = ml::sheet_elements::read(doc, 0, {});
  if (!read) throw std::runtime_error(to_string(read.error()));
  return std::move(*read);
}

// Follows one record of each kind from the drawing to the sheet.
TEST(SheetElements, RecordsComeOutMappedInDrawingOrder) {
  book::Drawing d;
  d.labels = {label(book::guid(10), "2;2;3;3", "2;2;4;4")};
  // Element 11 is listed twice and must come out once, in the place where it was first seen.
  d.element_links = {{"3;3;5;4", {book::guid(11), book::guid(12), book::guid(11)}}};
  book::ZoneSpot zone;
  zone.id = book::guid(13);
  zone.name = "  Reading Room  ";
  zone.number = "1.04";
  zone.category = "Public";
  zone.stamp_box = "4;4;5;5";
  // The second value is made of spaces. The property stays in the list, so its name is not lost,
  // but it has no value.
  zone.properties = {{"Area", "42 m2"}, {"Note", "   "}};
  d.zones = {zone};
  auto out = read_ok(sheet_book({d}));
  EXPECT_TRUE(out.issues.empty());
  ASSERT_EQ(out.labels.size(), 1u);
  EXPECT_EQ(out.labels[0].elem_id, id_of(10));
  // Drawing coordinates 2 and 3 come out as 0.02 and 0.03 on the sheet. The corners run
  // counter-clockwise from the lowest one.
  EXPECT_EQ(out.labels[0].box.polygon,
            (std::vector<ml::Point>{{0.02, 0.02}, {0.03, 0.02}, {0.03, 0.03}, {0.02, 0.03}}));
  ASSERT_TRUE(out.labels[0].elem_box);
  ASSERT_EQ(out.element_links.size(), 1u);
  EXPECT_EQ(out.element_links[0].elements, (std::vector{id_of(11), id_of(12)}));
  ASSERT_EQ(out.zones.size(), 1u);
  const auto& z = out.zones[0];
  EXPECT_EQ(z.id, id_of(13));
  EXPECT_EQ(z.name, "Reading Room");
  EXPECT_EQ(z.number, "1.04");
  EXPECT_TRUE(z.box && z.stamp_box);
  ASSERT_EQ(z.properties.size(), 2u);
  EXPECT_EQ(z.properties[0].value, "42 m2");
  EXPECT_FALSE(z.properties[1].value);  // spaces only
  // Six inches, at 0.0254 metres each.
  EXPECT_EQ(out.width, 6 * 0.0254);
}

// One defect per case. The edit works on a fresh drawing, the three counts tell how many records
// remain, and an empty warning means that the record is dropped silently.
struct Bad {
  const char* what;
  std::function<void(book::Drawing&)> edit;
  const char* warning;
  std::size_t labels, links, zones;
};

TEST(SheetElements, BadRecordsAreSkippedWithTheirDrawingWarning) {
  // What is lost depends on the part that is wrong. A label needs its id and its box, but a bad
  // element box costs that box alone and the label stays. A zone is kept with a bad id, yet it
  // needs at least one box. A label wholly outside the sheet is dropped without a warning, since
  // nothing in it is malformed. Two views or a flat matrix rule out the whole drawing.
  const Bad cases[] = {
      {"zero label id", [](auto& d) { d.labels = {label("00000000-0000-0000-0000-000000000000")}; },
       "Drawing 0: Label elem_id must be a nonzero GUID", 0, 0, 0},
      {"label without box", [](auto& d) { d.labels = {label(book::guid(1), std::nullopt)}; }, "Drawing 0: Missing Label box",
       0, 0, 0},
      {"label outside", [](auto& d) { d.labels = {label(book::guid(1), "50;50;60;60")}; }, "", 0, 0, 0},
      {"bad label element box", [](auto& d) { d.labels = {label(book::guid(1), "2;2;3;3", "3;3;2;2")}; },
       "Drawing 0: Label element box must have positive area", 1, 0, 0},
      {"link without usable element", [](auto& d) { d.element_links = {{"3;3;5;4", {"x"}}}; },
       "Drawing 0: Elem id must be a nonzero GUID", 0, 0, 0},
      {"zone without boxes", [](auto& d) { d.zones = {{}}; d.zones[0].box.reset(); },
       "Drawing 0: Zone has neither box nor stampBox", 0, 0, 0},
      {"zone with empty box", [](auto& d) { d.zones = {{}}; d.zones[0].box = ""; },
       "Drawing 0: Invalid drawing coordinate", 0, 0, 0},
      {"zone with a bad id", [](auto& d) { d.zones = {{}}; d.zones[0].id = "zzz"; },
       "Drawing 0: Zone id must be a nonzero GUID", 0, 0, 1},
      {"two views", [](auto& d) { d.views = 2; d.labels = {label(book::guid(1))}; },
       "Drawing 0: Drawing has multiple element record views", 0, 0, 0},
      {"bad placement", [](auto& d) { d.transform[0] = "0,0,0,0"; d.labels = {label(book::guid(1))}; },
       "Drawing 0: Link transformation must be planar and invertible", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    book::Drawing d;
    c.edit(d);
    auto out = read_ok(sheet_book({d}));
    EXPECT_EQ(out.labels.size(), c.labels);
    EXPECT_EQ(out.element_links.size(), c.links);
    EXPECT_EQ(out.zones.size(), c.zones);
    if (*c.warning == 0) {
      EXPECT_TRUE(out.issues.empty());
      continue;
    }
    ASSERT_FALSE(out.issues.empty());
    // Looks at the first issue and not at the count, because a link can add a warning for an
    // element and another for itself.
    EXPECT_EQ(out.issues[0].message, c.warning);
    EXPECT_EQ(out.issues[0].path, (Path{book::guid(1) + ".xml"}));
  }
  // Two unusable Elem children: two warnings, then the link's own.
  book::Drawing d;
  d.element_links = {{"3;3;5;4", {"x", "00000000-0000-0000-0000-000000000000"}}};
  auto out = read_ok(sheet_book({d}));
  ASSERT_EQ(out.issues.size(), 3u);
  EXPECT_EQ(out.issues[2].message, "Drawing 0: Element link has no usable element");
}

TEST(SheetElements, LongTextsAreCutByCharacters) {
  book::Drawing d;
  d.zones = {{}};
  // The texts are plain ASCII, so bytes and characters agree: 300 is cut to 256 for a name and
  // 2000 to 1024 for a property value. Cutting adds no failure.
  d.zones[0].name = std::string(300, 'n');
  d.zones[0].properties = {{"p", std::string(2000, 'v')}};
  auto out = read_ok(sheet_book({d}));
  ASSERT_EQ(out.zones.size(), 1u);
  EXPECT_EQ(out.zones[0].name->size(), 256u);
  EXPECT_EQ(out.zones[0].properties[0].value->size(), 1024u);
}

// The limit guards the work done on a sheet, so records count when they are met, whether or not
// they end up in the result.
TEST(SheetElements, RecordLimitCountsSkippedDrawings) {
  for (const std::size_t extra : {0, 1}) {
    book::Drawing skipped;
    skipped.views = 2;  // its records still count
    skipped.labels.assign(4000, label(book::guid(1)));  // written in both views: 8000
    book::Drawing read;
    // 8000 records from the skipped drawing and 8384 here make exactly 16384, which is allowed.
    // One more fails the whole sheet, and no shortened list is returned.
    read.labels.assign(8384 + extra, label(book::guid(1)));
    auto doc = open(sheet_book({skipped, read}));
    auto out = ml::sheet_elements::read(doc, 0, {});
    if (extra == 0) {
      ASSERT_TRUE(out) << to_string(out.error());
      EXPECT_EQ(out->labels.size(), 8384u);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind, IssueKind::WorkLimit);
      EXPECT_EQ(out.error().message, "More than 16384 element records on the source sheet");
    }
  }
}

TEST(SheetElements, ReferenceLimitStopsTheSheet) {
  // The sheet has already read all but two references; links and zone
  // properties count alike, even in a record that is skipped afterwards.
  book::Drawing d;
  d.element_links = {{"3;3;5;4", {book::guid(3)}}};
  d.zones = {{}};
  d.zones[0].properties = {{"a", "b"}};
  for (const bool over : {false, true}) {
    // The link's one element and the zone's first property use up the two references left. The
    // second property is the third and goes over the limit.
    if (over) d.zones[0].properties.push_back({"c", "d"});
    auto tree = vornet::bimx::xml::bounded(book::drawing_xml(d), vornet::xml::kStandard);
    ASSERT_TRUE(tree);
    ml::SheetElements out;
    // The drawing is read directly here, so the sheet size that read would provide has to be set
    // by hand.
    out.width = out.height = 1;
    // No records so far, and a reference count two below the maximum. Starting from there avoids a
    // document with over a hundred thousand references.
    ml::sheet_elements::Counters counters{0, ml::sheet_elements::kMaxReferences - 2};
    auto read = ml::sheet_elements::drawing_elements(tree->root(), 0, out, counters, {});
    if (!over) {
      ASSERT_TRUE(read) << to_string(read.error());
      EXPECT_EQ(counters.references, ml::sheet_elements::kMaxReferences);
      EXPECT_EQ(out.zones.size(), 1u);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, IssueKind::WorkLimit);
      EXPECT_EQ(read.error().message, "More than 131072 element references on the source sheet");
    }
  }
}

// One element link holding nearly all of the sheet's references.
vornet::xml::Document one_long_link(std::uint32_t ids, std::uint32_t repeats) {
  book::Drawing d;
  d.element_links = {{"3;3;5;4", {}}};
  auto& list = d.element_links[0].elements;
  for (std::uint32_t i = 0; i < ids; ++i) list.push_back(book::guid(i + 1));
  for (std::uint32_t i = 0; i < repeats; ++i) list.push_back(book::guid(ids - i));
  auto tree = vornet::bimx::xml::bounded(book::drawing_xml(d), vornet::xml::kSheetElements);
  if (!tree) throw std::runtime_error(to_string(tree.error()));
  return std::move(*tree);
}

TEST(SheetElements, ALinkWithManyElementsKeepsEachOnceInFirstSeenOrder) {
  // With the 64 repeats this makes 131064 references, 8 below the limit of 131072.
  constexpr std::uint32_t kIds = 131'000;
  auto tree = one_long_link(kIds, 64);
  ml::SheetElements out;
  out.width = out.height = 1;
  ml::sheet_elements::Counters counters{};
  auto read = ml::sheet_elements::drawing_elements(tree.root(), 0, out, counters, {});
  ASSERT_TRUE(read) << to_string(read.error());
  ASSERT_EQ(out.element_links.size(), 1u);
  const auto& elements = out.element_links[0].elements;
  ASSERT_EQ(elements.size(), kIds);
  EXPECT_EQ(elements.front().to_string(), book::guid(1));
  EXPECT_EQ(elements.back().to_string(), book::guid(kIds));
  // Repeated elements count as references even though they are left out of the result, because
  // each one had to be read.
  EXPECT_EQ(counters.references, kIds + 64);
}

TEST(SheetElements, CancellationIsSeenInsideOneLongRecord) {
  auto tree = one_long_link(20'000, 0);
  ml::SheetElements out;
  out.width = out.height = 1;
  ml::sheet_elements::Counters counters{};
  int polls = 0;
  // Answers no on the first poll and yes on the second. A reader that asked just once per record
  // would never see the cancellation.
  auto read = ml::sheet_elements::drawing_elements(tree.root(), 0, out, counters, [&] { return ++polls > 1; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, IssueKind::Cancelled);
  EXPECT_EQ(read.error().message, "Sheet element reading canceled");
  EXPECT_EQ(polls, 2);  // at the record, then within its references
  EXPECT_LT(counters.references, 20'000u);
  // The link was partly read when the stop came, and a partial link must not reach the result.
  EXPECT_TRUE(out.element_links.empty());
}

TEST(SheetElements, CancellationAndViewSheets) {
  book::Drawing d;
  // Enough labels to pass record 256, where the reader asks again, so the fourth poll falls inside
  // the drawing.
  d.labels.assign(600, label(book::guid(1)));
  auto doc = open(sheet_book({d}));
  int polls = 0;
  auto out = ml::sheet_elements::read(doc, 0, [&] { return ++polls > 3; });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Sheet element reading canceled");
  EXPECT_EQ(polls, 4);  // before, at the drawing, and at records 0 and 256

  auto b = sheet_book({d});
  // A view sheet has no element records to offer. It returns an empty result without a warning,
  // even though its drawing still holds 600 labels.
  b.sheets[0].view = true;
  auto view = read_ok(b);
  EXPECT_TRUE(view.labels.empty() && view.issues.empty());
}

}  // namespace
