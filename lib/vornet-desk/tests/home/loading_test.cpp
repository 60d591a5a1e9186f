// The loading panel over an opening held in flight: it names what opens,
// and Cancel stops the opening and closes a running file chooser.
#include <vornet-desk/home/parts.hpp>

#include "book_rig.hpp"
#include "panels_rig.hpp"

namespace {

using namespace desk_test;
namespace command = vornet::app::application::command;

TEST(LoadingPanel, NamesTheOpeningAndCancels) {
  Rig rig;
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto& app = rig.desk->application();
  app.dispatch(command::BeginOpen{app_test::gated(gate, kit::book::bxpk(panels_test::sheets_book(2))), "house.bimx"});
  for (int i = 0; i < 5; ++i) {
    app.prepare();
    rig.h.step();
  }
  ASSERT_TRUE(app.state().reader.opening());
  const auto* cancel = rig.h.node("Cancel");
  ASSERT_NE(cancel, nullptr) << panels_test::dump(rig.h);
  EXPECT_NE(panels_test::dump(rig.h).find("house.bimx"), std::string::npos) << "the headline names the file";
  rig.h.click_at(cancel->bounds.center());
  rig.h.step();
  EXPECT_EQ(rig.count<command::CancelOpening>(), 1);
  ASSERT_TRUE(rig.services.file_action);
  EXPECT_TRUE(std::holds_alternative<vornet::ui::file_action::CancelPicker>(*rig.services.file_action));
  gate->store(true);
  EXPECT_TRUE(app_test::settle(app));
  EXPECT_FALSE(app.state().reader.project()) << "the cancelled opening left nothing open";
}

// A file opened at launch is read ahead for the canvas `Desk::first_view`
// names: the one the desk lays out while the file opens and after, beside the
// browser it is about to show.
TEST(LoadingPanel, TheFirstViewIsTheCanvasTheDeskLaysOut) {
  Rig rig;
  const auto view = Desk::first_view(1280, 800);
  ASSERT_TRUE(view);
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto& app = rig.desk->application();
  app.dispatch(command::BeginOpen{app_test::gated(gate, kit::book::bxpk(panels_test::sheets_book(1))), "house.bimx"});
  for (int i = 0; i < 3; ++i) {
    app.prepare();
    rig.h.step();
  }
  ASSERT_TRUE(app.state().reader.opening());
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "opened" : "opening");
    const gui::Rect area = rig.desk->content_area();
    EXPECT_EQ(area.width(), view->width);
    EXPECT_EQ(area.height(), view->height);
    gate->store(true);
    EXPECT_TRUE(app_test::settle(app));
    rig.settle();
  }
  EXPECT_FALSE(Desk::first_view(400, 90)) << "no canvas between the toolbar and the status bar";
}

// Under automatic quality a file being opened is prepared with the adapter's
// graphics values from the loading panel's first frames on (a processor
// device: Fastest), applied in memory; a manual choice stays as it is.
TEST(LoadingPanel, AnOpeningTakesTheAutomaticQualityOfTheAdapter) {
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "automatic" : "manual");
    Rig rig;
    rig.services.renderer.software = true;
    auto& app = rig.desk->application();
    auto settings = app.state().settings;
    settings.automatic_quality = automatic;
    settings.shadows = vornet::app::settings::ShadowQuality::High;
    settings.enhanced_shading = true;
    app.dispatch(command::SetSettings{settings});
    app.take_effects();
    auto gate = std::make_shared<std::atomic<bool>>(false);
    app.dispatch(command::BeginOpen{app_test::gated(gate, kit::book::bxpk(panels_test::sheets_book(1))), "house.bimx"});
    for (int i = 0; i < 3; ++i) {
      app.prepare();
      rig.h.step();
    }
    ASSERT_TRUE(app.state().reader.opening());
    const auto& now = app.state().settings;
    EXPECT_EQ(now.enhanced_shading, !automatic);
    EXPECT_EQ(now.shadows.has_value(), !automatic);
    EXPECT_EQ(rig.count<command::ApplySettings>(), automatic ? 1 : 0);
    EXPECT_FALSE(app.take_effects().settings) << "not queued for the settings file";
    gate->store(true);
    EXPECT_TRUE(app_test::settle(app));
  }
}

}  // namespace
