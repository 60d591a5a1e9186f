// The renderer's request built from the application's model presentation:
// what the application wants drawn reaches the renderer's fields unchanged.
#include "model_request.hpp"

#include <gtest/gtest.h>

#include "kit/app/sheet_book.hpp"

namespace {

using namespace app_test;
using vornet::host::ModelFrame;
using vornet::host::chosen_sky_preview;
using vornet::host::model_request;
namespace presentation = application::presentation;

TEST(ModelRequest, CarriesEveryPresentedValueAndTheHostsView) {
  presentation::ModelPresentation p;
  p.generation = 41;
  p.pending = true;
  p.environment.sun_degrees = {120, 12.5f};
  p.environment.shadows = false;
  p.environment.shadow_quality = view::ShadowQuality::Extreme;
  p.environment.enhanced_shading = false;
  p.optimizations = {true, false, true, false};
  p.hidden_groups = {false, true, true};
  p.lighting = 1;
  p.discarded = true;
  p.highlight = id_of(7);
  p.section_fill = {1, 10, 20, 30};
  p.drawing_transparency = 70;
  p.glass_reflections = true;
  p.zones_visible = true;
  p.environment.background = vornet::model::Background::Sky;
  p.environment.illuminance_lux = 5000;
  p.environment.ambient = 120;
  p.environment.image = 2;
  ModelFrame frame;
  frame.edge_smoothing = vornet::render::EdgeSmoothing::Taa;
  frame.texture_resolution = vornet::render::TextureResolution::Quarter;
  frame.sky_preview = 4;
  frame.scene = std::make_shared<const vornet::render::ModelScene>();
  frame.camera.fov_degrees = 30;
  frame.viewport_width = 1280;
  frame.viewport_height = 720;
  frame.samples = 2;
  frame.viewport_shown = true;
  frame.texture_skip = 1;
  const auto scene = frame.scene;

  const auto request = model_request(p, frame);
  const auto& out = request.presentation;
  EXPECT_EQ(out.generation, 41u);
  EXPECT_TRUE(out.opening);
  EXPECT_EQ(out.scene, scene);
  EXPECT_EQ(out.camera.fov_degrees, 30);
  EXPECT_EQ(out.sun_azimuth, 120);
  EXPECT_EQ(out.sun_elevation, 12.5f);
  EXPECT_FALSE(out.shadows);
  EXPECT_EQ(out.shadow_quality, vornet::render::ShadowLevel::Extreme);
  EXPECT_FALSE(out.enhanced_shading);
  EXPECT_EQ(out.optimizations, (vornet::render::Optimizations{true, false, true, false}));
  EXPECT_TRUE(out.unlit);
  EXPECT_EQ(out.hidden_groups, (std::vector<std::uint8_t>{0, 1, 1}));
  EXPECT_TRUE(out.release_report);
  EXPECT_EQ(out.highlighted, id_of(7));
  EXPECT_EQ(request.viewport_width, 1280u);
  EXPECT_EQ(request.viewport_height, 720u);
  EXPECT_EQ(request.samples, 2u);
  EXPECT_TRUE(request.viewport_shown);
  EXPECT_EQ(request.texture_skip, 1);
  EXPECT_EQ(out.section_fill, (vornet::render::SectionFill{{10, 20, 30}, true}));
  EXPECT_EQ(out.drawing_transparency, 70);
  EXPECT_TRUE(out.glass_reflections);
  EXPECT_TRUE(out.zones_visible);
  EXPECT_EQ(out.backdrop, vornet::render::Backdrop::Sky);
  EXPECT_EQ(out.sun_illuminance, 5000);
  EXPECT_EQ(out.sky_illuminance, 120);
  EXPECT_EQ(out.environment_image, 2u);
  EXPECT_EQ(out.edge_smoothing, vornet::render::EdgeSmoothing::Taa);
  EXPECT_EQ(out.texture_resolution, vornet::render::TextureResolution::Quarter);
  EXPECT_EQ(out.sky_preview, 4u);

  // The defaults a fresh application presents: lit, nothing highlighted.
  const auto plain = model_request(presentation::ModelPresentation{}, ModelFrame{}).presentation;
  EXPECT_FALSE(plain.unlit);
  EXPECT_FALSE(plain.highlighted);
  EXPECT_FALSE(plain.release_report);
  EXPECT_TRUE(plain.hidden_groups.empty());
}

// The element shown in 3D from a sheet's label is the one the renderer is
// asked to highlight, until the inspection is cleared.
TEST(ModelRequest, HighlightsTheInspectedElement) {
  application::Application app{application::State{reader::Reader(box_models())}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(model_request(app.model_presentation(), {}).presentation.highlighted);
  app.dispatch(cmd::OpenElementInfo{{application::ElementInfoRequest::Kind::Label, 0, 0}});
  app.dispatch(cmd::ShowElementIn3d{std::nullopt});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().model_view);
  ASSERT_TRUE(frames_until(app, [&] { return app.model_presentation().highlight.has_value(); }));
  EXPECT_EQ(model_request(app.model_presentation(), {}).presentation.highlighted, id_of(500));
  app.dispatch(cmd::ClearInspection{});
  EXPECT_FALSE(model_request(app.model_presentation(), {}).presentation.highlighted);
}

// The sunlight panel's sky chooser reaches the renderer only while it is
// offered; "Automatic" (no index) asks for the presented sky.
TEST(ModelRequest, HandsTheChosenSkyPreviewOnlyWhileTheChooserIsOffered) {
  struct Case {
    bool offered;
    std::optional<std::uint8_t> index;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {{true, 8, 8}, {true, 0, 0}, {true, std::nullopt, std::nullopt}, {false, 8, std::nullopt}};
  for (const auto& c : cases) {
    ModelFrame frame;
    frame.sky_preview = chosen_sky_preview(c.offered, c.index);
    EXPECT_EQ(model_request({}, frame).presentation.sky_preview, c.expected)
        << c.offered << " " << (c.index ? int(*c.index) : -1);
  }
}

}  // namespace
