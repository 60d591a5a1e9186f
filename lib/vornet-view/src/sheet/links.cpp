/*
 * Converts the links published for a sheet into regions in display coordinates, and answers which
 * marker groups to draw and which region lies under a point. from_published maps each outline,
 * filters the destinations against the catalog and places a marker where marker_center finds one.
 * That marker splits the later work: markers clusters the regions that have one, and hit_rectangle
 * looks at those that do not. Regions are referred to by their index, so groups and hits hold only
 * as long as the regions vector keeps its order.
 */
#include "vornet-view/sheet/links.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>
#include <utility>

namespace vornet::view::sheet::links {

namespace {

bool finite(double v) { return std::isfinite(v); }

bool in_bounds(const DisplayRect& b, double x, double y) {
  return x >= b.min.x && x <= b.max.x && y >= b.min.y && y <= b.max.y;
}

Vec2 centre(const DisplayRect& b) { return {(b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2}; }

// strong_order ranks NaN and signed zeros too, so the sorts below get a consistent order for
// whatever floats they meet.
bool before(float a, float b) { return std::strong_order(a, b) < 0; }

Vec2 reading_point(const std::vector<Region>& regions, std::size_t i) {
  if (i >= regions.size()) return {0, 0};
  return regions[i].marker ? *regions[i].marker : centre(regions[i].bounds);
}

// The range test must precede the lookup, since entry numbers come from the published links.
bool showable(const document::Catalog& catalog, std::uint64_t entry) {
  if (entry >= catalog.size()) return false;
  const auto& e = catalog[entry];
  return std::holds_alternative<document::entry::Sheet>(e.kind) && e.available;
}

}  // namespace

// Prefers the published centre, provided it is finite and lies inside the outline or there is no
// outline to contradict it. Otherwise the middle of the outline's bounding box serves. A link that
// is not shown has no centre, and so gets no marker.
std::optional<paper::Point> marker_center(const document::links::Link& link) {
  if (!link.shown) return std::nullopt;
  std::vector<std::array<double, 2>> outline;
  for (const auto& p : link.region) outline.push_back({p.x, p.y});
  if (finite(link.centre.x) && finite(link.centre.y)) {
    if (outline.empty() || inside(link.centre.x, link.centre.y, outline)) {
      return paper::Point{link.centre.x, link.centre.y};
    }
  }
  if (outline.empty()) return std::nullopt;
  double x0 = outline[0][0], y0 = outline[0][1], x1 = x0, y1 = y0;
  for (const auto& p : outline) {
    x0 = std::min(x0, p[0]);
    y0 = std::min(y0, p[1]);
    x1 = std::max(x1, p[0]);
    y1 = std::max(y1, p[1]);
  }
  const auto mid = [](double lo, double hi) {
    constexpr double kHalfMax = 8.98846567431158e307;
    // Large values are halved before adding: 1.6e308 + 1.6e308 would overflow to infinity, whereas
    // 0.8e308 + 0.8e308 gives the right middle. Smaller values are added first.
    return std::fabs(lo) > kHalfMax || std::fabs(hi) > kHalfMax ? lo / 2 + hi / 2 : (lo + hi) / 2;
  };
  const paper::Point c{mid(x0, x1), mid(y0, y1)};
  if (!finite(c.x) || !finite(c.y)) return std::nullopt;
  return c;
}

SheetLinks SheetLinks::from_published(const document::links::SheetLinks& published, document::Size display,
                                      const document::Catalog& catalog) {
  SheetLinks out;
  const double pw = published.paper.width, ph = published.paper.height;
  if (!(finite(pw) && pw > 0 && finite(ph) && ph > 0) || display.width == 0 || display.height == 0) {
    out.warning = "Sheet link paper size is unavailable";
    return out;
  }
  const paper::Mapping mapping{display.width / pw, display.height / ph, pw, ph};
  std::size_t skipped = 0;
  for (const auto& link : published.links) {
    std::vector<paper::Point> points;
    for (const auto& p : link.region) points.push_back({p.x, p.y});
    auto polygon = mapping.polygon(points);
    if (!polygon) {
      ++skipped;
      continue;
    }
    Region region{Unfollowable{}, {}, std::move(polygon->points), polygon->bounds, std::nullopt};
    if (const auto* unfollowable = std::get_if<document::links::Unfollowable>(&link.primary)) {
      // The published reason carries text only; it counts as reason 0.
      region.destination = Unfollowable{0, unfollowable->reason};
    } else {
      std::vector<document::links::Destination> kept;
      const auto keep = [&](const document::links::Destination& d) {
        if (showable(catalog, d.page.entry)) kept.push_back(d);
      };
      keep(std::get<document::links::Destination>(link.primary));
      for (const auto& d : link.others) keep(d);
      // Destinations on other sheets move ahead of those on this one, with the published order
      // kept inside both parts. On page 4, entries 4, 7, 9 become 7, 9, 4, so 7 is the main
      // destination.
      std::stable_partition(kept.begin(), kept.end(), [&](const document::links::Destination& d) {
        return d.page.entry != published.page_index;
      });
      if (kept.empty()) {
        // A region without a displayable destination is still kept, so it can report the reason.
        region.destination = Unfollowable{kNotDisplayable, kNotDisplayableText};
      } else {
        region.destination = kept.front();
        region.others.assign(kept.begin() + 1, kept.end());
      }
    }
    if (auto source = marker_center(link)) {
      const auto [x, y] = mapping.map(*source);
      // The float conversion waits until the point is known to be finite and in range. A centre
      // that misses the mapped polygon falls back to the middle of the bounds, so a shown link
      // does not lose its marker.
      if (finite(x) && finite(y) && std::fabs(x) < 1e9 && std::fabs(y) < 1e9 && in_bounds(region.bounds, x, y) &&
          inside(x, y, outline_of(region.polygon))) {
        region.marker = Vec2{static_cast<float>(x), static_cast<float>(y)};
      } else {
        region.marker = centre(region.bounds);
      }
    }
    out.regions.push_back(std::move(region));
  }
  if (!published.issues.empty()) {
    out.warning = published.issues.front();
  } else if (skipped > 0) {
    out.warning = "Skipped " + std::to_string(skipped) + " unusable link regions";
  }
  return out;
}

// Orders by height, then from left to right, then by index, so two different regions never tie and
// the sort in markers has one possible result.
bool reading_before(const std::vector<Region>& regions, std::size_t a, std::size_t b) {
  const Vec2 pa = reading_point(regions, a), pb = reading_point(regions, b);
  if (auto c = std::strong_order(pa.y, pb.y); c != 0) return c < 0;
  if (auto c = std::strong_order(pa.x, pb.x); c != 0) return c < 0;
  return a < b;
}

// Starts with one cluster per marker and joins clusters closer than radius until a pass joins
// nothing. Repeating is needed because a joined cluster moves to a new centre, which may bring it
// near another. Each joining pass lowers the number of clusters, so the loop ends. A radius that
// is zero, negative or not finite leaves the markers single.
std::vector<MarkerGroup> SheetLinks::markers(float radius) const {
  struct Cluster {
    std::vector<std::size_t> members;
    Vec2 position;
  };
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (regions[i].marker) clusters.push_back({{i}, *regions[i].marker});
  }
  if (std::isfinite(radius) && radius > 0) {
    for (;;) {
      // Sorting by x lets the inner loop below stop at the first cluster that is radius or more to
      // the right.
      std::stable_sort(clusters.begin(), clusters.end(),
                       [](const Cluster& a, const Cluster& b) { return before(a.position.x, b.position.x); });
      std::vector<std::size_t> parent(clusters.size());
      std::iota(parent.begin(), parent.end(), 0);
      const auto find = [&](std::size_t i) {
        std::size_t root = i;
        while (parent[root] != root) root = parent[root];
        while (parent[i] != root) i = std::exchange(parent[i], root);
        return root;
      };
      bool joined = false;
      for (std::size_t a = 0; a < clusters.size(); ++a) {
        for (std::size_t b = a + 1; b < clusters.size() && clusters[b].position.x - clusters[a].position.x < radius;
             ++b) {
          const float d = std::hypot(clusters[b].position.x - clusters[a].position.x,
                                     clusters[b].position.y - clusters[a].position.y);
          if (!(d < radius)) continue;
          const std::size_t ra = find(a), rb = find(b);
          if (ra == rb) continue;
          // The smaller index becomes the root. Joins chain: with radius 10, markers at x 0, 8 and
          // 16 on one line end up together at 8, though the outer two are 16 apart.
          parent[std::max(ra, rb)] = std::min(ra, rb);
          joined = true;
        }
      }
      if (!joined) break;
      std::vector<Cluster> merged;
      // Maps a root to its place in merged; SIZE_MAX means the root has no cluster yet.
      std::vector<std::size_t> slot(clusters.size(), SIZE_MAX);
      for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::size_t root = find(i);
        if (slot[root] == SIZE_MAX) {
          slot[root] = merged.size();
          merged.push_back({});
        }
        auto& into = merged[slot[root]].members;
        into.insert(into.end(), clusters[i].members.begin(), clusters[i].members.end());
      }
      for (auto& c : merged) {
        // Averages the original markers rather than the cluster centres, so a group of three
        // weighs more than a single marker. The sums use double to limit rounding.
        double sx = 0, sy = 0;
        for (std::size_t m : c.members) {
          sx += regions[m].marker->x;
          sy += regions[m].marker->y;
        }
        const double n = static_cast<double>(std::max<std::size_t>(c.members.size(), 1));
        c.position = {static_cast<float>(sx / n), static_cast<float>(sy / n)};
      }
      clusters = std::move(merged);
    }
  }
  std::vector<MarkerGroup> groups;
  for (auto& c : clusters) {
    std::sort(c.members.begin(), c.members.end(),
              [&](std::size_t a, std::size_t b) { return reading_before(regions, a, b); });
    groups.push_back({std::move(c.members), c.position});
  }
  // Groups are listed from top to bottom, then left to right, independent of the order the
  // clustering left behind.
  std::stable_sort(groups.begin(), groups.end(), [](const MarkerGroup& a, const MarkerGroup& b) {
    if (auto c = std::strong_order(a.position.y, b.position.y); c != 0) return c < 0;
    return before(a.position.x, b.position.x);
  });
  return groups;
}

// Searches backwards, so the region added last wins where several overlap. Regions with a marker
// are passed over because they are reached through their marker group.
std::optional<std::size_t> SheetLinks::hit_rectangle(Vec2 p) const {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  for (std::size_t i = regions.size(); i-- > 0;) {
    const Region& r = regions[i];
    if (r.marker) continue;
    if (in_bounds(r.bounds, p.x, p.y) && inside(p.x, p.y, outline_of(r.polygon))) return i;
  }
  return std::nullopt;
}

// Checks the main destination before the others and returns a copy. An unfollowable region yields
// nothing.
std::optional<document::links::Destination> Region::sheet(std::uint64_t entry) const {
  if (const auto* d = std::get_if<document::links::Destination>(&destination); d && d->page.entry == entry) return *d;
  for (const auto& o : others) {
    if (const auto* d = std::get_if<document::links::Destination>(&o); d && d->page.entry == entry) return *d;
  }
  return std::nullopt;
}

// The main destination comes first, followed by the others in their stored order.
std::vector<document::links::Destination> Region::sheets() const {
  std::vector<document::links::Destination> out;
  if (const auto* d = std::get_if<document::links::Destination>(&destination)) out.push_back(*d);
  for (const auto& o : others) {
    if (const auto* d = std::get_if<document::links::Destination>(&o)) out.push_back(*d);
  }
  return out;
}

}  // namespace vornet::view::sheet::links
