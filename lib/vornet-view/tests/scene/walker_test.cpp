// Walking on small rooms built in the scene frame: gravity, jumping,
// crouching, steps, wall sliding, dense walls and closed rooms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "rooms.hpp"
#include "vornet-view/scene/walker.hpp"

namespace {

using namespace vornet::view;
using rooms::Triangle;

// One frame at 60 a second. The frame counts below are chosen for this step, so 30 frames are half
// a second.
constexpr float kDt = 1.0f / 60;

// A floor 40 units on a side at height 0, large enough that no walk below reaches its edge.
std::vector<Triangle> ground() {
  std::vector<Triangle> t;
  rooms::floor(t, 0, 0, 0, 20);
  return t;
}

// Placement takes the eye, not the feet, hence the 1.5 added to the height. The ground level of
// -100 lies far below, so a walker found at height 0 is held by triangles and not by that
// fallback. If placement fails, the test goes on with a default walker after recording the
// failure.
Walker standing(const Collision& c, Vec3f feet) {
  auto w = Walker::place(c, {feet[0], feet[1] + 1.5f, feet[2]}, -100);
  EXPECT_TRUE(w);
  return w.value_or(Walker{});
}

// Walks `frames` frames of `per_frame` travel.
void stroll(Walker& w, const Collision& c, std::array<float, 2> per_frame, int frames, float vertical = 0) {
  for (int i = 0; i < frames; ++i) w.step(c, per_frame, vertical, kDt);
}

TEST(Walker, BodySpheresAndGroundLevel) {
  EXPECT_EQ(body_spheres(0, body::kStandingHeight), (std::vector<float>{0.6f, 0.85f, 1.1f, 1.35f}));
  const auto crouched = body_spheres(0, body::kCrouchingHeight);
  ASSERT_EQ(crouched.size(), 2u);
  EXPECT_FLOAT_EQ(crouched[1], 0.8f);
  ModelScene scene;
  scene.model_bounds = {{0, 0, 2}, {1, 1, 8}};
  scene.scale = 7;
  // The bounds run from 2 to 8 in model z, so their centre is 5 and the lowest point lies at 2 - 5
  // = -3. The scale of 7 plays no part here.
  EXPECT_EQ(ground_level(scene), -3);
  scene.model_bounds.max[2] = 5e12;
  // A top of 5e12 puts the bottom some 2.5e12 below the centre, too far to use, so the level falls
  // back to minus the scale.
  EXPECT_EQ(ground_level(scene), -7);
}

TEST(Walker, PlacementSnapsToTheFloorAndRefusesSolids) {
  const auto c = rooms::collide(ground());
  const auto w = Walker::place(c, {1, 1.5f, 2}, -100);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->grounded);
  EXPECT_FLOAT_EQ(w->position[1], 0);
  EXPECT_FLOAT_EQ(w->position[0], 1);
  // An eye a little high puts the feet in the air; they land on the next steps.
  auto high = Walker::place(c, {1, 1.7f, 2}, -100);
  ASSERT_TRUE(high);
  EXPECT_FALSE(high->grounded);
  EXPECT_FLOAT_EQ(high->position[1], 0.2f);
  // Half a second is ample: at a gravity of 20, falling 0.2 takes about 0.14 seconds.
  for (int i = 0; i < 30; ++i) high->step(c, {0, 0}, 0, kDt);
  EXPECT_TRUE(high->grounded);
  EXPECT_FLOAT_EQ(high->position[1], 0);

  std::vector<Triangle> column = ground();
  rooms::box(column, {-5, 0, -5}, {5, 10, 5}, true);  // a solid too wide to step out of
  EXPECT_FALSE(Walker::place(rooms::collide(column), {0, 1.5f, 0}, -100));
  EXPECT_FALSE(Walker::place(c, {0, std::nanf(""), 0}, -100));
  // Next to a thin column the first free spot around the eye is taken.
  std::vector<Triangle> post = ground();
  rooms::box(post, {-0.1f, 0, -0.1f}, {0.1f, 3, 0.1f}, true);
  const auto beside = Walker::place(rooms::collide(post), {0, 1.5f, 0}, -100);
  ASSERT_TRUE(beside);
  // The spot must be clear of the post, at least 0.3 from its axis measured on the floor; the
  // small allowance is for rounding.
  EXPECT_GE(std::hypot(beside->position[0], beside->position[2]), 0.3f - 1e-5f);
}

TEST(Walker, GravityLandsOnFloorsAndStopsAtTheGroundLevel) {
  const auto c = rooms::collide(ground());
  // Set up by hand rather than placed, since placement would look for a floor near the feet.
  // settle is called without step, so only the fall is tested.
  Walker w;
  w.position = {0, 5, 0};
  w.floor = -100;
  for (int i = 0; i < 120; ++i) w.settle(c, kDt);
  EXPECT_TRUE(w.grounded);
  EXPECT_FLOAT_EQ(w.position[1], 0);

  // Above nothing: terminal speed, then the ground level.
  std::vector<Triangle> far;
  // The only floor is a small patch a hundred units away, so the collision data is not empty but
  // nothing lies under the walker.
  rooms::floor(far, 0, 100, 100, 1);
  const auto empty = rooms::collide(far);
  Walker faller;
  faller.position = {0, 0, 0};
  faller.floor = -200;
  float previous = 0;
  for (int i = 0; i < 600; ++i) {
    faller.settle(empty, kDt);
    // No frame may drop farther than terminal speed allows; the 1e-4 takes up rounding at large
    // depths.
    EXPECT_LE(previous - faller.position[1], body::kTerminal * kDt + 1e-4f);
    EXPECT_GE(faller.position[1], -200);
    previous = faller.position[1];
  }
  EXPECT_TRUE(faller.grounded);
  EXPECT_FLOAT_EQ(faller.position[1], -200);
}

TEST(Walker, JumpRisesOneUnitWithOneAirJump) {
  const auto c = rooms::collide(ground());
  auto w = standing(c, {0, 0, 0});
  float apex = 0;
  // Take-off speed is sqrt(40) and gravity is 20, so the rise is 40 / (2 x 20) = 1 unit and takes
  // about 0.32 seconds, or 19 frames. The loop below therefore runs just past the top.
  w.step(c, {0, 0}, 1, kDt);
  for (int i = 0; i < 20; ++i) {
    w.step(c, {0, 0}, 1, kDt);  // held: no second jump
    apex = std::max(apex, w.position[1]);
  }
  EXPECT_NEAR(apex, 1.0f, 0.02f);
  EXPECT_FALSE(w.air_jump_used);
  // A jump needs a fresh press, so the key is let go for one frame before each new attempt.
  w.step(c, {0, 0}, 0, kDt);
  w.step(c, {0, 0}, 1, kDt);  // the one air jump
  EXPECT_TRUE(w.air_jump_used);
  // The air jump sets the full take-off speed again instead of adding to the current one, and the
  // same frame already takes off one step of gravity.
  EXPECT_FLOAT_EQ(w.vertical_speed, std::sqrt(40.0f) - 20 * kDt);
  w.step(c, {0, 0}, 0, kDt);
  const float before = w.vertical_speed;
  w.step(c, {0, 0}, 1, kDt);  // a third press does nothing
  EXPECT_LT(w.vertical_speed, before);
  // Long enough to land, which gives the air jump back.
  for (int i = 0; i < 200; ++i) w.step(c, {0, 0}, 0, kDt);
  EXPECT_TRUE(w.grounded);
  EXPECT_FALSE(w.air_jump_used);

  // A low ceiling stops the rise.
  auto low = ground();
  rooms::floor(low, 2.0f, 0, 0, 5, false);
  const auto roofed = rooms::collide(low);
  auto r = standing(roofed, {0, 0, 0});
  float top = 0;
  for (int i = 0; i < 30; ++i) {
    // Pressed in the first frame only, so an air jump cannot add to the height.
    r.step(roofed, {0, 0}, i == 0 ? 1 : 0, kDt);
    top = std::max(top, r.position[1]);
  }
  EXPECT_LE(top + body::kStandingHeight, 2.0f);
}

TEST(Walker, CrouchingUnderATableStaysDown) {
  auto tris = ground();
  rooms::floor(tris, 1.2f, 0, 0, 1, false);  // table top
  const auto c = rooms::collide(tris);
  auto w = standing(c, {3, 0, 0});
  stroll(w, c, {0, 0}, 30, -1);
  EXPECT_TRUE(w.crouching);
  EXPECT_FLOAT_EQ(w.eye_height, body::kCrouchingEye);
  // Sixty frames of 3 / 60 cover 3 units, from x = 3 to the middle of the table, which reaches
  // from -1 to 1.
  stroll(w, c, {-3.0f / 60, 0}, 60, -1);  // crawl under the table
  EXPECT_LT(w.position[0], 0.5f);
  // The crouch key is released, but the table top at 1.2 leaves no room to stand, so the walker
  // has to stay down.
  stroll(w, c, {0, 0}, 30, 0);  // try to stand up
  EXPECT_TRUE(w.crouching);
  EXPECT_FLOAT_EQ(w.eye_height, body::kCrouchingEye);
  stroll(w, c, {3.0f / 60, 0}, 60, 0);  // crawl out, then stand
  stroll(w, c, {0, 0}, 30, 0);
  EXPECT_FALSE(w.crouching);
  EXPECT_FLOAT_EQ(w.eye_height, body::kStandingEye);
}

TEST(Walker, StepsUpToTheStepHeight) {
  struct Case {
    float height;
    bool climbed;
  };
  // The two heights bracket the limit: 0.3 is climbed and 0.4 acts as a wall.
  for (const Case c : {Case{0.3f, true}, Case{0.4f, false}}) {
    auto tris = ground();
    rooms::box(tris, {1, 0, -5}, {4, c.height, 5}, true);
    const auto col = rooms::collide(tris);
    auto w = standing(col, {0, 0, 0});
    // Ninety frames of 2 / 60 ask for 3 units. The box begins at x = 1 and ends at 4, so a walker
    // that climbs it finishes on top and not beyond it.
    stroll(w, col, {2.0f / 60, 0}, 90);
    if (c.climbed) {
      EXPECT_GT(w.position[0], 2.0f) << c.height;
      EXPECT_FLOAT_EQ(w.position[1], c.height);
    } else {
      EXPECT_LT(w.position[0], 0.9f) << c.height;  // held at the step's edge
      EXPECT_FLOAT_EQ(w.position[1], 0);
    }
  }
}

TEST(Walker, SlidesAlongWallsAtShallowAndSteepAngles) {
  auto tris = ground();
  rooms::quad(tris, {2, 0, -10}, {2, 0, 10}, {2, 3, 10}, {2, 3, -10});  // faces -x
  const auto c = rooms::collide(tris);
  struct Case {
    float angle;  // from the wall's normal
    float min_slide;
  };
  // The walk asks for 4 units in all. Along the wall that is 4 x sin(1.3) = 3.9 at the shallow
  // angle and 4 x sin(0.3) = 1.2 at the steep one, and the minimum slides ask for about half and a
  // third of it.
  for (const Case k : {Case{1.3f, 2.0f}, Case{0.3f, 0.4f}}) {
    auto w = standing(c, {1.5f, 0, 0});
    const float speed = 2.0f / 60;
    stroll(w, c, {speed * std::cos(k.angle), speed * std::sin(k.angle)}, 120);
    EXPECT_LE(w.position[0], 2 - body::kRadius + 1e-3f) << k.angle;
    // The lower bound makes sure the walker stays against the wall while sliding and is not pushed
    // back from it.
    EXPECT_GE(w.position[0], 2 - body::kRadius - 0.01f) << k.angle;
    EXPECT_GE(w.position[2], k.min_slide) << k.angle;
  }
}

// A wall 4 units long made of upright right triangles, each 3 high and as wide as its strip. Only
// half of each strip is covered, so narrow gaps widen towards the top. With 10,000 slivers a strip
// is 0.0004 wide.
std::vector<Triangle> sliver_wall(float x, int slivers) {
  std::vector<Triangle> out;
  const float width = 4.0f / static_cast<float>(slivers);
  for (int i = 0; i < slivers; ++i) {
    const float z = -2 + width * static_cast<float>(i);
    out.push_back({{x, 0, z}, {x, 3, z}, {x, 0, z + width}, 0});
  }
  return out;
}

TEST(Walker, DenseWallOfSliversIsNotPassable) {
  auto tris = ground();
  const auto wall = sliver_wall(2, 10'000);
  tris.insert(tris.end(), wall.begin(), wall.end());
  // Ordinary walls close the corridor's ends, so the only way on is through.
  rooms::quad(tris, {-5, 0, -2}, {5, 0, -2}, {5, 3, -2}, {-5, 3, -2});
  rooms::quad(tris, {-5, 0, 2}, {-5, 3, 2}, {5, 3, 2}, {5, 0, 2});
  const auto c = rooms::collide(tris);
  // One body sphere against the wall touches far more triangles than one
  // query keeps.
  EXPECT_FALSE(c.sphere({1.9f, 1, 0}, body::kRadius));
  for (const float angle : {0.0f, 0.4f, -0.9f}) {
    auto w = standing(c, {0, 0, 0.3f});
    for (int i = 0; i < 90; ++i) {
      w.step(c, {0.1f * std::cos(angle), 0.1f * std::sin(angle)}, 0, kDt);
      // Checked in every frame, so that a walker who slips through and comes back is caught as
      // well.
      ASSERT_LT(w.position[0], 2.0f) << angle << " frame " << i;
    }
    // The walker must also have reached the wall; one that merely froze on the way would pass the
    // check above.
    EXPECT_GT(w.position[0], 1.7f) << angle;
  }
}

TEST(Walker, NeverLeavesAClosedRoom) {
  std::vector<Triangle> tris;
  rooms::box(tris, {-2, 0, -2}, {2, 2.6f, 2}, false);
  rooms::box(tris, {-0.5f, 0, -0.5f}, {0.5f, 0.3f, 0.5f}, true);  // a low platform to climb
  const auto c = rooms::collide(tris);
  auto w = standing(c, {1.2f, 0, 1.2f});
  // The fixed seed repeats the same motions on each run, so a failing frame number can be
  // reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> axis(-1, 1);
  std::uniform_real_distribution<float> pick(0, 1);
  ModelCamera camera = ModelCamera::standard();
  for (int i = 0; i < 3000; ++i) {
    // About one frame in ten jumps and nearly as many crouch. One in a hundred claims to last five
    // seconds, which would carry the walker through a wall if such a step were taken whole.
    const FlightMotion m{axis(rng) * 0.2f, 0, axis(rng), pick(rng) < 0.1f ? 1.0f : (pick(rng) < 0.1f ? -1.0f : 0.0f),
                         axis(rng), 20, pick(rng) < 0.01f ? 5.0f : kDt};
    walk(camera, w, c, m, 2);
    ASSERT_GT(w.position[0], -2 + body::kRadius - 0.01f) << i;
    ASSERT_LT(w.position[0], 2 - body::kRadius + 0.01f) << i;
    ASSERT_GT(w.position[2], -2 + body::kRadius - 0.01f) << i;
    ASSERT_LT(w.position[2], 2 - body::kRadius + 0.01f) << i;
    ASSERT_GE(w.position[1], -0.001f) << i;
    ASSERT_LE(w.position[1] + w.head(), 2.6f + 0.01f) << i;
  }
}

TEST(Walker, WalkDrivesTheCameraFromTheEye) {
  const auto c = rooms::collide(ground());
  auto w = standing(c, {0, 0, 0});
  ModelCamera camera = ModelCamera::standard();
  ASSERT_TRUE(walk(camera, w, c, {0, 0, 0, 0, 1, 2, 0.1f}, 4));
  const auto f = camera.frame(4, 1);
  EXPECT_NEAR(f.eye[1], 1.5f, 1e-4f);
  EXPECT_NEAR(std::hypot(w.position[0], w.position[2]), 0.2f, 1e-4f);
  // A five-second frame moves as if a tenth of a second passed.
  const auto before = w.position;
  // Taken at its word, five seconds at speed 2 would cover 10 units; the expected 0.2 is 2 x 0.1.
  ASSERT_TRUE(walk(camera, w, c, {0, 0, 0, 0, 1, 2, 5}, 4));
  EXPECT_NEAR(std::hypot(w.position[0] - before[0], w.position[2] - before[2]), 0.2f, 1e-4f);
  // A speed that is not a number is refused, and walk reports it by returning false.
  EXPECT_FALSE(walk(camera, w, c, {0, 0, 0, 0, 1, std::nanf(""), 0.1f}, 4));
}

}  // namespace
