// The status line's cases, first match wins, driven through the application
// core with the texts the catalogs give them.
#include "desk_rig.hpp"

#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/shell/status.hpp>

namespace {

using namespace desk_test;
using vornet::app::Failure;
using vornet::app::FailureCode;
using vornet::app::application::Application;
namespace status = vornet::ui::status;

struct StatusCase {
  Rig rig;
  status::Line line(const Application& app, bool home, bool picker = false) {
    return status::line(rig.h.ctx(), rig.desk->widgets().localization, app, rig.services, home, picker);
  }
};

TEST(StatusLine, HomeShowsTheVersionEvenWithAFailure) {
  StatusCase c;
  State s;
  s.settings_failure = Failure(FailureCode::StateWrite);
  Application app(std::move(s));
  auto l = c.line(app, true);
  EXPECT_EQ(l.text, "1.2.0");
  EXPECT_FALSE(l.warning);
}

TEST(StatusLine, ChooserRunningAsksForAFile) {
  StatusCase c;
  Application app{State{}};
  EXPECT_EQ(c.line(app, false, true).text, "Choose a local BIMx, SketchUp or PDF file\u2026");
}

TEST(StatusLine, OpenFailureIsAnError) {
  StatusCase c;
  State s;
  s.home = false;
  s.reader.report(Failure(FailureCode::ContentDamaged));
  Application app(std::move(s));
  auto l = c.line(app, false);
  EXPECT_TRUE(l.text.starts_with("Could not open content \u00b7 ")) << l.text;
  EXPECT_TRUE(l.error);
  EXPECT_TRUE(l.warning);
}

TEST(StatusLine, RendererFailureWinsOnlyWithAWindow) {
  StatusCase c;
  State s;
  s.home = false;
  s.settings_failure = Failure(FailureCode::StateWrite);
  Application app(std::move(s));
  c.rig.services.renderer.failure = Failure(FailureCode::Internal);
  const auto& catalogs = *c.rig.desk->widgets().localization.catalogs();
  const std::string settings_text = vornet::ui::failure::explain(catalogs, *app.state().settings_failure);
  const std::string renderer_text = vornet::ui::failure::explain(catalogs, *c.rig.services.renderer.failure);
  ASSERT_NE(settings_text, renderer_text);
  auto windowed = c.line(app, false);
  EXPECT_NE(windowed.text.find(renderer_text), std::string::npos) << windowed.text;
  EXPECT_TRUE(windowed.warning);
  EXPECT_FALSE(windowed.error);
  c.rig.services.window.reset();
  auto windowless = c.line(app, false);
  EXPECT_NE(windowless.text.find(settings_text), std::string::npos) << windowless.text;
}

TEST(StatusLine, FrameRateBeforeAndAfterAMeasurement) {
  StatusCase c;
  EXPECT_EQ(status::fps_text(c.rig.h.ctx(), std::nullopt), "FPS \u2014");
  EXPECT_NE(status::fps_text(c.rig.h.ctx(), 59.97).find("60"), std::string::npos);
}

TEST(StatusLine, SheetDetailTexts) {
  StatusCase c;
  using vornet::ui::SheetDetail;
  EXPECT_EQ(status::detail_text(c.rig.h.ctx(), SheetDetail{SheetDetail::Kind::Loading, {}}), "Loading plan detail\u2026");
  auto error = status::detail_text(c.rig.h.ctx(), SheetDetail{SheetDetail::Kind::Error, Failure(FailureCode::LimitResource)});
  EXPECT_TRUE(error.starts_with("Drawing detail unavailable \u00b7 ")) << error;
}

}  // namespace
