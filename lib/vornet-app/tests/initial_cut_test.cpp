// A model saved with a section cut opens cut by it: the reader carries the
// model's world plane into the scene frame, and a model without one, or with
// a plane the scene cannot express, opens whole.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/app/model_fixture.hpp"

namespace initial_cut_test {

using namespace app_test;

namespace {

// The room's reader, handing over `cut` beside the room.
reader::ModelSource cut_room(std::optional<std::array<double, 4>> cut) {
  auto inner = room_source(std::make_shared<ModelExtras>());
  return [inner, cut](content::ContentSession& s, std::uint64_t e, const std::atomic<bool>& c,
                      const reader::ModelProgress& p) {
    auto resident = inner(s, e, c, p);
    if (resident) resident->initial_cut = cut;
    return resident;
  };
}

}  // namespace

TEST(InitialCut, TheSceneOpensCutWhereTheModelWasSavedCut) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<std::array<double, 4>> cut;
    std::optional<view::Plane> section;
  };
  // The room spans -5..5 in x and y and 0..3 in z (model Z up), so its centre
  // is (0, 0, 1.5); the scene is Y up and centred there.
  const Case cases[] = {
      {"no cut", std::nullopt, std::nullopt},
      {"level cut 1 m up", std::array<double, 4>{0, 0, 1, -1}, view::Plane{0, 1, 0, 0.5f}},
      {"wall cut facing -x at x = 2", std::array<double, 4>{-1, 0, 0, 2}, view::Plane{-1, 0, 0, 2}},
      {"cut facing +y at y = -4", std::array<double, 4>{0, 1, 0, 4}, view::Plane{0, 0, -1, 4}},
      {"plane the scene cannot express", std::array<double, 4>{nan, 0, 1, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    application::Application app(application::State{reader::Reader(cut_room(c.cut))});
    show_model(app);
    const auto& scene = app.state().reader.shown_model();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->section, c.section);
    EXPECT_EQ(scene->cut_plane(), c.section);
  }
}

}  // namespace initial_cut_test
