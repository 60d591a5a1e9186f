/*
 * Checks how published sheet links become regions on the display, where their markers go, and
 * which region a click finds. from_published maps outlines from paper to display pixels and sorts
 * each link's destinations against the catalogue. markers then groups nearby marker points into
 * clusters, while hit_rectangle serves the regions that have no marker. Cluster members and hits
 * are both indices into regions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vornet-view/sheet/links.hpp"

using namespace vornet::view::sheet;
using namespace vornet::view::sheet::links;
namespace doc = vornet::document;

namespace {

// Entries 0 and 1 are sheets that can be shown, 2 is a model and 3 a sheet that is not available;
// the tests pick destinations by these numbers.
doc::Catalog catalog() {
  doc::Catalog c(4);
  for (auto& e : c) {
    e.kind = doc::entry::Sheet{};
    e.available = true;
  }
  c[2].kind = doc::entry::Model{};
  c[3].available = false;
  return c;
}

// The first number in to becomes the primary destination and the rest the others; an empty list
// makes a link that leads nowhere.
doc::links::Link square(double x, double y, double side, std::vector<std::uint64_t> to) {
  doc::links::Link l;
  l.region = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  l.centre = {x + side / 2, y + side / 2};
  if (!to.empty()) l.primary = doc::links::Destination{{to[0], to[0] + 1}};
  for (std::size_t i = 1; i < to.size(); ++i) l.others.push_back({{to[i], to[i] + 1}});
  return l;
}

doc::links::SheetLinks published(std::vector<doc::links::Link> links) {
  doc::links::SheetLinks s;
  s.links = std::move(links);
  // Makes entry 0 the sheet that holds the links, which matters for the order of destinations.
  s.page_index = 0;
  s.paper = {1, 1};
  return s;
}

std::uint64_t entry_of(const Destination& d) { return std::get<doc::links::Destination>(d).page.entry; }

}  // namespace

TEST(SheetLinks, RegionsDestinationsAndWarnings) {
  auto links = published({square(0.1, 0.1, 0.1, {0, 1}), square(0.5, 0.5, 0.1, {2, 3}), square(0.3, 0.3, 0.1, {}),
                          square(0.7, 0.1, 0.1, {1})});
  links.links[3].region.resize(2);  // unusable outline
  const auto s = SheetLinks::from_published(links, {1000, 1000}, catalog());
  ASSERT_EQ(s.regions.size(), 3u);
  EXPECT_EQ(s.warning, "Skipped 1 unusable link regions");
  // The sheet itself goes last.
  EXPECT_EQ(entry_of(s.regions[0].destination), 1u);
  ASSERT_EQ(s.regions[0].others.size(), 1u);
  EXPECT_EQ(entry_of(s.regions[0].others[0]), 0u);
  EXPECT_EQ(s.regions[0].sheets().size(), 2u);
  EXPECT_TRUE(s.regions[0].sheet(0));
  EXPECT_FALSE(s.regions[0].sheet(2));
  // A model and an unreadable sheet: nothing can be displayed.
  EXPECT_EQ(s.regions[1].destination, (Destination{Unfollowable{2, "Destination sheet cannot be displayed"}}));
  // A link without destinations is kept as a region and marked Unfollowable, not dropped as a bad
  // outline is.
  EXPECT_EQ(std::get<Unfollowable>(s.regions[2].destination).reason, 0u);
  // Paper (0.1, 0.1)-(0.2, 0.2), y up, on a 1000-pixel sheet.
  EXPECT_EQ(s.regions[0].bounds, (DisplayRect{{100, 800}, {200, 900}}));
  EXPECT_EQ(s.regions[0].marker, (Vec2{150, 850}));

  links.issues = {"first note", "second"};
  // Only the first note is shown, and it replaces the count of skipped regions.
  EXPECT_EQ(SheetLinks::from_published(links, {1000, 1000}, catalog()).warning, "first note");
  links.paper = {0, 0};
  const auto none = SheetLinks::from_published(links, {1000, 1000}, catalog());
  EXPECT_TRUE(none.regions.empty());
  EXPECT_EQ(none.warning, "Sheet link paper size is unavailable");
}

TEST(SheetLinks, MarkersOutsideTheOutlineMoveToItsCentre) {
  auto link = square(0.1, 0.1, 0.2, {1});
  link.centre = {0.9, 0.9};
  // The outline runs from 0.1 to 0.3 on both axes, so its middle is 0.2. On a 100-pixel sheet with
  // y flipped that becomes (20, 80).
  EXPECT_EQ(marker_center(link)->x, 0.2);
  const auto s = SheetLinks::from_published(published({link}), {100, 100}, catalog());
  EXPECT_EQ(s.regions[0].marker, (Vec2{20, 80}));
  link.shown = false;
  EXPECT_FALSE(marker_center(link));
  link.shown = true;
  link.centre = {NAN, 0};
  link.region.clear();
  // With a NaN centre and no outline to fall back on, there is no place for a marker.
  EXPECT_FALSE(marker_center(link));
}

TEST(SheetLinks, ClustersAndReadingOrder) {
  const auto at = [](float x, float y) {
    Region r{Unfollowable{}, {}, {{x - 1, y - 1}, {x + 1, y - 1}, {x + 1, y + 1}}, {{x - 1, y - 1}, {x + 1, y + 1}},
             Vec2{x, y}};
    return r;
  };
  SheetLinks s;
  // Listed out of reading order on purpose, so that the indices in a cluster cannot be confused
  // with its position in the result.
  s.regions = {at(100, 50), at(0, 0), at(8, 0), at(16, 0), at(110, 50)};
  auto apart = s.markers(0);
  EXPECT_EQ(apart.size(), 5u);
  EXPECT_EQ(apart[0].regions, (std::vector<std::size_t>{1}));  // top to bottom, left to right

  auto groups = s.markers(10);
  ASSERT_EQ(groups.size(), 3u);
  // The markers at 0 and 16 are further apart than the radius, yet share a group because each is 8
  // from the one between them. The position is the mean: (0 + 8 + 16) / 3 = 8.
  EXPECT_EQ(groups[0].regions, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(groups[0].position, (Vec2{8, 0}));
  // 100 and 110 are exactly 10 apart: the distance must be below the radius.
  EXPECT_EQ(groups[1].regions, (std::vector<std::size_t>{0}));
  EXPECT_EQ(s.markers(10.5F).size(), 2u);
  EXPECT_EQ(s.markers(10.5F)[1].position, (Vec2{105, 50}));
  EXPECT_EQ(s.markers(10.5F)[1].regions, (std::vector<std::size_t>{0, 4}));
  EXPECT_EQ(s.markers(10)[1].position, (Vec2{100, 50}));
}

TEST(SheetLinks, HitTestSkipsMarkedRegionsAndPrefersTheLater) {
  auto a = square(0.1, 0.1, 0.5, {1});
  auto b = square(0.3, 0.3, 0.5, {1});
  // Hiding the markers is what makes these two regions open to hit_rectangle.
  a.shown = b.shown = false;
  auto marked = square(0.1, 0.1, 0.8, {1});
  const auto s = SheetLinks::from_published(published({a, b, marked}), {100, 100}, catalog());
  ASSERT_EQ(s.regions.size(), 3u);
  // The marked region comes last and covers this point too, but it is passed over, so the answer
  // is 1 and not 2.
  EXPECT_EQ(s.hit_rectangle({50, 50}), 1u);  // both contain it; the later wins
  // Region 1 begins at x = 30, so of the two unmarked regions only the first reaches this point.
  EXPECT_EQ(s.hit_rectangle({15, 85}), 0u);
  EXPECT_FALSE(s.hit_rectangle({95, 5}));  // only the marked region is there
  EXPECT_FALSE(s.hit_rectangle({NAN, 5}));
}
