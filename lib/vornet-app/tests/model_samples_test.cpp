// The 3D view's commands over every SketchUp sample the reader presents: its
// tags, its scenes as saved views, the sun study and walking.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "kit/temp_env.hpp"
#include "kit/app/model_fixture.hpp"
#include "kit/app/skp_models.hpp"
#include "vornet-skp/build/geometry.hpp"

namespace model_samples_test {

using namespace app_test;
using application::Application;

namespace {

bool finite(const view::ModelCamera& camera, float scale) {
  const auto frame = camera.frame(scale, 1.5f);
  for (const float v : frame.eye) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

TEST(ModelSamples, TagsSavedViewsSunAndWalkingOnEverySketchUpSample) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "skp")) GTEST_SKIP() << "no samples";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  Application app(application::State{reader::Reader(skp_models(bytes, true))});
  std::size_t presented = 0;
  for (const auto& file : std::filesystem::directory_iterator(*dir / "skp")) {
    SCOPED_TRACE(file.path().filename().string());
    *bytes = read_file(file.path());
    app.dispatch(cmd::BeginOpen{opener(*bytes), file.path().filename().string()});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    if (!app.state().model_view) continue;
    ++presented;
    const auto scene = app.state().reader.shown_model();
    const auto& model = app.state().model;

    // Tags: the published choices first, then each tag hidden in turn.
    const auto* tags = app.model_tags();
    EXPECT_EQ(app.hidden_tags(), tags ? tags->published_hidden_tags : std::set<std::uint32_t>{});
    const std::size_t tag_count = tags ? tags->names.size() : 0;
    for (std::uint64_t tag = 0; tag < tag_count; ++tag) {
      app.dispatch(cmd::SetTagVisible{tag, false});
      EXPECT_TRUE(app.hidden_tags().contains(static_cast<std::uint32_t>(tag)));
    }
    const auto groups = app.model_presentation().hidden_groups;
    EXPECT_TRUE(groups.empty() || groups.size() == scene->tags->groups.size());

    // Every scene of the file as a saved view.
    for (std::uint64_t i = 0; i < app.saved_views().size(); ++i) {
      app.dispatch(cmd::ShowSavedView{i});
      EXPECT_EQ(app.current_saved_view(), i);
      EXPECT_TRUE(finite(model.camera, scene->scale));
      for (const auto tag : app.hidden_tags()) EXPECT_LT(tag, tag_count);
    }

    // The sun: computed at the file's site, or the site is missing.
    app.tick_sunlight({{2021, 6, 21}, 12, 0, 0}, false);
    app.dispatch(cmd::ChangeSunlight{application::sunlight::action::SetClock{{{2021, 6, 21}, 12, 0, 0}}});
    if (model.sunlight.failure) {
      EXPECT_EQ(model.sunlight.failure->code(), "sun.data_missing");
    } else {
      EXPECT_TRUE(model.sunlight.geographic);
      EXPECT_LE(std::abs(model.environment.sun_degrees[1]), 90.0f);
    }

    // Walking: gravity on, the collision built in the background, then steps.
    app.dispatch(cmd::NavigateModel{1.5f, view::Reset{}});
    app.dispatch(cmd::SetExploreGravity{true});
    const view::FlightMotion forward{.forward = 1, .speed = 1.5f, .elapsed = 1.0f / 30};
    app.dispatch(cmd::FlyModel{forward, 1.5f});
    for (int i = 0; i < 20000 && std::holds_alternative<application::walking::Building>(model.walking.index); ++i) {
      app.prepare();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(std::holds_alternative<application::walking::Building>(model.walking.index));
    for (int i = 0; i < 30; ++i) app.dispatch(cmd::FlyModel{forward, 1.5f});
    EXPECT_TRUE(finite(model.camera, scene->scale));
    EXPECT_TRUE(std::holds_alternative<application::walking::Ready>(model.walking.index));
    app.dispatch(cmd::SetExploreGravity{false});
  }
  EXPECT_GT(presented, 0u);
}

}  // namespace model_samples_test
