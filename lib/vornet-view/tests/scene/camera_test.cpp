// The model camera's worked examples: construction, framing, gestures, flying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "vornet-view/scene/camera.hpp"
#include "vornet-view/scene/show.hpp"

namespace {

using namespace vornet::view;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kInf = std::numeric_limits<float>::infinity();

ModelCamera at(float yaw, float pitch, Vec3f target = {0, 0, 0}, float zoom = 1) {
  return *ModelCamera::from_values({yaw, pitch}, target, zoom);
}

TEST(ModelCamera, FromValuesAndOptionsAcceptOnlyTheirRanges) {
  struct Case {
    float yaw, pitch, zoom;
    Vec3f target;
    bool ok;
  };
  const Case cases[] = {
      {0, 0, 1, {0, 0, 0}, true},
      {2 * kPi, 0, 1, {0, 0, 0}, false},
      {std::nextafter(2 * kPi, 0.0f), 0, 1, {0, 0, 0}, true},
      {-0.001f, 0, 1, {0, 0, 0}, false},
      {0, 1.5507964f, 1, {0, 0, 0}, true},
      {0, -1.5507964f, 1, {0, 0, 0}, true},
      {0, 1.551f, 1, {0, 0, 0}, false},
      {0, 0, 0.01f, {100, -100, 0}, true},
      {0, 0, 0.009f, {0, 0, 0}, false},
      {0, 0, 1, {100.01f, 0, 0}, false},
      {0, std::nanf(""), 1, {0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelCamera::from_values({c.yaw, c.pitch}, c.target, c.zoom).has_value(), c.ok)
        << c.yaw << " " << c.pitch << " " << c.zoom;
  }
  const auto base = at(0, 0);
  EXPECT_TRUE(base.with_diagonal_fov(0.017453292f));
  EXPECT_FALSE(base.with_diagonal_fov(2.8f));
  EXPECT_FALSE(base.with_fixed_distance(kInf));
  EXPECT_FALSE(base.with_fixed_distance(100.5f));
  EXPECT_EQ(base.with_fixed_distance(5.0f)->with_fixed_distance(std::nullopt), base);
}

TEST(ModelCamera, FrameFitsTheUnitSphere) {
  struct Case {
    float aspect;
    float distance;  // expected eye distance in camera units
  };
  const float h = kPi / 6;
  const Case cases[] = {
      {1, 2.2f},
      {2, 2.2f},
      {0.5f, 1.1f / std::sin(std::atan(std::tan(h) * 0.5f))},
      {0, 1.1f / std::sin(std::atan(std::tan(h) / 2048))},
      {kInf, 2.2f},
      {std::nanf(""), 2.2f},
  };
  const auto camera = at(0.3f, 0.2f);
  for (const auto& c : cases) {
    const auto f = camera.frame(1, c.aspect);
    const float d = std::hypot(std::hypot(f.eye[0], f.eye[1]), f.eye[2]);
    EXPECT_NEAR(d, c.distance, c.distance * 1e-5f) << c.aspect;
    EXPECT_NEAR(f.vertical_fov, kPi / 3, 1e-6f);
    EXPECT_NEAR(f.far, 1.1f + d, d * 1e-6f);
    EXPECT_NEAR(f.near, std::max(d - 1.1f, 1e-5f * d), d * 1e-6f);
  }
  // Scale multiplies positions and planes; a fixed distance uses a small near plane.
  const auto scaled = camera.frame(10, 1);
  EXPECT_NEAR(scaled.far, 10 * (1.1f + 2.2f), 1e-3f);
  const auto fixed = camera.with_fixed_distance(1.0f)->frame(50, 1);
  EXPECT_FLOAT_EQ(fixed.near, 0.001f);
  // Yaw 0, pitch 0 puts the eye on +z.
  const auto front = at(0, 0).frame(1, 1);
  EXPECT_NEAR(front.eye[2], 2.2f, 1e-5f);
  EXPECT_NEAR(front.eye[0], 0, 1e-6f);
}

TEST(ModelCamera, NavigationGestures) {
  auto c = at(0.5f, 0.1f);
  c.navigate(Orbit{2 * kPi + 1, 0}, 1);  // clamped to a whole turn
  EXPECT_NEAR(c.angles[0], 0.5f, 1e-5f);
  c.navigate(Orbit{-0.6f, 5}, 1);
  EXPECT_GT(c.angles[0], 6.1f);
  EXPECT_LT(c.angles[0], 2 * kPi);
  EXPECT_FLOAT_EQ(c.angles[1], 1.5507964f);
  const auto before = c;
  c.navigate(Orbit{std::nanf(""), 0}, 1);
  EXPECT_EQ(c, before);

  for (const float bad : {0.0f, -2.0f, kInf, std::nanf("")}) {
    c.navigate(Zoom{bad}, 1);
    EXPECT_EQ(c, before);
  }
  c.navigate(Zoom{1000}, 1);
  EXPECT_FLOAT_EQ(c.zoom, 0.01f);
  c.navigate(Zoom{0.5f}, 1);
  EXPECT_FLOAT_EQ(c.zoom, 0.02f);

  // Panning right moves the target left along the camera's right vector.
  auto p = at(0, 0);
  p.navigate(Pan{0.5f, 0}, 1);
  const float visible = 2 * 2.2f * std::tan(kPi / 6);
  EXPECT_NEAR(p.target[0], -0.5f * visible, 1e-5f);
  p.navigate(Pan{0, 0.25f}, 1);  // downwards on screen: target moves up
  EXPECT_NEAR(p.target[1], 0.25f * visible, 1e-5f);
  for (int i = 0; i < 200; ++i) p.navigate(Pan{2, 0}, 1);
  EXPECT_FLOAT_EQ(p.target[0], -100);

  auto flown = *at(1, 0.3f, {3, 4, 5}, 2).with_fixed_distance(1.0f)->with_diagonal_fov(1.0f);
  flown.navigate(Fit{}, 1);
  EXPECT_EQ(flown, at(1, 0.3f));
  flown.navigate(Reset{}, 1);
  EXPECT_FLOAT_EQ(flown.angles[0], 0.69473827f);
  EXPECT_FLOAT_EQ(flown.angles[1], 0.4733183f);
  EXPECT_EQ(flown, ModelCamera::standard());
}

// A camera that keeps its eye far from the model and turns about a point one
// unit in front of it, as a published home view or a flight leaves it.
ModelCamera far_eye(Vec3f eye, Vec3f look_at, bool fixed) {
  Vec3f v{look_at[0] - eye[0], look_at[1] - eye[1], look_at[2] - eye[2]};
  const float n = std::hypot(std::hypot(v[0], v[1]), v[2]);
  for (auto& x : v) x /= n;
  const float yaw = std::fmod(std::atan2(-v[0], -v[2]) + 2 * kPi, 2 * kPi);
  const float pitch = std::asin(-v[1]);
  auto c = at(yaw, pitch, {eye[0] + v[0], eye[1] + v[1], eye[2] + v[2]}, fixed ? 1.0f : 1 / 2.2f);
  return fixed ? *c.with_fixed_distance(1.0f) : c;
}

float distance(const Vec3f& a, const Vec3f& b) {
  return std::hypot(std::hypot(a[0] - b[0], a[1] - b[1]), a[2] - b[2]);
}

// The angle between the line of sight and the direction to the model's centre.
float off_axis(const ModelCamera& c) {
  const auto f = c.frame(1, 1);
  const Vec3f sight{f.target[0] - f.eye[0], f.target[1] - f.eye[1], f.target[2] - f.eye[2]};
  const Vec3f centre{-f.eye[0], -f.eye[1], -f.eye[2]};
  const float dot = sight[0] * centre[0] + sight[1] * centre[1] + sight[2] * centre[2];
  return std::acos(std::clamp(dot / (distance(f.eye, f.target) * distance(f.eye, {0, 0, 0})), -1.0f, 1.0f));
}

// Turning, zooming and panning happen about the point of the line of sight
// nearest the model's centre, not about a point far from the model: the view
// does not jump when the gesture starts, two drags leave the model in view,
// and zooming in reaches the model.
TEST(ModelCamera, GesturesTurnAboutTheModelNotAPointFarFromIt) {
  struct Case {
    Vec3f eye, look_at;
    bool fixed;
  };
  const Case cases[] = {{{0, 1, 5}, {0, 0, 0}, true},
                        {{4, 2, 3}, {0.3f, -0.2f, 0.1f}, true},
                        {{-3, 0.5f, -6}, {0.2f, 0.1f, -0.4f}, false},
                        {{0, 8, 0.5f}, {0, 0, 0}, true}};
  for (const auto& c : cases) {
    const auto start = far_eye(c.eye, c.look_at, c.fixed);
    ASSERT_GT(std::hypot(std::hypot(start.target[0], start.target[1]), start.target[2]), 1.1f);
    const auto before = start.frame(1, 1);
    EXPECT_LT(distance(before.eye, c.eye), 1e-4f);

    // A gesture that moves nothing changes nothing; the least turn moves the
    // eye the least: the view does not jump.
    auto still = start;
    const ModelNavigation nothing[] = {Orbit{0, 0}, Pan{0, 0}, Zoom{1}};
    for (const auto& none : nothing) {
      still.navigate(none, 1);
      EXPECT_EQ(still, start);
    }
    still.navigate(Orbit{1e-4f, 0}, 1);
    const auto same = still.frame(1, 1);
    EXPECT_LT(distance(same.eye, before.eye), 1e-3f);
    const float reach = distance(same.eye, same.target);
    const float was = distance(before.eye, before.target);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR((same.target[k] - same.eye[k]) / reach, (before.target[k] - before.eye[k]) / was, 2e-4f);
    // The new point is the one nearest the centre on the line of sight.
    const Vec3f centre{0, 0, 0};
    EXPECT_LT(distance(still.target, centre), distance(c.look_at, centre) + 1e-4f);

    // Two drags of 200 points as the 3D view sends them, the second also tilting.
    auto turned = start;
    for (int i = 0; i < 200; ++i) turned.navigate(Orbit{-0.008f, 0}, 1);
    for (int i = 0; i < 200; ++i) turned.navigate(Orbit{-0.008f, 0.002f}, 1);
    EXPECT_LT(off_axis(turned), 1.05f * off_axis(start) + 1e-3f) << "the model stays near where it was in the view";
    EXPECT_LT(off_axis(turned), kPi / 6) << "the model is inside the view";
    EXPECT_NEAR(distance(turned.frame(1, 1).eye, centre), distance(c.eye, centre),
                distance(still.target, centre) + 1e-3f)
        << "turning keeps the distance to the model";

    // Zooming in by 4 comes four times closer to the model.
    auto zoomed = start;
    zoomed.navigate(Zoom{4}, 1);
    const float near_before = distance(c.eye, still.target);
    EXPECT_NEAR(distance(zoomed.frame(1, 1).eye, still.target), near_before / 4, 1e-3f * near_before);
    EXPECT_NEAR(distance(zoomed.target, still.target), 0, 1e-4f) << "zooming keeps the point ahead";
  }
  // A camera turning about a point at the model is left as it was.
  auto inside = at(0.4f, 0.2f, {0.5f, -0.3f, 0.2f}, 0.5f);
  const auto kept = inside;
  inside.navigate(Orbit{0.3f, 0}, 1);
  EXPECT_EQ(inside.target, kept.target);
  EXPECT_EQ(inside.zoom, kept.zoom);
}

TEST(ModelCamera, FlyAndPlaceEye) {
  FlightMotion m{0, 0, 0, 0, 1, 10, 5};
  const auto d = m.displacement();
  ASSERT_TRUE(d);
  EXPECT_FLOAT_EQ(d->distance, 1.0f);  // elapsed capped at 0.1 s
  EXPECT_FALSE((FlightMotion{0, 0, 0, 0, 1, -1, 0.1f}.displacement()));
  EXPECT_FALSE((FlightMotion{0, 0, 0, 0, 1, 1, std::nanf("")}.displacement()));

  auto c = at(0, 0);
  const auto eye = c.frame(1, 1).eye;
  ASSERT_TRUE(c.fly(m, 2, 1));  // 1 model unit forward is 0.5 camera units at scale 2
  EXPECT_EQ(c.distance, 1.0f);
  const auto moved = c.frame(1, 1).eye;
  EXPECT_NEAR(moved[2], eye[2] - 0.5f, 1e-5f);
  EXPECT_NEAR(moved[0], eye[0], 1e-5f);

  auto turn = c;
  ASSERT_TRUE(turn.fly({0.5f, 0, 0, 0, 0, 10, 0.1f}, 1, 1));  // zero axes only turn
  EXPECT_NEAR(turn.frame(1, 1).eye[2], moved[2], 1e-5f);
  EXPECT_NEAR(turn.angles[0], 0.5f, 1e-6f);

  auto up = c;
  ASSERT_TRUE(up.fly({0, 0, 0, 1, 0, 10, 0.1f}, 1, 1));
  EXPECT_NEAR(up.frame(1, 1).eye[1], moved[1] + 1, 1e-5f);
  EXPECT_FALSE(up.fly(m, 0, 1));
  auto far = c;
  EXPECT_FALSE(far.fly({0, 0, 0, 0, 1, 800, 0.1f}, 0.5f, 1));  // would leave the +-100 box
  EXPECT_EQ(far, c);

  auto p = at(0, 0);
  ASSERT_TRUE(p.place_eye({10, 20, 30}, {0, 0}, 10));
  const auto f = p.frame(10, 1);
  EXPECT_NEAR(f.eye[0], 10, 1e-4f);
  EXPECT_NEAR(f.eye[1], 20, 1e-4f);
  EXPECT_NEAR(f.eye[2], 30, 1e-4f);
  EXPECT_FALSE(p.place_eye({2000, 0, 0}, {0, 0}, 10));
  EXPECT_FALSE(p.place_eye({0, 0, 0}, {kInf, 0}, 10));
}

TEST(ModelCamera, FromHomePlacesTheEyeAtThePublishedPoint) {
  const vornet::model::Bounds bounds{{0, 0, 0}, {20, 10, 6}};
  const float s = 0.5f * std::sqrt(400.0f + 100 + 36);
  vornet::model::HomeCamera home{vornet::model::Projection::Perspective, 1.0, {10, -20, 4.5}, {0, 1, 0}};
  const auto c = ModelCamera::from_home(home, bounds, s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->diagonal_fov, 1.0f);
  const auto f = c->frame(s, 1.5f);
  // Scene frame about the centre (10, 5, 3): (x - 10, z - 3, 5 - y).
  EXPECT_NEAR(f.eye[0], 0, 1e-4f);
  EXPECT_NEAR(f.eye[1], 1.5f, 1e-4f);
  EXPECT_NEAR(f.eye[2], 25, 1e-4f);
  EXPECT_NEAR(f.target[2] - f.eye[2], -s, 1e-3f);  // looking along model +y, scene -z

  auto bad = home;
  bad.direction = {0, 1.000002, 0};
  EXPECT_FALSE(ModelCamera::from_home(bad, bounds, s));
  bad = home;
  bad.field_of_view = 170 * std::numbers::pi / 180;
  EXPECT_FALSE(ModelCamera::from_home(bad, bounds, s));
  bad = home;
  bad.direction = {0, 0, -1};
  EXPECT_FALSE(ModelCamera::from_home(bad, bounds, s));
  bad = home;
  bad.eye = {std::nan(""), 0, 0};
  EXPECT_FALSE(ModelCamera::from_home(bad, bounds, s));
  EXPECT_FALSE(ModelCamera::from_home(home, bounds, 0));
  bad = home;
  bad.field_of_view.reset();
  EXPECT_FALSE(ModelCamera::from_home(bad, bounds, s)->diagonal_fov);
}

TEST(ShowCamera, PlansAndElevations) {
  const vornet::model::Bounds bounds{{0, 0, 0}, {10, 10, 10}};
  const float s = 1;
  // A plan whose corner 3 lies due north (+y) of corner 0.
  const std::array<Vec3d, 4> plan{{{0, 0, 5}, {4, 0, 5}, {4, 6, 5}, {0, 6, 5}}};
  const auto c = show::camera(plan, {0, 0, 1}, bounds, s);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->angles[1], kPi / 4, 1e-6f);
  ASSERT_TRUE(c->distance);
  EXPECT_NEAR(*c->distance, 0.85f * std::sqrt(16.0f + 36), 1e-5f);
  // The view looks north: scene -z.
  const auto f = c->frame(s, 1);
  EXPECT_LT(f.target[2] - f.eye[2], 0);
  EXPECT_NEAR(f.target[0] - f.eye[0], 0, 1e-5f);
  EXPECT_NEAR(c->target[0], -3, 1e-6f);  // centre (2, 3, 5) about (5, 5, 5)

  const std::array<Vec3d, 4> elevation{{{0, 0, 0}, {4, 0, 0}, {4, 0, 3}, {0, 0, 3}}};
  const auto e = show::camera(elevation, {0, -1, 0}, bounds, s);
  ASSERT_TRUE(e);
  EXPECT_FLOAT_EQ(e->angles[1], 0.2f);
  auto collapsed = elevation;
  collapsed[1] = collapsed[0];
  EXPECT_FALSE(show::camera(collapsed, {0, -1, 0}, bounds, s));
  const std::array<Vec3d, 4> huge{{{-195, 5, -145}, {205, 5, -145}, {205, 5, 155}, {-195, 5, 155}}};
  const auto wide = show::camera(huge, {0, -1, 0}, bounds, s);
  ASSERT_TRUE(wide);
  EXPECT_FLOAT_EQ(*wide->distance, 100);
  EXPECT_FALSE(show::unit({1e-10f, 0, 0}));
}

}  // namespace
