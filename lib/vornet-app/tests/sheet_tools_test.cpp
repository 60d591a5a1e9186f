// Sheet commands on a kit-built book: links, framing, zones, measuring and
// returning to the sheet, each with its state change or refusal text.
#include <gtest/gtest.h>

#include "kit/app/sheet_book.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace sheet_tools_test {

using namespace app_test;
using application::Application;
using application::State;
namespace ms = view::measure;

namespace {

// Starts each test with a fresh application that shows the ground sheet of the linked book. The
// three numbers are catalog rows, which commands take as their targets, and not the seeds the rows
// are looked up by.
struct SheetBook : ::testing::Test {
  Application app{State{bc7_reader(box_models())}};
  std::uint64_t ground = 0, detail = 0, model = 0;

  void SetUp() override {
    app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
    // The rows can be looked up only after the open has finished, because row_of reads the catalog
    // of the open project.
    ASSERT_TRUE(settle(app));
    ground = row_of(app, 1);
    detail = row_of(app, 2);
    model = row_of(app, 1000);
    ASSERT_EQ(app.state().reader.project()->displayed->index, ground);
  }
  // Gives an empty string when nothing was refused. The next command clears the refusal, so this
  // has to be read before another dispatch.
  std::string refusal() const {
    const auto& r = app.state().reader.last_refusal();
    return r ? r->text() : std::string();
  }
  // Describes a canvas that has laid out the sheet now shown. The content size comes from that
  // sheet, so the result has to be taken again after a change of sheet, and there must be a sheet
  // on display.
  view::sheet::ViewMetrics metrics() const {
    const auto size = app.state().reader.shown_sheet()->display_size(0);
    return {{static_cast<float>(size.width), static_cast<float>(size.height)}, {800, 600}, 1};
  }
};

TEST(SheetCommandsOnHome, RefuseOrDoNothing) {
  Application app{State{}};
  // An empty text means that the command is ignored without a word. Commands that a user would
  // expect to lead somewhere explain why they do not.
  std::vector<std::pair<application::Command, std::string>> cases;
  cases.emplace_back(cmd::FollowSheetLink{0, 0}, "No sheet with this link is displayed");
  cases.emplace_back(cmd::FollowSheetLinkTo{0, 0, 1}, "No sheet with this link is displayed");
  cases.emplace_back(cmd::FrameSheetRegion{0, {}}, "Cannot frame on Home: open the project first");
  cases.emplace_back(cmd::ShowLinkIn3d{0, 0, std::nullopt}, "Cannot show in 3D while other content is loading");
  cases.emplace_back(cmd::ShowElementIn3d{std::nullopt}, "No element information is open");
  cases.emplace_back(cmd::RankLinkModels{0, 0}, "");
  cases.emplace_back(cmd::ActivateLink{{0}}, "");
  cases.emplace_back(cmd::OpenZoneInfo{0}, "");
  cases.emplace_back(cmd::OpenElementInfo{{}}, "");
  cases.emplace_back(cmd::CloseElementInfo{}, "");
  cases.emplace_back(cmd::InspectModel{1.5f, 0.5f, 0.5f}, "");
  cases.emplace_back(cmd::ClearInspection{}, "");
  cases.emplace_back(cmd::ReturnToSheet{}, "");
  cases.emplace_back(cmd::Measure{ms::edit::Mode{false}}, "");
  for (auto& [command, text] : cases) {
    // Taken before the dispatch, which moves the command away; it names the failing case in the
    // output.
    const auto index = command.index();
    app.dispatch(std::move(command));
    const auto& r = app.state().reader.last_refusal();
    EXPECT_EQ(r ? r->text() : std::string(), text) << index;
    EXPECT_TRUE(app.state().home);
    EXPECT_FALSE(app.state().activated_links);
    EXPECT_FALSE(app.state().element_tools.info);
    EXPECT_FALSE(app.state().sheet_tools.ranking);
  }
  // Turning measuring on without a drawing is reported through the measuring message, not the
  // refusal, and the mode stays off.
  app.dispatch(cmd::Measure{ms::edit::Mode{true}});
  EXPECT_EQ(app.state().sheet_tools.measure_message, "Open a drawing to measure");
  EXPECT_FALSE(app.state().sheet_tools.measuring.active);
}

TEST_F(SheetBook, LinkRefusalsAndTheActivatedLink) {
  // Links 0 to 2 exist on the ground sheet, so 3 is the first index out of range. Link 0 leads to
  // a drawing on the detail sheet, link 1 to that whole sheet, which gives no single drawing to
  // look for in a model, and link 2 to a drawing that cannot be reached.
  std::vector<std::pair<application::Command, std::string>> cases;
  cases.emplace_back(cmd::FollowSheetLink{detail, 0}, "No sheet with this link is displayed");
  cases.emplace_back(cmd::FollowSheetLink{ground, 3}, "Sheet link 3 does not exist");
  cases.emplace_back(cmd::FollowSheetLinkTo{ground, 0, 7}, "Sheet link 0 does not lead to sheet 7");
  cases.emplace_back(cmd::RankLinkModels{ground, 3}, "Sheet link 3 does not exist");
  cases.emplace_back(cmd::RankLinkModels{ground, 1}, "The link does not lead to a single drawing to show in 3D");
  cases.emplace_back(cmd::ShowLinkIn3d{ground, 1, std::nullopt}, "The link does not lead to a single drawing to show in 3D");
  // The third value asks for a certain model. The ground row is a sheet, so it is refused although
  // the link itself is valid.
  cases.emplace_back(cmd::ShowLinkIn3d{ground, 0, ground}, "3D model " + std::to_string(ground) + " cannot be opened in this project");
  for (auto& [command, text] : cases) {
    const auto index = command.index();
    app.dispatch(std::move(command));
    EXPECT_EQ(refusal(), text) << index;
    // The status line has to repeat the refusal, as it is where the user sees it.
    EXPECT_EQ(app.state().reader.status().text(), text);
  }
  EXPECT_FALSE(app.state().sheet_tools.ranking);
  app.dispatch(cmd::FollowSheetLink{ground, 2});
  // Only the start is compared; the reason for the failed lookup follows it.
  EXPECT_TRUE(refusal().starts_with("Cannot follow sheet link: ")) << refusal();
  // Any next command empties the refusal slot.
  app.dispatch(cmd::ClearActivatedLink{});
  EXPECT_EQ(refusal(), "");

  EXPECT_TRUE(application::sheet_links_interactive(app));
  app.dispatch(cmd::OpenElementInfo{{application::ElementInfoRequest::Kind::Label, 0, 0}});
  // Index 9 does not exist, and one bad index is enough to reject the whole list, although 0 alone
  // is accepted below.
  app.dispatch(cmd::ActivateLink{{0, 9}});
  EXPECT_FALSE(application::activated_link(app));
  EXPECT_TRUE(application::element_info(app));  // an invalid activation changes nothing
  app.dispatch(cmd::ActivateLink{{0}});
  auto link = application::activated_link(app);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->sheet, ground);
  ASSERT_EQ(link->regions.size(), 1u);
  // A valid activation replaces the element information, so the two popups are not open together.
  EXPECT_FALSE(application::element_info(app));
  // Measuring mode closes the popup and keeps links from reacting.
  app.dispatch(cmd::Measure{ms::edit::Mode{true}});
  EXPECT_FALSE(application::activated_link(app));
  EXPECT_FALSE(application::sheet_links_interactive(app));
  app.dispatch(cmd::ActivateLink{{0}});
  EXPECT_FALSE(app.state().activated_links);
  // While another sheet is read, links are not followed.
  app.dispatch(cmd::FrameSheetRegion{detail, {}});
  // Sent without settling first, so that the detail sheet is still being read. The link is valid
  // and its sheet was on display, so the refusal can come only from the read in progress.
  app.dispatch(cmd::FollowSheetLink{ground, 0});
  EXPECT_EQ(refusal(), "Cannot follow sheet link while other content is loading");
}

// Following a link to a drawing takes two steps. The command opens the destination sheet and
// leaves a framing request in the state; the request is carried out when the canvas reports a
// layout of that sheet through ConstrainSheetView.
TEST_F(SheetBook, FollowingALinkFramesTheDestinationDrawing) {
  app.dispatch(cmd::FollowSheetLink{ground, 0});
  EXPECT_EQ(refusal(), "");
  ASSERT_TRUE(app.state().pending);
  ASSERT_TRUE(settle(app));
  ASSERT_EQ(app.state().reader.project()->displayed->index, detail);
  ASSERT_TRUE(app.state().sheet_tools.framing);
  // A canvas that has not laid the sheet out yet leaves the request waiting.
  auto m = metrics();
  // Three units too wide, so the reported content does not match the new sheet. Framing with such
  // a size would zoom to the wrong place, so the view has to stay fitted.
  auto early = m;
  early.content.x += 3;
  app.dispatch(cmd::ConstrainSheetView{early});
  EXPECT_TRUE(app.state().sheet_tools.framing);
  EXPECT_TRUE(app.state().sheet_view.fitted);
  // The matching size carries out the request and uses it up.
  app.dispatch(cmd::ConstrainSheetView{m});
  EXPECT_FALSE(app.state().sheet_tools.framing);
  EXPECT_FALSE(app.state().sheet_view.fitted);
  EXPECT_GT(app.state().sheet_view.zoom, 0.0f);
  // A link to a whole sheet opens it without framing.
  app.dispatch(cmd::NavigateHistory{1});
  // Back on the ground sheet, which must be on display before one of its links can be followed.
  ASSERT_TRUE(settle(app));
  app.dispatch(cmd::FollowSheetLink{ground, 1});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(app.state().reader.project()->displayed->index, detail);
  // Link 1 names no drawing, so there is no region and no request is left for the canvas.
  EXPECT_FALSE(app.state().sheet_tools.framing);
  // Back in history returns to the linking sheet.
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(app.state().reader.project()->displayed->index, ground);
}

TEST_F(SheetBook, FramingRegionsOnThisAndOtherSheets) {
  const auto m = metrics();
  application::Framing zone{0.1f, {application::SheetRegion::Kind::Zone, 0, {}}};
  // The sheet is already on display, so nothing is read, but the request still waits for the next
  // layout report.
  app.dispatch(cmd::FrameSheetRegion{ground, zone});
  ASSERT_TRUE(app.state().sheet_tools.framing);
  app.dispatch(cmd::ConstrainSheetView{m});
  EXPECT_FALSE(app.state().sheet_tools.framing);
  EXPECT_FALSE(app.state().sheet_view.fitted);
  // Kept for comparison with the view that the rectangle on the other sheet gives at the end.
  const auto framed = app.state().sheet_view;
  // A SheetView operation drops a request not yet carried out.
  app.dispatch(cmd::FrameSheetRegion{ground, zone});
  // Without this rule the waiting request would later override the view that the user has just
  // chosen.
  app.dispatch(cmd::SheetView{cmd::Fit{}});
  EXPECT_FALSE(app.state().sheet_tools.framing);
  // A missing label is refused once the sheet is laid out.
  app.dispatch(cmd::FrameSheetRegion{ground, {0, {application::SheetRegion::Kind::Label, 9, {}}}});
  // The label is looked up only now, not when the command was sent, so the refusal belongs to this
  // dispatch. The request is dropped as well, or it would fail again at the next layout.
  app.dispatch(cmd::ConstrainSheetView{m});
  EXPECT_EQ(refusal(), "Cannot frame: the sheet has no such zone or label");
  EXPECT_FALSE(app.state().sheet_tools.framing);
  // Another sheet is opened first, then framed.
  application::SheetRegion rect{application::SheetRegion::Kind::Rectangle, 0, {{10, 10}, {50, 40}}};
  app.dispatch(cmd::FrameSheetRegion{detail, {0, rect}});
  EXPECT_TRUE(app.state().pending);
  ASSERT_TRUE(settle(app));
  ASSERT_EQ(app.state().reader.project()->displayed->index, detail);
  // Measured anew: the metrics taken at the top belong to the ground sheet and need not match this
  // one.
  app.dispatch(cmd::ConstrainSheetView{metrics()});
  EXPECT_FALSE(app.state().sheet_tools.framing);
  EXPECT_NE(app.state().sheet_view, framed);
  EXPECT_FALSE(app.state().sheet_view.fitted);
}

TEST_F(SheetBook, ZoneCardRules) {
  // A link popup is opened first to show which zone commands close it: the ignored one must leave
  // it alone, the successful one must replace it.
  app.dispatch(cmd::ActivateLink{{0}});
  app.dispatch(cmd::OpenZoneInfo{1});  // no outline: nothing
  EXPECT_FALSE(application::zone_info(app));
  EXPECT_TRUE(app.state().activated_links);
  app.dispatch(cmd::OpenZoneInfo{0});
  auto card = application::zone_info(app);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->data->fields.name, "Lobby");
  EXPECT_EQ(card->data->fields.area, "40 m2");
  EXPECT_FALSE(app.state().activated_links);
  // Lists indices of zones that have an outline to draw, so zone 1 is missing.
  EXPECT_EQ(application::sheet_zones(app), (std::vector<std::size_t>{0}));
  app.dispatch(cmd::SetSheetZonesVisible{false});
  // Hiding zones empties the list to draw but not the answer to whether the sheet has zones at
  // all, so a switch to show them again can still be offered.
  EXPECT_TRUE(application::sheet_zones(app).empty());
  EXPECT_TRUE(application::sheet_has_zones(app));
  // The card is hidden and not closed: its state is kept, which is why it returns without a new
  // OpenZoneInfo.
  EXPECT_FALSE(application::zone_info(app));
  app.dispatch(cmd::SetSheetZonesVisible{true});
  EXPECT_TRUE(application::zone_info(app));  // the card reappears
  app.dispatch(cmd::CloseZoneInfo{});
  EXPECT_FALSE(application::zone_info(app));
}

TEST_F(SheetBook, MeasuringScalesAndEscape) {
  app.dispatch(cmd::Measure{ms::edit::Mode{true}});
  EXPECT_FALSE(app.state().sheet_tools.measure_message);
  EXPECT_TRUE(app.state().sheet_tools.measuring.active);
  // The kit sheet publishes 1:100.
  const auto scales = application::measurement_scales(app);
  // The published scale comes first, then paper size, then a third entry that starts with the
  // factor of the published scale.
  ASSERT_EQ(scales.size(), 3u);
  EXPECT_EQ(scales[0], (ms::Scale{ms::Scale::Drawing{100}}));
  EXPECT_EQ(scales[1], (ms::Scale{ms::Scale::Paper{}}));
  EXPECT_DOUBLE_EQ(scales[2].factor(), 100);
  EXPECT_EQ(application::measurement_scale(app), scales[0]);
  // Only offered scales can be chosen. 1:50 is not among them, so a message is set and the current
  // scale stays.
  app.dispatch(cmd::Measure{ms::edit::SetScale{ms::Scale{ms::Scale::Drawing{50}}}});
  EXPECT_EQ(app.state().sheet_tools.measure_message, "This scale is not available for the drawing");
  app.dispatch(cmd::Measure{ms::edit::SetScale{ms::Scale{ms::Scale::Paper{}}}});
  // A successful choice also clears the message left by the refused one.
  EXPECT_FALSE(app.state().sheet_tools.measure_message);
  EXPECT_EQ(application::measurement_scale(app), (ms::Scale{ms::Scale::Paper{}}));
  app.dispatch(cmd::Measure{ms::edit::AddPoint{{10, 10}}});
  app.dispatch(cmd::Measure{ms::edit::AddPoint{{110, 10}}});
  // This is only a query: it returns the edit that Escape would make now, and nothing changes
  // until that edit is dispatched. With two points placed, the edit finishes the path.
  auto escape = application::measurement_escape(app);
  ASSERT_TRUE(escape);
  EXPECT_TRUE(std::holds_alternative<ms::edit::Finish>(*escape));
  app.dispatch(cmd::Measure{*escape});
  const auto done = application::finished_measurements(app, ground);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->measurements.size(), 1u);
  // Measurements are kept per sheet, so the detail sheet has none.
  EXPECT_FALSE(application::finished_measurements(app, detail));
  // Nothing in progress or selected: Escape leaves measuring mode.
  while (auto next = application::measurement_escape(app)) {
    // Dispatched before the check, so that the edit which leaves the mode takes effect as well.
    // The number of steps before it is left open.
    app.dispatch(cmd::Measure{*next});
    if (std::holds_alternative<ms::edit::Mode>(*next)) break;
  }
  EXPECT_FALSE(app.state().sheet_tools.measuring.active);
  EXPECT_FALSE(application::measurement_escape(app));
  // Measurements stay with their sheet, and leave with their project.
  app.dispatch(cmd::ShowAdjacentSheet{0});
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(application::finished_measurements(app, ground));
  // The same book under the same name still counts as a new project, so the measurements are gone
  // even though the ground row is unchanged.
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(application::finished_measurements(app, ground));
}

TEST(SheetScales, AnApproximatePublishedScaleIsOfferedByItsBits) {
  book::Book b;
  book::Sheet sheet{.seed = 1};
  book::Drawing drawing;
  // The factor on the diagonal is one divided by 75.5, written as decimal text.
  drawing.transform = {"0.013245033112582781,0,0,0", "0,0.013245033112582781,0,0", "0,0,1,0"};  // 1:75.5
  sheet.drawings = {drawing};
  b.sheets.push_back(sheet);
  Application app{State{}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(b)), "odd.bimx"});
  ASSERT_TRUE(settle(app));
  app.dispatch(cmd::Measure{ms::edit::Mode{true}});
  const auto scales = application::measurement_scales(app);
  ASSERT_EQ(scales.size(), 3u);
  // 75.5 is not offered as a Drawing scale like the 1:100 above but as a Placed one, which holds a
  // fractional value.
  const auto* placed = std::get_if<ms::Scale::Placed>(&scales[0].kind);
  ASSERT_TRUE(placed);
  // A small tolerance is needed because the scale is the reciprocal of a decimal text and may
  // differ from 75.5 in its last bits. A chosen scale has to be the offered value itself, not one
  // rebuilt from its displayed text.
  EXPECT_NEAR(placed->scale.value(), 75.5, 1e-9);
  EXPECT_NEAR(scales[2].factor(), 75.5, 1e-9);
  app.dispatch(cmd::Measure{ms::edit::SetScale{ms::Scale{ms::Scale::Placed{*ms::FreeScale::make(75.6)}}}});
  EXPECT_EQ(app.state().sheet_tools.measure_message, "This scale is not available for the drawing");
  // Moves away from the published scale first, so that choosing it again is a real change.
  app.dispatch(cmd::Measure{ms::edit::SetScale{ms::Scale{ms::Scale::Paper{}}}});
  app.dispatch(cmd::Measure{ms::edit::SetScale{scales[0]}});
  EXPECT_FALSE(app.state().sheet_tools.measure_message);
  EXPECT_EQ(application::measurement_scale(app), scales[0]);
}

TEST_F(SheetBook, ReturnToSheetRereadsTheSheetOrGoesHome) {
  // Sent while the ground sheet is on display: it is read again instead of the command being
  // ignored, and the status text appears before the read is done.
  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_FALSE(app.state().home);
  EXPECT_EQ(app.state().reader.status().text(), "Opening previous sheet\u2026 Esc cancels");
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(app.state().reader.project()->displayed->index, ground);
  // From the model the sheet it was reached from comes back.
  app.dispatch(cmd::SelectEntry{model});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().model_view);
  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_FALSE(app.state().home);
  // The model view is left as soon as the command is sent, before the sheet has been read.
  EXPECT_FALSE(app.state().model_view);
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(app.state().reader.project()->displayed, (reader::EntrySelection{false, ground}));
  // A model opened into from Home has no sheet to go back to: Home.
  app.dispatch(cmd::BeginOpenEntry{opener(book::bxpk(book::linked_book())), "library.bimx", {true, model}});
  // Opening replaced the project, and the new one went straight to a model. The ground sheet shown
  // before belongs to the old project and must not be returned to.
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().model_view);
  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_TRUE(app.state().home);
  EXPECT_FALSE(app.state().model_view);
  // Going Home keeps the project open; only its content is no longer displayed.
  EXPECT_TRUE(app.state().reader.project());
}

// The ranking runs as a background job. The command starts it, and its state is then asked for per
// link, going from Running to either a Ranking or a failure.
TEST_F(SheetBook, RankingModelsForALinkedDrawing) {
  app.dispatch(cmd::RankLinkModels{ground, 0});
  EXPECT_EQ(refusal(), "");
  const auto* state = application::sheet_link_models(app, ground, 0);
  ASSERT_TRUE(state);
  EXPECT_TRUE(std::holds_alternative<application::RankingState::Running>(state->state));
  // Asking again while it runs starts nothing new.
  const auto* job = &*app.state().sheet_tools.ranking_job;
  app.dispatch(cmd::RankLinkModels{ground, 0});
  EXPECT_EQ(&*app.state().sheet_tools.ranking_job, job);
  // Jobs are collected when frames are prepared, so the test has to keep running frames and ask
  // again each time.
  ASSERT_TRUE(frames_until(app, [&] {
    const auto* s = application::sheet_link_models(app, ground, 0);
    return s && !std::holds_alternative<application::RankingState::Running>(s->state);
  }));
  // Asked for again, as the earlier pointer was taken while the job was still running.
  state = application::sheet_link_models(app, ground, 0);
  const auto* ranking = std::get_if<view::show::Ranking>(&state->state);
  // The message may read the Failed alternative because the wait above has ruled out Running.
  ASSERT_TRUE(ranking) << std::get<application::RankingState::Failed>(state->state).text;
  ASSERT_EQ(ranking->candidates.size(), 1u);
  EXPECT_EQ(ranking->candidates[0].model, model);
  // An index into the candidates, whereas the model in a candidate is a catalog row.
  EXPECT_EQ(ranking->chosen, 0u);
  // Results belong to one link, so link 1 has none.
  EXPECT_FALSE(application::sheet_link_models(app, ground, 1));
  // Showing the link in 3D without a choice opens the ranked model.
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, std::nullopt});
  // Set right after the dispatch: the finished ranking is reused, and there is no choosing step as
  // there is when the link has not been ranked.
  EXPECT_EQ(app.state().sheet_tools.show_drawing->model, model);
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(app.state().reader.selection(), model);
  EXPECT_EQ(app.state().reader.project()->displayed->index, model);
}

TEST(SheetRanking, AFailedRankingIsTriedAgain) {
  // Shared with the opened source, so the test can make reads fail and recover while the project
  // stays open.
  auto faults = std::make_shared<Source::Faults>();
  Application app{State{reader::Reader(box_models())}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book()), faults), "library.bimx"});
  ASSERT_TRUE(settle(app));
  const auto ground = row_of(app, 1);
  // Waits for the end of the ranking, whether good or bad, so the caller has to check which one it
  // was.
  auto settled = [&] {
    return frames_until(app, [&] {
      const auto* s = application::sheet_link_models(app, ground, 0);
      return s && !std::holds_alternative<application::RankingState::Running>(s->state);
    });
  };
  // Set only after the project has opened, so that the failure hits the ranking and not the
  // opening.
  faults->changed = true;
  app.dispatch(cmd::RankLinkModels{ground, 0});
  ASSERT_TRUE(settled());
  const auto* failed = std::get_if<application::RankingState::Failed>(&application::sheet_link_models(app, ground, 0)->state);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->text.find("file changed"), std::string::npos) << failed->text;
  faults->changed = false;
  app.dispatch(cmd::RankLinkModels{ground, 0});
  // A failure is not kept as the answer. Asking again starts a new job, while a ranking still
  // running is left as it is.
  EXPECT_TRUE(std::holds_alternative<application::RankingState::Running>(application::sheet_link_models(app, ground, 0)->state));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(std::holds_alternative<view::show::Ranking>(application::sheet_link_models(app, ground, 0)->state));
}

TEST_F(SheetBook, ShowLinkIn3dOpensAModel) {
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, std::nullopt});
  EXPECT_EQ(refusal(), "");
  // The model is ranked on the reader thread first, then opened.
  EXPECT_EQ(app.state().reader.status().text(), "Choosing a 3D model for the drawing... Esc cancels");
  // Row 0 is a placeholder until the ranking has chosen; below, the field holds the real model
  // row.
  EXPECT_EQ(app.state().sheet_tools.show_drawing->model, 0u);
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, std::nullopt});
  // The second request is refused and does not disturb the first, which goes on to open the model.
  EXPECT_EQ(refusal(), "Cannot show in 3D while other content is loading");
  const auto generation = app.state().reader.generation();
  // Uses prepare instead of settle, which would run past the moment between choosing and opening
  // that is checked next. The loop ends as soon as a model is chosen or the opening stops, and
  // after 20000 rounds at the latest, about 4 seconds of sleep.
  for (int i = 0; i < 20000 && !app.state().reader.chosen_for_3d() && app.state().reader.opening(); ++i) {
    app.prepare();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(app.state().reader.status().text(), "Opening 3D Model at the drawing... Esc cancels");
  EXPECT_EQ(app.state().reader.generation(), generation);  // one request, one generation
  EXPECT_EQ(app.state().sheet_tools.show_drawing->model, model);
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(app.state().model_view);
  EXPECT_EQ(app.state().reader.project()->displayed->index, model);
  ASSERT_TRUE(app.state().sheet_tools.show_drawing);
  // The sheet that carries the linked drawing, not the ground sheet where the link was followed.
  EXPECT_EQ(app.state().sheet_tools.show_drawing->sheet, detail);
  // Measuring cannot start on the model; turning it off there says nothing.
  app.dispatch(cmd::Measure{ms::edit::Mode{true}});
  EXPECT_EQ(app.state().sheet_tools.measure_message, "Open a drawing to measure");
  app.dispatch(cmd::Measure{ms::edit::Mode{false}});
  EXPECT_FALSE(app.state().sheet_tools.measure_message);
  EXPECT_FALSE(app.state().sheet_tools.measuring.active);
}

TEST_F(SheetBook, SheetDataOfOtherSheetsIsReadOnceAndKept) {
  // The displayed sheet needs no read: the answer is the very data that the reader already holds.
  auto displayed = application::sheet_data_of(app, ground);
  ASSERT_TRUE(std::holds_alternative<sheet_data::Shared>(displayed));
  EXPECT_EQ(std::get<sheet_data::Shared>(displayed), app.state().reader.shown_data());
  // Asking is what starts the read. The first answer is Pending, and the caller has to ask again
  // in later frames until it changes.
  auto first = application::sheet_data_of(app, detail);
  EXPECT_TRUE(std::holds_alternative<sheet_data::Pending>(first));
  sheet_data::Answer answer = sheet_data::Pending{};
  ASSERT_TRUE(frames_until(app, [&] {
    answer = application::sheet_data_of(app, detail);
    return !std::holds_alternative<sheet_data::Pending>(answer);
  }));
  ASSERT_TRUE(std::holds_alternative<sheet_data::Shared>(answer));
  const auto data = std::get<sheet_data::Shared>(answer);
  EXPECT_TRUE(data->links->regions.empty());
  // One entry, for the detail sheet; the displayed sheet is answered from the reader and takes no
  // place in the cache.
  EXPECT_EQ(app.state().sheet_tools.reads.cached(), 1u);
  // Kept: the next ask answers at once with the same data.
  auto again = application::sheet_data_of(app, detail);
  ASSERT_TRUE(std::holds_alternative<sheet_data::Shared>(again));
  // Compares the shared pointers, so a second read with equal content would fail here.
  EXPECT_EQ(std::get<sheet_data::Shared>(again), data);
  // A failed read is answered from its record without a new read.
  auto bad = application::sheet_data_of(app, 999);
  ASSERT_TRUE(frames_until(app, [&] {
    bad = application::sheet_data_of(app, 999);
    return !std::holds_alternative<sheet_data::Pending>(bad);
  }));
  ASSERT_TRUE(std::holds_alternative<Failure>(bad));
  EXPECT_FALSE(app.state().sheet_tools.reads.reading());
  // The failure is remembered, unlike that of a ranking. Otherwise a caller that asks in each
  // frame would start the same failing read over and over.
  EXPECT_TRUE(std::holds_alternative<Failure>(application::sheet_data_of(app, 999)));
  EXPECT_FALSE(app.state().sheet_tools.reads.reading());
}

TEST(SheetReads, ANewerSheetCancelsTheRunningReadAndFourAreKept) {
  book::Book b;
  // Sheet 1 is the one displayed, so sheets 2 to 6 give five rows to read, one more than the cache
  // holds.
  for (std::uint32_t seed = 1; seed <= 6; ++seed) b.sheets.push_back({.seed = seed, .number = "S-" + std::to_string(seed)});
  Application app{State{}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(b)), "six.bimx"});
  ASSERT_TRUE(settle(app));
  std::vector<std::uint64_t> rows;
  for (std::uint32_t seed = 2; seed <= 6; ++seed) rows.push_back(row_of(app, seed));
  auto& reads = app.state().sheet_tools.reads;
  EXPECT_TRUE(std::holds_alternative<sheet_data::Pending>(application::sheet_data_of(app, rows[0])));
  EXPECT_TRUE(std::holds_alternative<sheet_data::Pending>(application::sheet_data_of(app, rows[1])));
  // The first read was given up: asking again starts it anew.
  EXPECT_TRUE(std::holds_alternative<sheet_data::Pending>(application::sheet_data_of(app, rows[0])));
  // Asks for one sheet until it is answered, and tells whether data came back.
  auto read = [&](std::uint64_t row) {
    sheet_data::Answer a = sheet_data::Pending{};
    EXPECT_TRUE(frames_until(app, [&] {
      a = application::sheet_data_of(app, row);
      return !std::holds_alternative<sheet_data::Pending>(a);
    }));
    return std::holds_alternative<sheet_data::Shared>(a);
  };
  // Read in order, so the fifth sheet, rows[4], pushes out rows[0], the one used longest ago.
  for (const auto row : rows) EXPECT_TRUE(read(row));
  EXPECT_EQ(reads.cached(), 4u);
  // The least recently used of five is read again.
  EXPECT_TRUE(std::holds_alternative<sheet_data::Pending>(application::sheet_data_of(app, rows[0])));
  // Kept data is answered at once even though the question just before has started another read.
  EXPECT_TRUE(std::holds_alternative<sheet_data::Shared>(application::sheet_data_of(app, rows[4])));
  // Another project empties the cache.
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(b)), "again.bimx"});
  ASSERT_TRUE(settle(app));
  // The same row as before, but rows have a meaning only within their project, so the old data
  // must not be returned.
  EXPECT_TRUE(std::holds_alternative<sheet_data::Pending>(application::sheet_data_of(app, rows[4])));
  // The read just started does not count yet, because no frame has run to collect its result.
  EXPECT_EQ(reads.cached(), 0u);
}

}  // namespace

}  // namespace sheet_tools_test
