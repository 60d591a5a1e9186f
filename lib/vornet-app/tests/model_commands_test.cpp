// The 3D view's commands: each one's state change or refusal, with the model
// shown and without it; saved views, tags, zones, environment, navigation,
// walking, the explore guide and the help card.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "kit/app/model_fixture.hpp"
#include "vornet-app/navigation_guard.hpp"

namespace model_commands_test {

using namespace app_test;
using application::Application;
using application::Command;

namespace {

// Differs from the initial camera in zoom alone, 2 against 1, which is enough for a comparison to
// notice whether a camera was kept, replaced or reset.
view::ModelCamera moved_camera() {
  auto camera = application::initial_camera();
  camera.zoom = 2;
  return camera;
}

}  // namespace

// Without a model in the 3D view every model command changes nothing and
// refuses nothing (the environment check is the one refusal and it needs no model).
TEST(ModelCommands, WithoutAModelNothingChanges) {
  // The app is used as constructed, with no show_model call, so the 3D view has nothing to show.
  ModelApp m;
  const auto before = m.model().camera;
  const std::vector<std::pair<const char*, std::function<Command()>>> cases = {
      {"NavigateModel", [] { return Command(cmd::NavigateModel{1.5f, view::Orbit{0.3f, 0.1f}}); }},
      {"FlyModel", [] { return Command(cmd::FlyModel{{.forward = 1, .speed = 1, .elapsed = 0.1f}, 1.5f}); }},
      {"ShowSavedView", [] { return Command(cmd::ShowSavedView{0}); }},
      {"SetTagVisible", [] { return Command(cmd::SetTagVisible{0, false}); }},
      {"SetZonesVisible", [] { return Command(cmd::SetZonesVisible{true}); }},
      {"ModelHelp open", [] { return Command(cmd::ModelHelp{2}); }},
      {"ChangeSunlight", [] { return Command(cmd::ChangeSunlight{application::sunlight::action::SetInstant{0}}); }},
  };
  // All cases run on one app and the full set of checks follows each command, so a change that
  // slips through is reported under the name of the command that made it.
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    m.app.dispatch(make());
    EXPECT_EQ(m.model().camera, before);
    EXPECT_FALSE(m.state().reader.last_refusal());
    EXPECT_FALSE(m.model().help.open);
    EXPECT_TRUE(m.app.hidden_tags().empty());
    EXPECT_FALSE(m.model().zones_override);
    EXPECT_FALSE(m.model().sunlight.instant);
    EXPECT_EQ(m.model().environment, view::Environment{});
  }
  EXPECT_TRUE(m.app.saved_views().empty());
  EXPECT_FALSE(m.app.model_tags());
  EXPECT_FALSE(m.app.model_presentation().scene);
  EXPECT_EQ(m.app.explore_controls(), (application::ExploreControls{false, true, 2}));
}

TEST(ModelCommands, PresentingAModelTakesItsCameraEnvironmentAndOpensTheHelpOnce) {
  ModelApp m;
  m.extras->environment.background = model::Background::Sky;
  m.extras->environment.sun = model::Sun{100, 20};
  // Unlike the commands in the test above, this one takes effect without a model. It gives the app
  // a camera of its own first, so the later match with the scene's camera shows that presenting
  // the model replaced it.
  m.app.dispatch(cmd::SetModelCamera{moved_camera()});
  EXPECT_EQ(m.model().camera, moved_camera());
  show_model(m.app);
  const auto& shown = m.state().reader.shown_model();
  EXPECT_EQ(m.model().camera, shown->camera);
  EXPECT_EQ(m.model().environment.background, model::Background::Sky);
  EXPECT_EQ(m.model().environment.sun_degrees, (std::array<float, 2>{100, 20}));
  EXPECT_TRUE(m.model().help.open);
  EXPECT_EQ(m.model().help.stage, 0);

  // The presentation gathers in one value what the view needs to draw, so each part is compared
  // with the state it is taken from.
  const auto p = m.app.model_presentation();
  EXPECT_EQ(p.scene, shown);
  EXPECT_FALSE(p.pending);
  EXPECT_FALSE(p.discarded);
  EXPECT_EQ(p.camera, m.model().camera);
  EXPECT_EQ(p.generation, m.state().reader.generation());
  EXPECT_EQ(p.drawing_transparency, m.state().settings.drawing_transparency);

  // Closed by hand, the help does not open again for the next model.
  m.app.dispatch(cmd::ModelHelp{4});
  // Action 4 closes the card but leaves the automatic help setting on, as the cases in
  // NavigationAndTheHelpCard show. The card therefore stays shut here without the setting having
  // been turned off. Going to the sheet first makes the second show_model a new presentation.
  show_sheet(m.app);
  show_model(m.app);
  EXPECT_FALSE(m.model().help.open);
}

TEST(ModelCommands, GivingUpTheModelResetsCameraEnvironmentAndSunKeepingTheRate) {
  ModelApp m;
  show_model(m.app);
  // Camera, ambient light and sun rate are all moved off their defaults first; otherwise a reset
  // that did nothing would pass the checks below.
  m.app.dispatch(cmd::SetModelCamera{moved_camera()});
  auto environment = m.model().environment;
  environment.ambient = 10;
  m.app.dispatch(cmd::SetModelEnvironment{environment});
  m.app.dispatch(cmd::ChangeSunlight{application::sunlight::action::SetRate{90}});
  // Read after the rate was set, so the increase by one that is expected below comes from giving
  // up the model and not from SetRate.
  const auto changes = m.model().sunlight.changes;
  show_sheet(m.app);
  EXPECT_FALSE(m.state().model_view);
  EXPECT_EQ(m.model().camera, application::initial_camera());
  EXPECT_EQ(m.model().environment, view::Environment{});
  // The rate is the one sunlight value checked here that outlives the model.
  EXPECT_EQ(m.model().sunlight.rate, 90u);
  EXPECT_EQ(m.model().sunlight.changes, changes + 1);
  EXPECT_FALSE(m.model().help.open);
}

TEST(ModelCommands, ClosingTheDocumentResetsTheModelState) {
  ModelApp m;
  m.extras->zone = true;
  show_model(m.app);
  m.app.dispatch(cmd::SetModelCamera{moved_camera()});
  m.app.dispatch(cmd::SetZonesVisible{true});
  // The rate is expected to survive closing the document, just as it survives going to a sheet;
  // the camera, the zone override and the environment are not.
  m.app.dispatch(cmd::ChangeSunlight{application::sunlight::action::SetRate{7}});
  auto environment = m.model().environment;
  environment.illuminance_lux = 5;
  m.app.dispatch(cmd::SetModelEnvironment{environment});
  m.app.dispatch(cmd::ShowHome{});
  EXPECT_TRUE(m.state().home);
  EXPECT_EQ(m.model().camera, application::initial_camera());
  EXPECT_FALSE(m.model().zones_override);
  EXPECT_EQ(m.model().environment, view::Environment{});
  EXPECT_EQ(m.model().sunlight.rate, 7u);
  EXPECT_FALSE(m.model().help.open);
}

TEST(ModelCommands, InitialCamera) {
  const auto camera = application::initial_camera();
  // The angles are compared with a small tolerance because they are floats, while zoom and target
  // must match exactly.
  EXPECT_NEAR(camera.angles[0], 0.6947383f, 1e-6f);
  EXPECT_NEAR(camera.angles[1], 0.4733183f, 1e-6f);
  EXPECT_EQ(camera.zoom, 1.0f);
  EXPECT_EQ(camera.target, (view::Vec3f{0, 0, 0}));
}

TEST(ModelCommands, EnvironmentControls) {
  ModelApp m;
  show_model(m.app);
  struct Case {
    const char* name;
    std::function<void(view::Environment&)> change;
    bool accepted;
  };
  // Accepted cases sit on a limit and several refused ones just past it: azimuth 360 passes and
  // 360.5 fails, illuminance 100000 passes and 100001 fails. NaN has its own case because it
  // compares false with any bound, so a check that only looks for values outside the range would
  // let it in.
  const std::vector<Case> cases = {
      {"azimuth 360, elevation -90", [](auto& e) { e.sun_degrees = {360, -90}; }, true},
      {"illuminance 100000, ambient 0", [](auto& e) { e.illuminance_lux = 100000, e.ambient = 0; }, true},
      {"environment with an index", [](auto& e) { e.background = model::Background::Environment, e.image = 0; }, true},
      {"azimuth 360.5", [](auto& e) { e.sun_degrees[0] = 360.5f; }, false},
      {"elevation 91", [](auto& e) { e.sun_degrees[1] = 91; }, false},
      {"illuminance 100001", [](auto& e) { e.illuminance_lux = 100001; }, false},
      {"ambient -1", [](auto& e) { e.ambient = -1; }, false},
      {"ambient 2000.5", [](auto& e) { e.ambient = 2000.5f; }, false},
      {"azimuth NaN", [](auto& e) { e.sun_degrees[0] = std::nanf(""); }, false},
      {"environment without an index", [](auto& e) { e.background = model::Background::Environment, e.image.reset(); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state carries over from case to case. For the refused cases this is the environment that
    // the last accepted case left behind, which differs from the default, so falling back to
    // defaults would not pass for keeping the previous settings.
    const auto before = m.model().environment;
    // Each case starts from a default environment and changes only the fields it names, so a
    // refusal can be traced to those fields.
    view::Environment wanted;
    c.change(wanted);
    m.app.dispatch(cmd::SetModelEnvironment{wanted});
    if (c.accepted) {
      EXPECT_EQ(m.model().environment, wanted);
      // The accepted cases come first in the table, so no refusal from an earlier case can be
      // standing when this is checked.
      EXPECT_FALSE(m.state().reader.last_refusal());
    } else {
      EXPECT_EQ(m.model().environment, before);
      ASSERT_TRUE(m.state().reader.last_refusal());
      // The refusal is kept as a value of its own and is also shown as the status line, so both
      // must carry the same text.
      EXPECT_EQ(m.state().reader.last_refusal()->text(), "Invalid environment controls; previous settings retained");
      EXPECT_EQ(m.state().reader.status().text(), "Invalid environment controls; previous settings retained");
    }
  }
}

TEST(ModelCommands, ReportedEnvironmentFollowsTheShadowSettings) {
  ModelApp m;
  show_model(m.app);
  auto environment = m.model().environment;
  // The environment asks for low quality shadows and has them switched on, so the checks below can
  // tell its own wishes from what the settings impose.
  environment.shadow_quality = view::ShadowQuality::Low;
  environment.shadows = true;
  m.app.dispatch(cmd::SetModelEnvironment{environment});
  auto settings = m.state().settings;
  // An empty shadow setting turns shadows off in the reported environment even though the stored
  // one has them on. The quality then still comes from the environment, hence Low below.
  settings.shadows.reset();
  settings.enhanced_shading = false;
  m.app.dispatch(cmd::SetSettings{settings});
  auto reported = m.app.model_environment();
  EXPECT_FALSE(reported.shadows);
  EXPECT_FALSE(reported.enhanced_shading);
  EXPECT_EQ(reported.shadow_quality, view::ShadowQuality::Low);
  // With a quality in the settings, shadows are reported on and that quality replaces the Low of
  // the environment.
  settings.shadows = settings::ShadowQuality::Ultra;
  m.app.dispatch(cmd::SetSettings{settings});
  reported = m.app.model_environment();
  EXPECT_TRUE(reported.shadows);
  EXPECT_EQ(reported.shadow_quality, view::ShadowQuality::Ultra);
  // The presentation must use the same combined result, or the view would draw something other
  // than what is reported.
  EXPECT_EQ(m.app.model_presentation().environment.shadow_quality, view::ShadowQuality::Ultra);
}

TEST(ModelCommands, ResetEnvironmentUsesThePublishedOneWithAnIndexInRange) {
  ModelApp m;
  m.extras->environment.background = model::Background::Environment;
  // Only three images are added below, so the valid indexes are 0 to 2 and 7 points at none of
  // them. An environment background without a usable image falls back to White with no image.
  m.extras->environment.active_image = 7;
  for (int i = 0; i < 3; ++i) m.extras->environment.images.push_back(std::make_shared<model::EnvironmentImage>());
  show_model(m.app);
  auto environment = m.model().environment;
  // Ambient and background are changed by hand so that the reset has something to undo: ambient
  // goes from 350 to 5 and back.
  environment.ambient = 5;
  environment.background = model::Background::Black;
  m.app.dispatch(cmd::SetModelEnvironment{environment});
  m.app.dispatch(cmd::ResetModelEnvironment{});
  EXPECT_EQ(m.model().environment.background, model::Background::White);
  EXPECT_FALSE(m.model().environment.image);
  EXPECT_EQ(m.model().environment.ambient, 350);
}

TEST(ModelCommands, TagsBelongToTheBaseSceneAndStartFromThePublishedDefaults) {
  ModelApp m;
  m.extras->tags.names = {"Walls", "Roof", "Furniture"};
  m.extras->tags.published_hidden_tags = {2};
  // Group i carries just tag i, so the hidden groups mirror the hidden tags: with tag 2 hidden the
  // list reads false, false, true.
  m.extras->tags.groups = {{{0}, {}}, {{1}, {}}, {{2}, {}}};
  view::SavedView cut;
  cut.name = "Cut";
  cut.section = view::SavedView::Section::Plane;
  cut.section_normal = {0, 0, 1};
  cut.section_d = -1.5;
  cut.hidden_tags = {0};
  m.extras->saved_views = {cut};
  show_model(m.app);
  ASSERT_TRUE(m.app.model_tags());
  EXPECT_EQ(m.app.hidden_tags(), (std::set<std::uint32_t>{2}));
  const auto& scene = *m.state().reader.shown_model();
  EXPECT_EQ(m.app.hidden_groups(scene), (std::vector<bool>{false, false, true}));

  struct Case {
    std::uint64_t tag;
    bool visible;
    std::set<std::uint32_t> hidden;
  };
  // The steps build on each other, starting from the published {2}. Hiding 0 gives {0, 2} and
  // repeating it changes nothing; showing 2 leaves {0}. Tag 3 is past the three names and is
  // ignored, and tag 1 is visible already.
  const std::vector<Case> cases = {
      {0, false, {0, 2}}, {0, false, {0, 2}}, {2, true, {0}}, {3, false, {0}}, {1, true, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    m.app.dispatch(cmd::SetTagVisible{c.tag, c.visible});
    EXPECT_EQ(m.app.hidden_tags(), c.hidden);
  }
  // A cut derives a scene from the shown one; the choices stay with its base.
  m.app.dispatch(cmd::ShowSavedView{0});
  const auto& derived = m.state().reader.shown_model();
  // The base is the uncut scene this one was derived from. The tag choices are tied to it, so they
  // do not have to be copied whenever the cut changes.
  ASSERT_TRUE(derived->base);
  ASSERT_TRUE(derived->section);
  EXPECT_EQ(m.app.hidden_tags(), (std::set<std::uint32_t>{0}));
  EXPECT_EQ(m.app.saved_views().size(), 1u);
  EXPECT_EQ(m.app.model_presentation().hidden_groups, (std::vector<bool>{true, false, false}));
  m.app.dispatch(cmd::SetTagVisible{1, false});
  EXPECT_EQ(m.app.hidden_tags(), (std::set<std::uint32_t>{0, 1}));
  // The owner is a weak pointer and has to be locked before comparing. It still names the base
  // although the tag was hidden while the derived scene was shown.
  EXPECT_EQ(m.state().model.tags.owner.lock(), derived->base);
  EXPECT_EQ(m.app.model_presentation().hidden_groups, (std::vector<bool>{true, true, false}));
  // Showing the same cut again keeps the derived scene.
  const auto kept = m.state().reader.shown_model();
  m.app.dispatch(cmd::ShowSavedView{0});
  // This compares pointers, not contents: a freshly cut scene with an equal plane would fail here.
  EXPECT_EQ(m.state().reader.shown_model(), kept);
}

TEST(ModelCommands, ZonesFollowTheOverrideOnlyWhenTheModelHasZones) {
  {
    // This model has no zones, so the request is dropped rather than stored.
    ModelApp m;
    show_model(m.app);
    m.app.dispatch(cmd::SetZonesVisible{true});
    EXPECT_FALSE(m.model().zones_override);
    EXPECT_FALSE(m.app.model_presentation().zones_visible);
  }
  ModelApp m;
  m.extras->zone = true;
  show_model(m.app);
  m.app.dispatch(cmd::SetZonesVisible{false});  // already the default
  // Asking for the state that already applies stores nothing. The override is optional, and unset
  // means that the default, zones hidden, is in force.
  EXPECT_FALSE(m.model().zones_override);
  m.app.dispatch(cmd::SetZonesVisible{true});
  EXPECT_EQ(m.model().zones_override, true);
  EXPECT_TRUE(m.app.model_presentation().zones_visible);
  // A fresh reading clears the override.
  show_sheet(m.app);
  show_model(m.app);
  EXPECT_FALSE(m.model().zones_override);
}

namespace {
// Runs frames until no inspection waits or runs.
bool inspected(ModelApp& m) {
  // The deadline makes a stuck inspection end in false, which the callers assert on, instead of
  // hanging the test run. The steady clock is not affected when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    // Settling comes before the check because it is what runs the frames; the short sleep then
    // leaves time for work done elsewhere.
    settle(m.app);
    if (!m.state().element_tools.inspecting()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
}  // namespace

// Tags, zones and cuts clear an inspection whose element they take away, and
// one that is still being worked out; other changes keep the highlight.
TEST(ModelCommands, VisibilityZonesAndCutsClearTheInspectionTheyAffect) {
  ModelApp m;
  m.extras->zone = true;
  m.extras->tags.names = {"Floor", "Walls"};
  m.extras->tags.groups = {{{0}, {}}, {{1}, {}}};
  // The first batch belongs to group 0 and the second to group 1. Hiding tag 0 therefore takes
  // away the zone that gets inspected, while hiding tag 1 leaves it in place.
  m.extras->tags.batch_groups = {0, 1};
  view::SavedView cut;
  cut.section = view::SavedView::Section::Plane;
  cut.section_normal = {0, 0, 1};
  cut.section_d = -1.5;
  m.extras->saved_views = {cut};
  show_model(m.app);
  const auto& shown = m.state().reader.shown_model();
  // The cases depend on this layout, with the zone in the first batch, so it is asserted before
  // anything is inspected.
  ASSERT_EQ(shown->batches().size(), 2u);
  ASSERT_EQ(shown->batches()[0].element_id, kZoneId);
  // Bound as a reference so that each check reads the inspection as the last command left it; a
  // copy would stay at its first value.
  const auto& inspection = m.state().element_tools.inspection;
  // The middle of the home view is on the floor, which is a zone: picked only
  // while zones are shown.
  auto inspect = [&] {
    m.app.dispatch(cmd::InspectModel{1.5f, 0.5f, 0.5f});
    return inspected(m);
  };
  // With zones hidden the inspection completes but highlights nothing. The same point is inspected
  // again after zones are switched on, since the first result does not change by itself.
  ASSERT_TRUE(inspect());
  EXPECT_FALSE(inspection.highlight);
  m.app.dispatch(cmd::SetZonesVisible{true});
  ASSERT_TRUE(inspect());
  ASSERT_EQ(inspection.highlight, kZoneId);
  EXPECT_EQ(m.app.model_presentation().highlight, kZoneId);

  // Commands are move-only: each case makes its command and its undoing one.
  using Make = std::function<Command()>;
  struct Case {
    const char* name;
    Make command;
    bool kept;  // the highlight stays
    // Puts back what the command changed so that the next case starts with zones shown and both
    // tags visible. It is empty for the camera, which is restored before a new inspection, and for
    // the cut.
    Make undo;
  };
  // The cut stays last because it is not undone: from there on the shown scene is a derived one,
  // and the check for a base after the loop relies on that.
  const std::vector<Case> cases = {
      {"hiding another tag", [] { return Command(cmd::SetTagVisible{1, false}); }, true,
       [] { return Command(cmd::SetTagVisible{1, true}); }},
      {"hiding the element's tag", [] { return Command(cmd::SetTagVisible{0, false}); }, false,
       [] { return Command(cmd::SetTagVisible{0, true}); }},
      {"moving the camera", [] { return Command(cmd::SetModelCamera{moved_camera()}); }, true, nullptr},
      {"hiding zones with a zone highlighted", [] { return Command(cmd::SetZonesVisible{false}); }, false,
       [] { return Command(cmd::SetZonesVisible{true}); }},
      {"a cut", [] { return Command(cmd::ShowSavedView{0}); }, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A highlight that the previous case kept is used again. After a case that cleared it, the
    // camera first returns to the scene's own, since an earlier case zoomed it and the inspected
    // point must lie on the zone again.
    if (!inspection.highlight) {
      m.app.dispatch(cmd::SetModelCamera{m.state().reader.shown_model()->camera});
      ASSERT_TRUE(inspect());
      ASSERT_EQ(inspection.highlight, kZoneId);
    }
    m.app.dispatch(c.command());
    EXPECT_EQ(inspection.highlight.has_value(), c.kept);
    EXPECT_EQ(m.app.model_presentation().highlight.has_value(), c.kept);
    // A cleared inspection leaves the open panel an empty one of the shown scene.
    EXPECT_EQ(m.state().view_panel, c.kept ? application::kInspectElementPanel : application::kInspectPanel);
    ASSERT_TRUE(inspection.scope);
    // The emptied inspection must belong to the scene shown now. After the cut that is the derived
    // scene, not the one that was inspected.
    EXPECT_EQ(inspection.scene, m.state().reader.shown_model());
    // An empty std::function tests false, so cases without an undo skip this step.
    if (c.undo) m.app.dispatch(c.undo());
    // Undoing does not bring a cleared highlight back: showing the tag or the zones again leaves
    // the inspection empty until a new request is made.
    EXPECT_EQ(inspection.highlight.has_value(), c.kept);
  }
  EXPECT_EQ(m.model().zones_override, true);
  ASSERT_TRUE(m.state().reader.shown_model()->base);

  // A request still waiting is cleared by a visibility change that hides nothing inspected.
  m.app.dispatch(cmd::InspectModel{1.5f, 0.5f, 0.5f});
  // The app is deliberately not settled after the request, so it is still pending here. A pending
  // inspection has no element yet that could be compared with what is being hidden.
  ASSERT_TRUE(m.state().element_tools.inspecting());
  m.app.dispatch(cmd::SetTagVisible{1, false});
  EXPECT_FALSE(m.state().element_tools.inspecting());
  EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));
  m.app.dispatch(cmd::InspectModel{1.5f, 0.5f, 0.5f});
  m.app.dispatch(cmd::SetZonesVisible{false});
  EXPECT_FALSE(m.state().element_tools.inspecting());
  // The override is now a stored false, not unset, because it held true before. In the zones test
  // above the same command left it unset, as nothing had been stored there.
  EXPECT_EQ(m.model().zones_override, false);

  // Leaving the model closes the panel and the inspection.
  show_sheet(m.app);
  EXPECT_EQ(m.state().view_panel, 255);
  EXPECT_FALSE(inspection.scope);
  EXPECT_FALSE(m.app.model_presentation().highlight);
}

TEST(ModelCommands, SavedViews) {
  ModelApp m;
  m.extras->environment.images = {std::make_shared<model::EnvironmentImage>(),
                                  std::make_shared<model::EnvironmentImage>()};
  m.extras->tags.names = {"A", "B"};
  view::SavedView front;
  front.name = "Front";
  front.home = model::HomeCamera{model::Projection::Perspective, 0.9, {0, -20, 1.5}, {0, 1, 0}};
  front.section = view::SavedView::Section::Remove;
  front.background = view::SavedView::Backdrop::None;
  view::SavedView night;
  night.name = "Night";
  night.background = view::SavedView::Backdrop::Environment;
  night.environment = 1;
  // The model has two tag names, so 9 refers to nothing and is left out; the hidden set becomes
  // {1}.
  night.hidden_tags = {1, 9};
  // 2023 is not a leap year, so 29 February does not exist and the sun study cannot use this date.
  night.shadow_time = model::LocalDateTime{2023, 2, 29, 12, 0, 0};
  view::SavedView far;
  far.background = view::SavedView::Backdrop::Environment;
  // Two images are loaded, which makes 1 the highest index; 5 is out of range.
  far.environment = 5;
  m.extras->saved_views = {front, night, far};
  show_model(m.app);
  // Held by value, so the comparison further down is with the scene from before any saved view was
  // shown.
  const auto shown = m.state().reader.shown_model();
  ASSERT_EQ(m.app.saved_views().size(), 3u);

  // Remove on an uncut scene replaces nothing.
  m.app.dispatch(cmd::ShowSavedView{0});
  EXPECT_EQ(m.state().reader.shown_model(), shown);
  EXPECT_NE(m.model().camera, shown->camera);
  EXPECT_EQ(m.app.current_saved_view(), 0u);
  m.app.dispatch(cmd::ShowSavedView{0});
  // Showing the current view a second time keeps it current; it does not act as a toggle.
  EXPECT_EQ(m.app.current_saved_view(), 0u);
  // A navigation step moves the camera away from the saved view, so no view counts as current any
  // more.
  m.app.dispatch(cmd::NavigateModel{1.5f, view::Orbit{0.2f, 0}});
  EXPECT_FALSE(m.app.current_saved_view());

  // An unusable shadow date is recorded; the rest still applies.
  m.app.dispatch(cmd::ShowSavedView{1});
  EXPECT_EQ(m.model().environment.background, model::Background::Environment);
  EXPECT_EQ(m.model().environment.image, 1u);
  // Tags from the view replace the visible set even though its shadow date fails.
  EXPECT_EQ(m.app.hidden_tags(), (std::set<std::uint32_t>{1}));
  ASSERT_TRUE(m.model().sunlight.failure);
  EXPECT_EQ(m.model().sunlight.failure->code(), "sun.date_unusable");
  EXPECT_EQ(m.app.current_saved_view(), 1u);

  // Background none turns Environment into White; an index out of range keeps it.
  m.app.dispatch(cmd::ShowSavedView{2});
  // The image 1 is left over from the view before, since index 5 could not be applied.
  EXPECT_EQ(m.model().environment.image, 1u);
  m.app.dispatch(cmd::ShowSavedView{0});
  EXPECT_EQ(m.model().environment.background, model::Background::White);

  const auto camera = m.model().camera;
  // Three views have the indexes 0 to 2, so 3 is one past the end: the camera and the current view
  // both stay as they were.
  m.app.dispatch(cmd::ShowSavedView{3});
  EXPECT_EQ(m.model().camera, camera);
  EXPECT_EQ(m.app.current_saved_view(), 0u);
}

TEST(ModelCommands, NavigationAndTheHelpCard) {
  ModelApp m;
  show_model(m.app);
  const auto home = m.state().reader.shown_model()->camera;
  // A reference, so the checks follow the card through the commands below.
  const auto& help = m.model().help;
  ASSERT_TRUE(help.open);
  // Stage 0 records nothing.
  m.app.dispatch(cmd::NavigateModel{1.5f, view::Pan{0.1f, 0}});
  EXPECT_NE(m.model().camera, home);
  EXPECT_EQ(help.learned, (std::array<bool, 3>{false, false, false}));
  m.app.dispatch(cmd::ModelHelp{3});
  // Action 3 moves the card from stage 0 to stage 1. From there on navigation is recorded, and the
  // next pan sets the third flag, which the same pan left untouched at stage 0.
  EXPECT_EQ(help.stage, 1);
  m.app.dispatch(cmd::NavigateModel{1.5f, view::Pan{0.1f, 0}});
  EXPECT_EQ(help.learned, (std::array<bool, 3>{false, false, true}));
  m.app.dispatch(cmd::NavigateModel{1.5f, view::Zoom{1.5f}});
  m.app.dispatch(cmd::NavigateModel{1.5f, view::Orbit{0.1f, 0.1f}});
  EXPECT_EQ(help.learned, (std::array<bool, 3>{true, true, true}));
  // Reset returns to the camera the scene came with, undoing the pans, the zoom and the orbit
  // together.
  m.app.dispatch(cmd::NavigateModel{1.5f, view::Reset{}});
  EXPECT_EQ(m.model().camera, home);

  struct Case {
    std::uint8_t action;
    bool open;
    std::uint8_t stage;
    bool setting;
  };
  // Run in order. Action 2 opens the card, and action 3 cannot go past stage 2. Action 4 closes
  // it, after which 3 does not open it again. Actions 0 and 1 switch the automatic help setting
  // off and on while the card stays closed.
  const std::vector<Case> cases = {
      {2, true, 2, true}, {3, true, 2, true}, {4, false, 2, true},
      {3, false, 2, true}, {0, false, 2, false}, {1, false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.action));
    m.app.dispatch(cmd::ModelHelp{c.action});
    EXPECT_EQ(help.open, c.open);
    EXPECT_EQ(help.stage, c.stage);
    EXPECT_EQ(m.state().settings.navigation_help_automatic, c.setting);
  }
  // Changing the setting also leaves a settings effect for the application's host to pick up.
  ASSERT_TRUE(m.app.effects().settings);
  // Leaving the model view closes the help.
  m.app.dispatch(cmd::ModelHelp{2});
  // The card was closed by the cases above and had to be opened again first, or this check would
  // pass without the sheet doing anything.
  show_sheet(m.app);
  EXPECT_FALSE(help.open);
}

// The navigation guard the control reads before it sends a step is the one
// the application keeps: where it says no, the step leaves the camera where
// it was; where it says yes, the step moves it.
TEST(ModelCommands, TheNavigationGuardAnswersForTheSteps) {
  ModelApp m;
  // A step counts as taken only if the camera differs afterwards. A reset from the home camera
  // would therefore read as refused, which is why an orbit comes before it.
  auto takes = [&](view::ModelNavigation step) {
    const auto before = m.model().camera;
    m.app.dispatch(cmd::NavigateModel{1.5f, step});
    return m.model().camera != before;
  };
  // The second argument tells whether the step asked about is a reset; without a model both
  // answers are no.
  EXPECT_FALSE(application::model_navigable(m.state(), false));
  EXPECT_FALSE(application::model_navigable(m.state(), true));
  EXPECT_FALSE(takes(view::Orbit{0.3f, 0.1f}));
  // With this form of the book the scene lists a drawing choice, as the site test further down
  // shows, and the drawing request below uses index 0.
  show_model(m.app, opener(model_book(true)));
  EXPECT_TRUE(application::model_navigable(m.state(), false));
  EXPECT_TRUE(takes(view::Orbit{0.3f, 0.1f}));
  EXPECT_TRUE(application::model_navigable(m.state(), true));
  EXPECT_TRUE(takes(view::Reset{}));
  ASSERT_TRUE(takes(view::Orbit{0.3f, 0.1f}));
  // While a drawing is placed over the model, only a reset is taken (it
  // takes the drawing back off).
  m.app.dispatch(cmd::RequestDrawing{0, reader::kClearDrawing});
  // Checked before settling, because the guard's special answer holds only while the drawing is
  // still opening and the model stays in view.
  ASSERT_TRUE(m.state().reader.opening() && m.state().model_view);
  EXPECT_FALSE(application::model_navigable(m.state(), false));
  EXPECT_FALSE(takes(view::Orbit{0.3f, 0.1f}));
  EXPECT_TRUE(application::model_navigable(m.state(), true));
  // The drawing has to be finished before the next file is opened, so that the answers below
  // belong to the file and not to the drawing.
  ASSERT_TRUE(settle(m.app));
  // While another file opens, nothing is navigable.
  m.app.dispatch(cmd::BeginOpen{opener(model_book()), "house.bimx"});
  ASSERT_TRUE(m.state().reader.opening());
  EXPECT_FALSE(application::model_navigable(m.state(), false));
  EXPECT_FALSE(application::model_navigable(m.state(), true));
  EXPECT_FALSE(takes(view::Reset{}));
  EXPECT_TRUE(settle(m.app));
}

TEST(ModelCommands, ExploreGuide) {
  ModelApp m;
  show_model(m.app);
  EXPECT_FALSE(m.app.explore_hint());
  m.app.dispatch(cmd::Explore{4});
  // The three values are the hint's index, its position counted from one, and the number of hints:
  // index 0 is shown as 1 of 6.
  EXPECT_EQ(m.app.explore_hint(), (application::ExploreHint{0, 1, 6}));
  m.app.dispatch(cmd::Explore{1});  // not the current hint
  EXPECT_EQ(m.app.explore_hint(), (application::ExploreHint{0, 1, 6}));
  // Numbers below 4 finish the hint with that index, but only if it is the current one. Sending 0,
  // 1 and 2 in turn leads to hint 3, position 4.
  for (std::uint8_t hint = 0; hint < 3; ++hint) m.app.dispatch(cmd::Explore{hint});
  EXPECT_EQ(m.app.explore_hint(), (application::ExploreHint{3, 4, 6}));
  m.app.dispatch(cmd::Explore{7});
  // Action 7 collapses the guide, which hides the hint, and action 8 brings it back.
  EXPECT_FALSE(m.app.explore_hint());
  m.app.dispatch(cmd::Explore{8});
  EXPECT_TRUE(m.app.explore_hint());
  // Closing at hint 3 does not end the guide for good.
  m.app.dispatch(cmd::Explore{5});
  EXPECT_FALSE(m.app.explore_hint());
  // The coached setting is what would stop the guide from opening again, so it must stay false
  // when the guide is closed early.
  EXPECT_FALSE(m.state().settings.explore_coached);
  m.app.dispatch(cmd::Explore{7});  // a closed guide does not collapse
  EXPECT_FALSE(m.model().guide.collapsed);
  m.app.dispatch(cmd::Explore{4});
  // Opening again has resumed at hint 3. Had the guide started over at 0, this command would not
  // have named the current hint and would have been ignored.
  m.app.dispatch(cmd::Explore{3});
  EXPECT_EQ(m.app.explore_hint(), (application::ExploreHint{4, 5, 6}));
  // Hint 4 is finished by turning gravity on, not by a numbered command; the guide moves on to the
  // last hint by itself.
  m.app.dispatch(cmd::SetExploreGravity{true});
  EXPECT_TRUE(m.state().settings.explore_gravity);
  ASSERT_TRUE(m.app.effects().settings);
  EXPECT_TRUE(m.app.effects().settings->explore_gravity);
  EXPECT_EQ(m.app.explore_hint(), (application::ExploreHint{5, 6, 6}));
  EXPECT_EQ(m.app.explore_controls(), (application::ExploreControls{true, true, 1}));
  // Closing at the last hint does mark the guide as done, and the next attempt to open it shows
  // nothing.
  m.app.dispatch(cmd::Explore{5});
  EXPECT_TRUE(m.state().settings.explore_coached);
  m.app.dispatch(cmd::Explore{4});
  EXPECT_FALSE(m.app.explore_hint());
}

TEST(ModelCommands, WithoutWalkingTheGuideSkipsTheGravityHint) {
  ModelApp m;
  m.app.dispatch(cmd::Explore{4});
  // No model is shown, so walking is not on offer and the total is 5 instead of 6.
  EXPECT_EQ(m.app.explore_hint(), (application::ExploreHint{0, 1, 5}));
  // After hint 3 the guide goes straight to index 5. Index 4 is the gravity hint, so the index
  // jumps while the position moves from 4 to 5 without a gap.
  for (std::uint8_t hint = 0; hint < 4; ++hint) m.app.dispatch(cmd::Explore{hint});
  EXPECT_EQ(m.app.explore_hint(), (application::ExploreHint{5, 5, 5}));
}

TEST(ModelCommands, FlyingAndWalking) {
  ModelApp m;
  show_model(m.app);
  const view::FlightMotion forward{.forward = 1, .speed = 2, .elapsed = 0.1f};
  // Without gravity the camera flies.
  auto before = m.model().camera;
  m.app.dispatch(cmd::FlyModel{forward, 1.5f});
  EXPECT_NE(m.model().camera, before);
  // The collision index is not built for plain flying; monostate means that no job has been
  // started.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.model().walking.index));

  // From a standing eye in the room, gravity starts one collision job and flies meanwhile.
  auto camera = application::initial_camera();
  // The scene frame is centred on the room: its floor lies at -1.5.
  ASSERT_TRUE(camera.place_eye({0, 0, 0}, {0, 0}, m.state().reader.shown_model()->scale));
  m.app.dispatch(cmd::SetModelCamera{camera});
  m.app.dispatch(cmd::SetExploreGravity{true});
  m.app.dispatch(cmd::FlyModel{forward, 1.5f});
  ASSERT_TRUE(std::holds_alternative<application::walking::Building>(m.model().walking.index));
  // A second step while the index is being built must neither drop the job nor wait for it.
  m.app.dispatch(cmd::FlyModel{forward, 1.5f});
  ASSERT_TRUE(std::holds_alternative<application::walking::Building>(m.model().walking.index));
  // The result is taken over in prepare, so it has to be called repeatedly. The loop is bounded,
  // and if the job never finishes the assertion after it fails instead of the test hanging.
  for (int i = 0; i < 5000 && std::holds_alternative<application::walking::Building>(m.model().walking.index); ++i) {
    m.app.prepare();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(std::holds_alternative<application::walking::Ready>(m.model().walking.index));
  EXPECT_TRUE(m.app.gravity_available());

  // Walking keeps the eye at standing height above the floor for many steps.
  const auto scale = m.state().reader.shown_model()->scale;
  // Sixty steps of 0.1 add up to 6 of elapsed time, so a small drift in height at each step would
  // build up and show.
  for (int i = 0; i < 60; ++i) m.app.dispatch(cmd::FlyModel{forward, 1.5f});
  ASSERT_TRUE(m.model().walking.snapshot);
  // The walking state remembers the camera that its last step produced, and this must be the one
  // the view uses.
  EXPECT_EQ(m.model().walking.snapshot->camera, m.model().camera);
  const auto frame = m.model().camera.frame(scale, 1.5f);
  const float floor = view::ground_level(*m.state().reader.shown_model());
  // The scene is Y up, so component 1 is the height. The floor level is read from the scene rather
  // than assumed.
  EXPECT_NEAR(frame.eye[1] - floor, view::body::kStandingEye, 0.05f);
  // The room's wall stops the walker inside.
  EXPECT_LT(std::abs(frame.eye[0]), 5.0f);
  // Components 0 and 2 are the horizontal ones, and the room reaches 5 from its centre along both.
  EXPECT_LT(std::abs(frame.eye[2]), 5.0f);
}

TEST(ModelCommands, AWalkerWithNoRoomToStandTurnsGravityOff) {
  ModelApp m;
  m.extras->solid = true;  // the eye is inside a block: no room to stand anywhere near
  show_model(m.app);
  auto camera = application::initial_camera();
  ASSERT_TRUE(camera.place_eye({0, 0, 0}, {0, 0}, m.state().reader.shown_model()->scale));
  m.app.dispatch(cmd::SetModelCamera{camera});
  m.app.dispatch(cmd::SetExploreGravity{true});
  // A step without any movement is enough to start the collision job once gravity is on.
  m.app.dispatch(cmd::FlyModel{{.elapsed = 0.01f}, 1.5f});
  for (int i = 0; i < 5000 && std::holds_alternative<application::walking::Building>(m.model().walking.index); ++i) {
    m.app.prepare();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(std::holds_alternative<application::walking::Ready>(m.model().walking.index));
  // Turning gravity on has left a settings effect. Taking it first makes sure that the effect
  // found below comes from the step that turns gravity off.
  m.app.take_effects();
  // This is the first step with a finished index, and so the first that can find out there is no
  // room to stand.
  m.app.dispatch(cmd::FlyModel{{.elapsed = 0.01f}, 1.5f});
  EXPECT_FALSE(m.state().settings.explore_gravity);
  ASSERT_TRUE(m.app.effects().settings);
  EXPECT_FALSE(m.app.effects().settings->explore_gravity);
  // The notice starts at its full 3.0; the 0.01 of the step that raised it is not subtracted.
  EXPECT_FLOAT_EQ(m.model().walking.no_room, 3.0f);
  // Later steps count the notice down by their elapsed time: 3.0 - 1.0 = 2.0.
  m.app.dispatch(cmd::FlyModel{{.elapsed = 1.0f}, 1.5f});
  EXPECT_FLOAT_EQ(m.model().walking.no_room, 2.0f);
  // A motion that cannot be flown leaves the camera and says so.
  const auto camera_before = m.model().camera;
  m.app.dispatch(cmd::FlyModel{{.elapsed = -4.0f}, 1.5f});
  // Subtracting -4 would have raised the notice to 6, so a refused motion must not touch it.
  EXPECT_FLOAT_EQ(m.model().walking.no_room, 2.0f);
  EXPECT_EQ(m.model().camera, camera_before);
  EXPECT_EQ(m.state().reader.status().text(), "Flight reached the camera travel limit; use Fit or Reset");
  // 2.0 - 5.0 would be negative; the countdown stops at zero.
  m.app.dispatch(cmd::FlyModel{{.elapsed = 5.0f}, 1.5f});
  EXPECT_FLOAT_EQ(m.model().walking.no_room, 0.0f);
}

TEST(ModelLoading, TakesTheSiteAndTheDrawingChoicesFromTheContent) {
  ModelApp m;
  m.extras->sky = true;
  show_model(m.app, opener(model_book(true)));
  const auto& scene = *m.state().reader.shown_model();
  ASSERT_TRUE(scene.location.coordinates);
  EXPECT_DOUBLE_EQ(scene.location.coordinates->latitude, 47.5);
  EXPECT_EQ(scene.location.north, 12.5);
  EXPECT_EQ(scene.location.utc_offset, 60);
  ASSERT_EQ(scene.choices.size(), 1u);
  const auto& choice = scene.choices[0];
  EXPECT_EQ(choice.name, "Plan");
  EXPECT_EQ(choice.entry, row_of(m.app, reader::Row::Kind::Sheet));
  const auto* placed = std::get_if<view::WorldPlacement>(&choice.placement);
  // The placement holds either a position in the world or a text. GoogleTest evaluates the
  // streamed message only when the assertion fails, which is when the variant holds the text;
  // evaluated on success, std::get would throw.
  ASSERT_TRUE(placed) << std::get<std::string>(choice.placement);
  // A story plan lies flat.
  EXPECT_TRUE(choice.is_plan());
  // The scene carries how open to the sky each part of the model is; the
  // other tests' scenes leave it out.
  ASSERT_TRUE(scene.sky_visibility);
  EXPECT_FALSE(scene.sky_visibility->values.empty());

  // The sun study is built from that site.
  m.app.tick_sunlight({{2024, 6, 21}, 12, 0, 0}, false);
  // The study was brought up to date for noon on 21 June 2024, a date on which summer time applies
  // at this site.
  const auto& study = m.model().sunlight;
  ASSERT_TRUE(study.site);
  EXPECT_EQ(study.north, 12.5);
  EXPECT_EQ(study.site->place, "Budapest");
  EXPECT_TRUE(study.summer_time);
  EXPECT_TRUE(m.app.compass_bearing());
}

TEST(ModelCommands, HistoryKeepsTheModelCameraOfEachPlace) {
  ModelApp m;
  show_model(m.app);
  m.app.dispatch(cmd::SetModelCamera{moved_camera()});
  show_sheet(m.app);
  // The first sheet, the model, the sheet again.
  ASSERT_EQ(m.state().places.size(), 3u);
  EXPECT_TRUE(m.state().places[1].model);
  // The place holds the moved camera, not the one it was opened with, so the change made while the
  // model was shown has been stored with it.
  EXPECT_EQ(m.state().places[1].camera, moved_camera());
  m.app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(m.app));
  ASSERT_TRUE(m.state().model_view);
  // Going to the sheet resets the live camera, so this value can only come from the stored place.
  EXPECT_EQ(m.model().camera, moved_camera());
  EXPECT_EQ(m.state().place_index, 1u);
}

TEST(ModelLoading, WithoutASiteTheLocationIsEmpty) {
  ModelApp m;
  show_model(m.app);
  // A missing site, drawing list or sky data is not an error: the scene opens and simply leaves
  // those parts empty.
  EXPECT_FALSE(m.state().reader.shown_model()->location.coordinates);
  EXPECT_TRUE(m.state().reader.shown_model()->choices.empty());
  EXPECT_FALSE(m.state().reader.shown_model()->sky_visibility);
}

TEST(ModelLoading, ASourceChangedWhileTheSceneIsPreparedGivesNoScene) {
  auto extras = std::make_shared<ModelExtras>();
  // Shared between the reader wrapper and the opened source, so the wrapper can make the source
  // report a change at a chosen moment.
  auto faults = std::make_shared<Source::Faults>();
  auto inner = room_source(extras);
  Application app(application::State{reader::Reader(
      [inner, faults](content::ContentSession& s, std::uint64_t e, const std::atomic<bool>& c,
                      const reader::ModelProgress& p) {
        // The read must finish before the flag is set, so that the change falls between reading
        // the model and finishing its scene.
        auto resident = inner(s, e, c, p);
        faults->changed = true;  // the file changes once the model has been read
        return resident;
      })});
  app.dispatch(cmd::BeginOpen{opener(model_book(), faults), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto model = row_of(app, reader::Row::Kind::Model);
  ASSERT_TRUE(model);
  app.dispatch(cmd::SelectEntry{*model});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  // Nothing of the half-prepared model may be left: the view stays off the model, no scene is
  // shown, and the reason is kept as a failure with its own code.
  EXPECT_FALSE(app.state().model_view);
  EXPECT_FALSE(app.state().reader.shown_model());
  ASSERT_TRUE(app.state().reader.last_failure());
  EXPECT_EQ(app.state().reader.last_failure()->code(), "source.changed");
}

TEST(ModelCommands, OnlyWindowsAndDoorsAreOpeningsForWalking) {
  model::SourceElementKinds kinds;
  const model::ModelId door{{1}}, curtain{{2}}, wall{{3}}, room{{4}};
  // Each kind of glazing host appears once, and the room is listed apart from them, so the result
  // shows that glass alone does not make an element an opening.
  kinds.glazing_hosts = {{door, model::GlazingHost::WindowOrDoor},
                         {curtain, model::GlazingHost::CurtainWall},
                         {wall, model::GlazingHost::WallOrCeiling}};
  kinds.rooms = {room};
  EXPECT_EQ(application::walking::openings(kinds), (std::set<model::ModelId>{door}));
}

}  // namespace model_commands_test
