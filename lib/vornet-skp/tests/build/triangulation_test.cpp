// Ear clipping and face triangulation: invariants on generated polygons with
// holes, and the short paths and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <cmath>
#include <numbers>
#include <random>

#include "vornet-skp/build/earcut.hpp"
#include "vornet-skp/build/triangulator.hpp"

namespace {

using namespace vornet_skp;
using prepare::earcut::EarPoint;
using prepare::triangulator::Ring;
using prepare::triangulator::triangulate_with;
using V = decoded::Vector;

V cross(const V& a, const V& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double shoelace(const std::vector<std::array<double, 2>>& ring) {
  double sum = 0;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    sum += ring[j][0] * ring[i][1] - ring[i][0] * ring[j][1];
  }
  return sum / 2;
}

// A star-shaped outline around the origin (radii 8 to 10) and h small square
// holes on a circle of radius 4, in plane coordinates.
std::vector<std::vector<std::array<double, 2>>> generated(std::mt19937& rng, std::size_t points, std::size_t holes) {
  std::uniform_real_distribution<double> radius(8.0, 10.0);
  std::vector<std::vector<std::array<double, 2>>> rings(1);
  for (std::size_t i = 0; i < points; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(points);
    const double r = radius(rng);
    rings[0].push_back({r * std::cos(a), r * std::sin(a)});
  }
  std::uniform_real_distribution<double> size(0.2, 0.6);
  for (std::size_t h = 0; h < holes; ++h) {
    const double a = 2 * std::numbers::pi * static_cast<double>(h) / static_cast<double>(holes) + 0.1;
    const double cx = 4 * std::cos(a), cy = 4 * std::sin(a), s = size(rng);
    // Holes wound clockwise, as SketchUp stores inner loops.
    rings.push_back({{cx - s, cy - s}, {cx - s, cy + s}, {cx + s, cy + s * 0.9}, {cx + s * 1.1, cy - s}});
  }
  return rings;
}

TEST(Triangulation, GeneratedPolygonsWithHolesKeepTheInvariants) {
  std::mt19937 rng(20261216);
  // A tilted plane: the polygon's (x, y) are coordinates along e1 and e2.
  const V e1{0.6, 0.8, 0.0};
  const V e2{0.0, 0.0, 1.0};
  const V normal = cross(e1, e2);
  for (int round = 0; round < 60; ++round) {
    const std::size_t points = 5 + static_cast<std::size_t>(rng() % 120);
    const std::size_t holes = rng() % 7;
    const auto rings2d = generated(rng, points, holes);
    decoded::GeometryBuilder g;
    std::vector<Ring> rings;
    std::int64_t next = 100;
    std::size_t n = 0;
    double expected_area = 0;
    for (const auto& ring2d : rings2d) {
      Ring& ring = rings.emplace_back();
      for (const auto& q : ring2d) {
        g.vertices[next] = {q[0] * e1[0] + q[1] * e2[0] + 5, q[0] * e1[1] + q[1] * e2[1] - 3, q[0] * e1[2] + q[1] * e2[2]};
        ring.push_back(next++);
      }
      n += ring2d.size();
      expected_area += std::abs(shoelace(ring2d)) * (&ring2d == &rings2d.front() ? 1 : -1);
    }
    const auto triangles = triangulate_with(g, rings, {normal[0] * 3, normal[1] * 3, normal[2] * 3});
    ASSERT_EQ(triangles.size(), n - 2 + 2 * holes) << "round " << round;
    double area = 0;
    for (const auto& t : triangles) {
      const V c = cross(sub(g.vertices[t[1]], g.vertices[t[0]]), sub(g.vertices[t[2]], g.vertices[t[0]]));
      EXPECT_GT(dot(c, normal), 0) << "triangle not counter-clockwise about the normal";
      area += std::sqrt(dot(c, c)) / 2;
    }
    EXPECT_NEAR(area, expected_area, 1e-9 * expected_area) << "round " << round;
  }
}

decoded::GeometryBuilder square_table() {
  decoded::GeometryBuilder g;
  g.vertices = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {1, 1, 0}}, {4, {0, 1, 0}}};
  return g;
}

TEST(Triangulation, ShortPaths) {
  EXPECT_EQ(triangulate_with({}, {{7, 8, 9}}, {0, 0, 1}), (std::vector<prepare::earcut::Triangle>{{7, 8, 9}}));
  EXPECT_TRUE(triangulate_with({}, {}, {0, 0, 1}).empty());
  const auto g = square_table();
  const std::vector<prepare::earcut::Triangle> along_02{{1, 2, 3}, {1, 3, 4}};
  EXPECT_EQ(triangulate_with(g, {{1, 2, 3, 4}}, {0, 0, 1}), along_02);
  // A missing vertex still splits along r0-r2; face grouping then reports it.
  EXPECT_EQ(triangulate_with(g, {{1, 2, 3, 99}}, {0, 0, 1}), (std::vector<prepare::earcut::Triangle>{{1, 2, 3}, {1, 3, 99}}));
}

TEST(Triangulation, ConcaveQuadrilateralSplitsAlongTheOtherDiagonal) {
  // A dart whose reflex corner is r1: the r0-r2 split gives opposed triangles
  // and more area than the r1-r3 split.
  decoded::GeometryBuilder g;
  g.vertices = {{10, {0, 4, 0}}, {11, {1, 2, 0}}, {12, {0, 0, 0}}, {13, {4, 2, 0}}};
  EXPECT_EQ(triangulate_with(g, {{10, 11, 12, 13}}, {0, 0, 1}),
            (std::vector<prepare::earcut::Triangle>{{11, 12, 13}, {11, 13, 10}}));
}

TEST(Triangulation, Refusals) {
  auto g = square_table();
  g.vertices[5] = {0.5, 1.5, 0};
  EXPECT_FALSE(triangulate_with(g, {{1, 2, 3, 5, 4}}, {0, 0, 1}).empty());
  EXPECT_TRUE(triangulate_with(g, {{1, 2, 3, 5, 77}}, {0, 0, 1}).empty());
  auto ring = [](std::size_t n, double r, std::int64_t first) {
    std::vector<EarPoint> out;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
      out.push_back({r * std::cos(a), r * std::sin(a), first + static_cast<std::int64_t>(i)});
    }
    return out;
  };
  EXPECT_TRUE(prepare::earcut::earcut_2d({ring(4, 10, 0), ring(2, 1, 100)}).empty());
  EXPECT_TRUE(prepare::earcut::earcut_2d({ring(2, 10, 0)}).empty());
  EXPECT_TRUE(prepare::earcut::earcut_2d({}).empty());
  // The point cap counts every ring; faces of real models go well past 4,096 points.
  EXPECT_TRUE(prepare::earcut::earcut_2d({ring(65'500, 100, 0), ring(100, 1, 100'000)}).empty());
  EXPECT_EQ(prepare::earcut::earcut_2d({ring(65'436, 100, 0), ring(100, 1, 100'000)}).size(), 65'536u - 2 + 2);
  EXPECT_EQ(prepare::earcut::earcut_2d({ring(5'229, 100, 0)}).size(), 5'229u - 2);
  auto infinite = ring(5, 1, 0);
  infinite[3].x = INFINITY;
  EXPECT_TRUE(prepare::earcut::earcut_2d({infinite}).empty());
}

// A comb of thin teeth: every other corner is reflex, so an ear test that walks
// the whole ring would touch every point for every ear. The hashed clipper must
// still cover the comb's area exactly with n - 2 triangles.
TEST(Triangulation, LargeConcaveRingsAreCoveredExactly) {
  for (const std::size_t teeth : {30u, 1'000u}) {
    std::vector<EarPoint> comb;
    std::int64_t id = 0;
    for (std::size_t t = 0; t < teeth; ++t) {
      const double x = static_cast<double>(t);
      comb.push_back({x, 0, id++});
      comb.push_back({x, 10, id++});
      comb.push_back({x + 0.5, 10, id++});
      comb.push_back({x + 0.5, 1, id++});
    }
    comb.push_back({static_cast<double>(teeth), 0, id++});
    comb.push_back({static_cast<double>(teeth), -1, id++});
    comb.push_back({0, -1, id++});
    std::reverse(comb.begin(), comb.end());  // counter-clockwise
    const auto triangles = prepare::earcut::earcut_2d({comb});
    ASSERT_EQ(triangles.size(), comb.size() - 2) << teeth;
    std::map<std::int64_t, EarPoint> at;
    for (const auto& p : comb) at[p.vertex] = p;
    double area = 0;
    for (const auto& t : triangles) {
      const auto &a = at[t[0]], &b = at[t[1]], &c = at[t[2]];
      const double twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      EXPECT_GE(twice, 0.0);
      area += twice / 2;
    }
    double expected = 0;  // the ring's own area
    for (std::size_t i = 0, j = comb.size() - 1; i < comb.size(); j = i++) {
      expected += (comb[j].x * comb[i].y - comb[i].x * comb[j].y) / 2;
    }
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(area, expected, 1e-6 * expected) << teeth;
  }
}

TEST(Triangulation, SquareWithSquareHoleAndDegenerateNormals) {
  decoded::GeometryBuilder g;
  g.vertices = {{1, {0, 0, 0}}, {2, {4, 0, 0}}, {3, {4, 4, 0}}, {4, {0, 4, 0}},
                {5, {1, 1, 0}}, {6, {1, 3, 0}}, {7, {3, 3, 0}}, {8, {3, 1, 0}}};
  for (const V normal : {V{0, 0, 1}, V{0, 0, 0}, V{NAN, 0, 0}}) {
    const auto triangles = triangulate_with(g, {{1, 2, 3, 4}, {5, 6, 7, 8}}, normal);
    ASSERT_EQ(triangles.size(), 8u);
    for (const auto& t : triangles) {
      EXPECT_GT(cross(sub(g.vertices[t[1]], g.vertices[t[0]]), sub(g.vertices[t[2]], g.vertices[t[0]]))[2], 0);
    }
  }
  // A face almost facing +x projects with the Y reference axis and still comes
  // out counter-clockwise about its normal.
  decoded::GeometryBuilder side;
  const V n{0.95, 0, 0.3};
  const V u = cross(n, V{0, 1, 0});
  const V v = cross(n, u);
  const std::array<std::array<double, 2>, 5> pentagon{{{0, 0}, {2, 0}, {3, 1}, {1, 2}, {-1, 1}}};
  Ring ring;
  for (std::size_t i = 0; i < pentagon.size(); ++i) {
    const auto& q = pentagon[i];
    side.vertices[static_cast<std::int64_t>(i)] = {q[0] * u[0] + q[1] * v[0], q[0] * u[1] + q[1] * v[1],
                                                   q[0] * u[2] + q[1] * v[2]};
    ring.push_back(static_cast<std::int64_t>(i));
  }
  const auto triangles = triangulate_with(side, {ring}, n);
  ASSERT_EQ(triangles.size(), 3u);
  for (const auto& t : triangles) {
    EXPECT_GT(dot(cross(sub(side.vertices[t[1]], side.vertices[t[0]]), sub(side.vertices[t[2]], side.vertices[t[0]])), n),
              0);
  }
}

}  // namespace

namespace {

// Self-intersecting outlines, repeated points and stray holes: clipping always
// ends, and every triangle it returns names points of the input.
TEST(Triangulation, SeededHostileRingsStayBounded) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> coordinate(-6, 6);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::vector<EarPoint>> rings(1 + rng() % 3);
    std::int64_t id = 0;
    std::size_t total = 0;
    for (auto& ring : rings) {
      const std::size_t n = 3 + rng() % 12;
      for (std::size_t i = 0; i < n; ++i) {
        ring.push_back({static_cast<double>(coordinate(rng)), static_cast<double>(coordinate(rng)), id++});
      }
      total += n;
    }
    const auto triangles = prepare::earcut::earcut_2d(rings);
    EXPECT_LE(triangles.size(), 3 * total);
    for (const auto& t : triangles) {
      for (const auto v : t) ASSERT_TRUE(v >= 0 && v < id);
    }
  }
}

}  // namespace
