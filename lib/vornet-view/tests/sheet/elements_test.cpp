/*
 * Checks how the element records of a sheet become clickable areas, and how the elements they name
 * get their properties. from_published converts paper outlines to display pixels and drops
 * unusable records; resolve then looks up the models of each named element and reads its name and
 * type. load does both in turn, while read stops after the first. Problems with the data end up in
 * a single warning text, and cancellation is what turns into an error.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vornet-view/sheet/elements.hpp"

using namespace vornet::view::sheet;
using namespace vornet::view::sheet::elements;
using vornet::model::ModelId;
namespace content = vornet::content;

namespace {

// Writes n big-endian into bytes 12 to 15, so ids stay distinct beyond 255; the limit test below
// needs 4097 of them.
ModelId id(std::uint32_t n) {
  ModelId m;
  m.bytes[12] = static_cast<std::uint8_t>(n >> 24);
  m.bytes[13] = static_cast<std::uint8_t>(n >> 16);
  m.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  m.bytes[15] = static_cast<std::uint8_t>(n);
  return m;
}

// Corners in paper units, where y points up; (x, y) is the lower left corner.
std::vector<paper::Point> box(double x, double y, double s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

// Plays the content layer from plain fields that a test can change between loads. It ignores the
// cancel checks it is given, so a cancelled result has to come from the code under test, or from
// an error a test has stored.
struct FakeSource final : ElementSource {
  content::Result<PublishedRecords> records = PublishedRecords{};
  std::map<ModelId, content::Result<std::vector<std::uint64_t>>> models;
  std::vector<std::pair<std::uint64_t, ModelId>> property_reads;
  std::optional<content::Error> property_error;

  content::Result<PublishedRecords> sheet_elements(std::uint64_t, const vornet::CancelCheck&) override {
    return records;
  }
  content::Result<std::vector<std::uint64_t>> element_models(const ModelId& e, const vornet::CancelCheck&) override {
    auto it = models.find(e);
    // An element without an entry in models answers Missing, which differs from an entry holding
    // an empty list.
    if (it == models.end()) return std::unexpected(content::Error(content::ErrorKind::Missing, "not in any model"));
    return it->second;
  }
  content::Result<vornet::document::Element> element_properties(std::uint64_t model, const ModelId& e,
                                                                 const vornet::CancelCheck&) override {
    // Recorded before the error is returned, so failed reads count as well.
    property_reads.emplace_back(model, e);
    if (property_error) return std::unexpected(*property_error);
    vornet::document::Element el;
    // The first part name is only blanks and must be passed over in favour of the one in the next
    // block, whose surrounding spaces are to be trimmed.
    el.blocks.push_back({"General", {{"Library Part Name", "   ", ""}, {"Type", "Wall", ""}}});
    el.blocks.push_back({"More", {{"Library Part Name", " Door 18 ", ""}}});
    return el;
  }
};

}  // namespace

TEST(SheetElements, RecordsBecomeAreasOrAreSkipped) {
  PublishedRecords r;
  r.paper_width = 1;
  r.paper_height = 1;
  r.labels.push_back({box(0.1, 0.1, 0.1), box(0.5, 0.5, 0.1), id(1)});
  r.labels.push_back({{{0, 0}, {1, 1}}, std::nullopt, id(2)});  // two points: dropped
  // A one-point element outline costs the label only that outline; the record itself stays and is
  // not counted as skipped.
  r.labels.push_back({box(0.2, 0.2, 0.1), std::vector<paper::Point>{{0, 0}}, id(3)});
  r.element_links.push_back({box(0.3, 0.3, 0.1), std::vector<ModelId>{id(1), id(4)}});
  r.element_links.push_back({box(0.3, 0.3, 0.1), std::nullopt});  // no list: dropped
  r.zones.push_back({std::nullopt, box(0.6, 0.6, 0.1), {}});
  r.zones.push_back({std::nullopt, std::nullopt, {}});  // nothing usable: dropped
  const auto e = SheetElements::from_published(r, {1000, 1000});
  EXPECT_EQ(e.labels.size(), 2u);
  ASSERT_TRUE(e.labels[0].element_area);
  EXPECT_FALSE(e.labels[1].element_area);
  EXPECT_EQ(e.element_links.size(), 1u);
  ASSERT_EQ(e.zones.size(), 1u);
  EXPECT_FALSE(e.zones[0].area);
  // One label, one element link and one zone were dropped.
  EXPECT_EQ(e.warning, "Skipped 3 unusable sheet element records");
  // The bounds' edge is inside; one unit beyond is not.
  EXPECT_TRUE(e.labels[0].area.contains({100, 800}));
  EXPECT_TRUE(e.labels[0].area.contains({200, 900}));
  EXPECT_FALSE(e.labels[0].area.contains({201, 900}));
  EXPECT_FALSE(e.labels[0].area.contains({NAN, 850}));

  r.notes = {"reader note"};
  // A note from the reader takes the place of the skip count, although three records are still
  // dropped.
  EXPECT_EQ(SheetElements::from_published(r, {1000, 1000}).warning, "reader note");
  r.paper_width = 0;
  // Without a paper width there is no scale to convert with, so no areas are made, and this
  // warning wins even over the reader's note, which is still set.
  const auto none = SheetElements::from_published(r, {1000, 1000});
  EXPECT_TRUE(none.labels.empty() && none.zones.empty());
  EXPECT_EQ(none.warning, "Sheet element paper size is unavailable");
}

TEST(SheetElements, ResolvingNamesFromTheLowestModel) {
  FakeSource source;
  PublishedRecords r;
  r.paper_width = r.paper_height = 1;
  r.labels.push_back({box(0.1, 0.1, 0.1), std::nullopt, id(1)});
  r.element_links.push_back({box(0.3, 0.3, 0.1), std::vector<ModelId>{id(1), id(2), id(3)}});
  source.records = r;
  // The higher model comes first on purpose: properties must be read from 3, the lowest, while the
  // element keeps the list in its given order.
  source.models[id(1)] = std::vector<std::uint64_t>{7, 3};
  // An ambiguous id and, on the next line, one with an empty model list are both left out of the
  // published map without failing the load.
  source.models[id(2)] = std::unexpected(content::Error(content::ErrorKind::Ambiguous, "two"));
  source.models[id(3)] = std::vector<std::uint64_t>{};
  auto loaded = load(source, 0, {100, 100}, {});
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(source.property_reads.size(), 1u);  // id 1 once, although named twice
  EXPECT_EQ(source.property_reads[0].first, 3u);
  ASSERT_EQ(loaded->published.size(), 1u);
  const auto* e = loaded->find(id(1));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "Door 18");
  EXPECT_EQ(e->type, "Wall");
  EXPECT_EQ(e->models, (std::vector<std::uint64_t>{7, 3}));

  // A failing property read other than cancellation keeps the element without properties.
  source.property_error = content::Error(content::ErrorKind::Malformed, "bad");
  auto partial = load(source, 0, {100, 100}, {});
  ASSERT_TRUE(partial);
  // The element is still found in the map; only its name is missing.
  EXPECT_FALSE(partial->find(id(1))->name);
  // A changed source ends resolving: the areas stay, the map empties, the text is the warning.
  source.property_error = content::Error(content::ErrorKind::SourceChanged, "file changed");
  auto changed = load(source, 0, {100, 100}, {});
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->published.empty());
  EXPECT_EQ(changed->labels.size(), 1u);
  EXPECT_EQ(changed->warning, "file changed");
  // The stored error is still SourceChanged, which would give a warning, so this text shows that
  // the cancel check was honoured.
  EXPECT_EQ(load(source, 0, {100, 100}, [] { return true; }).error(), "Canceled");

  source.records = std::unexpected(content::Error(content::ErrorKind::Io, "unreadable"));
  // An unreadable source still yields a result, empty but with the reason as its warning, so the
  // sheet can be shown without areas.
  auto failed_read = read(source, 0, {100, 100}, {});
  ASSERT_TRUE(failed_read);
  EXPECT_EQ(failed_read->warning, "unreadable");
  source.records = std::unexpected(content::Error(content::ErrorKind::Cancelled, "stop"));
  // Cancellation reported by the source is the exception: it is returned as an error, with a fixed
  // text in place of the source's own "stop".
  EXPECT_EQ(read(source, 0, {100, 100}, {}).error(), "Canceled");
}

TEST(SheetElements, ResolvesAtMost4096Elements) {
  FakeSource source;
  SheetElements e;
  ElementLink link;
  // One element more than the limit, each with a model, so that only the limit can keep the last
  // one out.
  for (std::uint32_t i = 0; i < 4097; ++i) {
    link.elements.push_back(id(i));
    source.models[id(i)] = std::vector<std::uint64_t>{1};
  }
  e.element_links.push_back(link);
  ASSERT_TRUE(e.resolve(source, {}));
  EXPECT_EQ(e.published.size(), 4096u);
  EXPECT_EQ(e.warning, "Resolved the first 4096 of 4097 sheet elements");
}

TEST(SheetElements, ZeroAreaTexts) {
  // Decimal point and comma both work, and the 2 in m2 or ft2 belongs to the unit, not to the
  // value. The escaped bytes are a superscript two in UTF-8.
  for (const char* yes : {"0.00 m2", "0 m\xC2\xB2", "0,0 sq ft", "0 SF", "  0 ft2"}) EXPECT_TRUE(zero_area(yes)) << yes;
  // A number alone or with a unit of length is not an area, so "0" and "0 m" do not count even
  // though the value is zero.
  for (const char* no : {"0.01 m2", "0 m", "no digits", "12 m2", "0"}) EXPECT_FALSE(zero_area(no)) << no;
}
