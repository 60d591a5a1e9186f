// Element information, schedule rows, showing an element in 3D, inspection
// and element queries, on the kit-built book and as pure functions.
#include <gtest/gtest.h>

#include "kit/app/sheet_book.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace element_tools_test {

using namespace app_test;
using application::Application;
using application::ElementInfoRequest;
using application::State;
namespace es = element_search;

namespace {

// Each string becomes one property, all named P, in a single block called Links, so links come
// back in the order of the strings and every one reports the same block. Only the element part of
// the information is filled; the record stays as constructed.
content::ElementInformation with_values(std::vector<std::string> values) {
  content::ElementInformation info;
  document::Block block{"Links", {}};
  for (auto& v : values) block.properties.push_back({"P", std::move(v), ""});
  info.element.blocks.push_back(block);
  return info;
}

TEST(ElementLinks, TargetsAreClassifiedAsWritten) {
  const std::string guid = book::guid(7);
  // Seven links are expected from seven strings, but not one each: the first string gives two and
  // the third gives none, since a label with an inner bracket, a blank target and an unclosed
  // target are all dropped. The counts are 2+1+0+1+1+1+1, so found[2] is the second string and
  // found[3] the fourth.
  const auto found = element_links::links(with_values({
      "[Maker](HTTPS://Example.com/A) and [Site]( http://x.org )",
      "[Sheet](bimxApplication://Show2DDocument?LAYOUTGUID=" + guid + "&hyperModel=My%20Model%zz)",
      "[bad[label](https://a) [blank](   ) [tail](no-close",
      "[x](bimxapplication://open3d?layoutGuid=" + guid + ")",
      "[y](bimxapplication://show2ddocument?other=1)",
      "[z](bimxapplication://show2ddocument?layoutguid=nope)",
      "[w](ftp://files)",
  }));
  // Fatal, because the checks below index up to found[6].
  ASSERT_EQ(found.size(), 7u);
  EXPECT_EQ(found[0].target, "HTTPS://Example.com/A");
  EXPECT_TRUE(std::holds_alternative<element_links::Web>(found[0].kind));
  EXPECT_EQ(found[1].label, "Site");
  // The spaces inside the parentheses are trimmed from the target, while the letter case of the
  // first target is kept as written.
  EXPECT_EQ(found[1].target, "http://x.org");
  // The scheme, action name and parameter name here are written in mixed case, so matching them
  // must ignore case.
  const auto* action = std::get_if<element_links::Action>(&found[2].kind);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->layout, id_of(7));
  // %20 is decoded to a space, but %zz is not a valid escape and stays in the text instead of
  // spoiling the whole link.
  EXPECT_EQ(action->hypermodel, "My Model%zz");
  EXPECT_EQ(found[3].label, "x");
  // This action carries a valid layout GUID and is still refused by its name. Unsupported targets
  // stay in the result as Invalid with a message to show, unlike the malformed brackets above,
  // which vanish.
  EXPECT_EQ(std::get<element_links::Invalid>(found[3].kind).message, "The BIMx action open3d is not supported");
  EXPECT_EQ(std::get<element_links::Invalid>(found[4].kind).message, "The action names no layout");
  EXPECT_EQ(std::get<element_links::Invalid>(found[5].kind).message, "The layout GUID is not valid");
  EXPECT_EQ(std::get<element_links::Invalid>(found[6].kind).message, "Not a web address or a BIMx action");
  EXPECT_EQ(found[6].block, "Links");

  std::string many;
  // Seventy links in one property value exceed the cap, so the result is cut to kMaxLinks rather
  // than refused.
  for (int i = 0; i < 70; ++i) many += "[a](https://b)";
  EXPECT_EQ(element_links::links(with_values({many})).size(), element_links::kMaxLinks);
}

TEST(ElementSearch, NumbersAndContains) {
  // Comma and point both work as the decimal separator. Exactly three digits after it could also
  // mean thousands, so 1,234 and 1.234 give no number while 1,23 gives 1.23. Digits are needed on
  // both sides of the separator; a leading plus, an exponent or a unit is refused, and outer
  // spaces are ignored.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1,234", std::nullopt}, {"1.234", std::nullopt}, {"1,23", 1.23}, {"-2", -2.0},   {"12.", std::nullopt},
      {".5", std::nullopt},    {"+2", std::nullopt},    {" 7 ", 7.0},   {"3.5", 3.5},    {"", std::nullopt},
      {"1e3", std::nullopt},   {"-", std::nullopt},     {"0,5", 0.5},   {"12 m", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(es::number(text), value) << text;
  EXPECT_TRUE(es::contains("Ground FLOOR Plan", "floor"));
  // Case is ignored beyond ASCII too: the accented capital must match its small letter.
  EXPECT_TRUE(es::contains("ÉTAGE", "étage"));
  // An empty search text matches everything, so an unset filter excludes nothing.
  EXPECT_TRUE(es::contains("x", ""));
  EXPECT_FALSE(es::contains("wall", "walls"));
}

// Gives each test its own application with the linked book already open. The box models passed to
// the reader supply the 3D scene that the inspection tests pick from.
struct ElementBook : ::testing::Test {
  Application app{State{reader::Reader(box_models())}};
  // Rows of two models, looked up after opening. Element 500 is in model but not in ground, which
  // makes ground the wrong choice in the refusal test.
  std::uint64_t ground = 0, model = 0;

  void SetUp() override {
    app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
    // Opening runs over several frames, so the rows can be looked up only once it has settled. A
    // fatal failure here also keeps the test body from running.
    ASSERT_TRUE(settle(app));
    ground = row_of(app, 1);
    model = row_of(app, 1000);
  }
  // An empty string means that there is no last refusal, so a test can compare with "" to check
  // that a command was accepted.
  std::string refusal() const {
    const auto& r = app.state().reader.last_refusal();
    return r ? r->text() : std::string();
  }
  // Runs frames until the open information is no longer loading. Null means that no information is
  // open or that it ended in something other than an element. The pointer is borrowed from the
  // application, so fetch it again after a command that opens or closes information.
  const content::ElementInformation* loaded_info() {
    const content::ElementInformation* out = nullptr;
    frames_until(app, [&] {
      const auto* info = application::element_info(app);
      if (!info) return true;
      if (const auto* e = std::get_if<inspection::Element>(&info->information)) out = e->get();
      return !std::holds_alternative<inspection::Loading>(info->information);
    });
    return out;
  }
};

TEST_F(ElementBook, SheetListsLabelsRowsAndEntries) {
  EXPECT_EQ(application::sheet_labels(app), (std::vector<std::size_t>{0}));  // 999 is not published
  EXPECT_EQ(application::sheet_rows(app), (std::vector<std::size_t>{0, 1}));
  const auto entries = application::sheet_row_entries(app, 0);
  ASSERT_EQ(entries.size(), 2u);  // 500 once, 501 unpublished
  EXPECT_EQ(entries[0], (schedule_rows::RowEntry{true, 1, id_of(500)}));
  EXPECT_EQ(entries[1], (schedule_rows::RowEntry{true, 2, id_of(503)}));
  EXPECT_EQ(application::sheet_row_entries(app, 1), (std::vector{schedule_rows::RowEntry{false, 0, id_of(502)}}));
  // A row index past the end gives an empty list, not an error.
  EXPECT_TRUE(application::sheet_row_entries(app, 5).empty());
  EXPECT_TRUE(application::sheet_rows_interactive(app));
  // Measuring takes over input on the sheet: the rows stop being interactive but are still listed,
  // as the size check shows.
  app.dispatch(cmd::Measure{view::measure::edit::Mode{true}});
  EXPECT_FALSE(application::sheet_rows_interactive(app));
  EXPECT_EQ(application::sheet_rows(app).size(), 2u);
}

TEST_F(ElementBook, ElementInformationFromLabelsAndRows) {
  // The activated link and the zone information are opened first only so that the checks below can
  // see the element information replace them.
  app.dispatch(cmd::ActivateLink{{0}});
  app.dispatch(cmd::OpenZoneInfo{0});
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::Label, 0, 1}});  // unpublished label
  EXPECT_FALSE(app.state().element_tools.info);
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::Label, 0, 0}});
  // A successful request closes both the zone information and the activated links.
  EXPECT_FALSE(application::zone_info(app));
  EXPECT_FALSE(app.state().activated_links);
  ASSERT_TRUE(application::element_info(app));
  // Lists the rows of the models that contain the element; ground is absent because element 500 is
  // not in it.
  EXPECT_EQ(application::element_info(app)->models, (std::vector<std::uint64_t>{model}));
  const auto* info = loaded_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->element.title, "Wall");
  EXPECT_EQ(element_links::links(*info).size(), 1u);

  // A row of several entries opens the list and loads nothing.
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::Row, 0, 0}});
  // The information opened from the label is closed as well, so the list does not appear beside an
  // unrelated element.
  EXPECT_FALSE(app.state().element_tools.info);
  const auto* row = application::schedule_row(app);
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->entries);
  EXPECT_EQ(row->entries->size(), 2u);
  // For a RowEntry the first number is the index in the open list. The list has two entries, so 5
  // is refused and 1 picks element 503.
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::RowEntry, 5, 0}});  // out of range
  EXPECT_FALSE(app.state().element_tools.info);
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::RowEntry, 1, 0}});
  ASSERT_TRUE(application::element_info(app));
  EXPECT_EQ(application::element_info(app)->element, id_of(503));
  // Choosing an entry keeps the list open, so another one can be picked from it.
  EXPECT_TRUE(application::schedule_row(app)->entries);
  // A row of one entry loads it and keeps no list.
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::Row, 0, 1}});
  EXPECT_EQ(application::element_info(app)->element, id_of(502));
  EXPECT_FALSE(application::schedule_row(app)->entries);
  // Fetched again because the earlier pointer belonged to the wall's information.
  info = loaded_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->record->type, "ROOM");
  // Sheet-scoped: it stops applying on another sheet and applies again on return.
  app.dispatch(cmd::ShowAdjacentSheet{0});
  ASSERT_TRUE(settle(app));
  // Both accessors return null while another sheet is shown, yet going back in the history brings
  // the same element back without a new request. Test through the accessors, since they apply the
  // sheet scope.
  EXPECT_FALSE(application::element_info(app));
  EXPECT_FALSE(application::schedule_row(app));
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(application::element_info(app));
  EXPECT_EQ(application::element_info(app)->element, id_of(502));
  // Closing drops the schedule row together with the information, not the information alone.
  app.dispatch(cmd::CloseElementInfo{});
  EXPECT_FALSE(application::element_info(app));
  EXPECT_FALSE(application::schedule_row(app));
}

TEST_F(ElementBook, ShowElementIn3dThenInspectAndClear) {
  // ShowElementIn3d names no element itself: it takes the one whose information is open, so this
  // must come first.
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::Label, 0, 0}});
  app.dispatch(cmd::ShowElementIn3d{ground});
  EXPECT_EQ(refusal(), "3D model " + std::to_string(ground) + " does not contain the element");
  // Without a model the application picks one that contains the element. That this works also
  // shows that the refusal above left the information open.
  app.dispatch(cmd::ShowElementIn3d{std::nullopt});
  EXPECT_EQ(refusal(), "");
  EXPECT_FALSE(app.state().element_tools.info);
  // The model is not shown yet, so the request waits in deferred while the information panel
  // closes at once.
  ASSERT_TRUE(app.state().element_tools.deferred);
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().model_view);
  // A reference into the live state, so the checks below see the effect of each later command.
  const auto& inspection = app.state().element_tools.inspection;
  EXPECT_EQ(inspection.highlight, id_of(500));
  ASSERT_TRUE(frames_until(app, [&] { return !std::holds_alternative<inspection::Loading>(inspection.information); }));
  ASSERT_TRUE(std::holds_alternative<inspection::Element>(inspection.information));
  EXPECT_EQ(std::get<inspection::Element>(inspection.information)->element.title, "Wall");

  // A point on the box in the middle of the view finds the same element.
  app.dispatch(cmd::ClearInspection{});
  // Clearing first proves that the element found next comes from the pick and is not left over
  // from showing it in 3D.
  EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));
  EXPECT_FALSE(inspection.highlight);
  app.dispatch(cmd::InspectModel{1.5f, 0.5f, 0.5f});
  EXPECT_TRUE(std::holds_alternative<inspection::Loading>(inspection.information));
  ASSERT_TRUE(frames_until(app, [&] { return !std::holds_alternative<inspection::Loading>(inspection.information); }));
  ASSERT_TRUE(std::holds_alternative<inspection::Element>(inspection.information));
  EXPECT_EQ(std::get<inspection::Element>(inspection.information)->element.id, id_of(500));
  // Leaving the model drops the inspection.
  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));
  EXPECT_FALSE(inspection.scope);
}

// The inspection as the 3D view sees it: the model's highlight in the
// presentation, the panel that shows it, the view's own camera for a point.
TEST_F(ElementBook, InspectionHighlightPanelAndCamera) {
  const auto& state = app.state();
  const auto& inspection = state.element_tools.inspection;
  // Returns true as soon as nothing is loading, also when the pick found nothing or failed, so
  // each use is followed by a check of the actual result.
  auto done = [&] { return frames_until(app, [&] { return !std::holds_alternative<inspection::Loading>(inspection.information); }); };
  EXPECT_FALSE(app.model_presentation().highlight);
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::Label, 0, 0}});
  app.dispatch(cmd::ShowElementIn3d{std::nullopt});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(done());
  EXPECT_EQ(state.view_panel, application::kInspectElementPanel);
  EXPECT_EQ(app.model_presentation().highlight, id_of(500));
  ASSERT_TRUE(inspection.scope);
  EXPECT_EQ(inspection.scope->model, model);

  // A point request is made with the view's camera: turned away from the box,
  // the middle of the view shows nothing although the scene's camera would.
  auto away = state.model.camera;
  away.target = {90, 90, 90};
  app.dispatch(cmd::SetModelCamera{away});
  app.dispatch(cmd::InspectModel{1.5f, 0.5f, 0.5f});
  ASSERT_TRUE(done());
  EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));
  EXPECT_FALSE(inspection.highlight);
  EXPECT_FALSE(app.model_presentation().highlight);
  EXPECT_EQ(state.view_panel, application::kInspectPanel);  // nothing found: the user's panel
  // Looking at the box again, the picked element becomes the highlight.
  app.dispatch(cmd::SetModelCamera{state.reader.shown_model()->camera});
  app.dispatch(cmd::InspectModel{1.5f, 0.5f, 0.5f});
  // The element panel opens with the request itself, before any result; it falls back to the other
  // panel only if nothing is found, as above.
  EXPECT_EQ(state.view_panel, application::kInspectElementPanel);
  ASSERT_TRUE(done());
  EXPECT_EQ(inspection.highlight, id_of(500));
  EXPECT_EQ(app.model_presentation().highlight, id_of(500));

  // Clearing with the panel open leaves an empty inspection of the shown model.
  app.dispatch(cmd::ClearInspection{});
  EXPECT_EQ(state.view_panel, application::kInspectPanel);
  ASSERT_TRUE(inspection.scope);
  EXPECT_EQ(inspection.scope->session, state.reader.project()->session->number);
  EXPECT_EQ(inspection.scope->model, model);
  EXPECT_EQ(inspection.scene, state.reader.shown_model());
  EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));
  EXPECT_FALSE(app.model_presentation().highlight);
  // A panel that does not show the inspection clears it, scope and all.
  app.dispatch(cmd::InspectModel{1.5f, 0.5f, 0.5f});
  // Sent while the pick is still running on purpose: leaving the panel must also drop the pending
  // request and its job, or a late result could fill an inspection nobody shows.
  app.dispatch(cmd::SetViewPanel{4});
  EXPECT_FALSE(inspection.scope);
  EXPECT_FALSE(inspection.pending);
  EXPECT_FALSE(state.element_tools.inspection_job);
  EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));
  // Leaving the model closes the inspection panel.
  app.dispatch(cmd::SetViewPanel{0});
  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_EQ(state.view_panel, 255);
  EXPECT_FALSE(inspection.scope);
}

TEST_F(ElementBook, ElementQueriesAreAnsweredFromTheirSlot) {
  es::ElementQuery walls;
  walls.kind = "wall";
  walls.model = model;
  const es::ElementRequest search = es::request::Search{walls};
  // The first call starts the work and returns pending. Callers poll by repeating an equal request
  // each frame until another answer comes.
  auto first = application::element_request(app, search);
  EXPECT_TRUE(std::holds_alternative<application::ElementPending>(first));
  const auto* job = &*app.state().element_tools.query->job;
  application::ElementAnswer answer = application::ElementPending{};
  ASSERT_TRUE(frames_until(app, [&] {
    answer = application::element_request(app, search);
    return !std::holds_alternative<application::ElementPending>(answer);
  }));
  // Points into answer, so use it, and what is reached through it, before answer is assigned again
  // below.
  const auto* outcome = std::get_if<std::shared_ptr<const es::Outcome>>(&answer);
  ASSERT_TRUE(outcome) << std::get<Failure>(answer).text();
  const auto& found = std::get<es::Search>(**outcome);
  ASSERT_EQ(found.matches.size(), 2u);
  EXPECT_EQ(found.matches[0].story, "First Floor");
  EXPECT_TRUE(found.counters.complete);
  // Counts the elements examined, not the matches: three are read and two are walls.
  EXPECT_EQ(found.counters.read, 3u);
  EXPECT_EQ(found.counters.unreadable, 0u);
  (void)job;
  // The same request is answered from the slot.
  auto again = application::element_request(app, search);
  // Compares shared pointers, so it holds only if the very same outcome object is returned, not an
  // equal one computed again.
  EXPECT_EQ(std::get<std::shared_ptr<const es::Outcome>>(again), *outcome);
  // Another floor is another request.
  walls.floor = 2;
  // One changed field is enough to miss the slot. This request is still pending when the summary
  // is asked for, and the summary must get its answer regardless.
  EXPECT_TRUE(std::holds_alternative<application::ElementPending>(application::element_request(app, es::request::Search{walls})));

  es::ElementQuery all;
  all.model = model;
  const es::ElementRequest summary = es::request::Summary{all, {es::Grouping::Kind::Type, ""}, "Width"};
  ASSERT_TRUE(frames_until(app, [&] {
    answer = application::element_request(app, summary);
    return !std::holds_alternative<application::ElementPending>(answer);
  }));
  const auto& groups = std::get<es::Summary>(**std::get_if<std::shared_ptr<const es::Outcome>>(&answer)).groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].key, "WALL");
  EXPECT_EQ(groups[0].count, 2u);
  // Sums are kept per unit. Of the two walls one has a Width of 0.9 m and the other has none, so
  // the total is 0.9 and without_property is 1.
  EXPECT_DOUBLE_EQ(groups[0].sums.at("m").total, 0.9);
  EXPECT_EQ(groups[0].without_property, 1u);
  // WALL with two elements comes before ROOM, which alphabetical order would reverse.
  EXPECT_EQ(groups[1].key, "ROOM");

  es::ElementQuery storey;
  // All set fields must hold together, and the storey and property names match regardless of case.
  // Of the two walls only the one with the width remains.
  storey.storey = "first floor";
  storey.model = model;
  storey.property = "width";
  storey.value = "0.9";
  ASSERT_TRUE(frames_until(app, [&] {
    answer = application::element_request(app, es::request::Search{storey});
    return !std::holds_alternative<application::ElementPending>(answer);
  }));
  const auto& one = std::get<es::Search>(**std::get_if<std::shared_ptr<const es::Outcome>>(&answer));
  ASSERT_EQ(one.matches.size(), 1u);
  EXPECT_EQ(one.matches[0].property->group, "General");
  // The lambda captures storey by reference and so asks for the changed query. A storey without
  // matches is a finished search with an empty list, not a failure.
  storey.storey = "Roof";
  ASSERT_TRUE(frames_until(app, [&] {
    answer = application::element_request(app, es::request::Search{storey});
    return !std::holds_alternative<application::ElementPending>(answer);
  }));
  EXPECT_TRUE(std::get<es::Search>(**std::get_if<std::shared_ptr<const es::Outcome>>(&answer)).matches.empty());
}

// Element answers of one request, waiting as the control execution would.
std::shared_ptr<const es::Outcome> answered(Application& app, const es::ElementRequest& request) {
  application::ElementAnswer answer = application::ElementPending{};
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. Callers must therefore check the result for null.
  EXPECT_TRUE(frames_until(app, [&] {
    answer = application::element_request(app, request);
    return !std::holds_alternative<application::ElementPending>(answer);
  }));
  if (const auto* failure = std::get_if<Failure>(&answer)) ADD_FAILURE() << failure->text();
  const auto* shared = std::get_if<std::shared_ptr<const es::Outcome>>(&answer);
  // Returns a shared copy, so the outcome outlives the local answer and any later request.
  return shared ? *shared : nullptr;
}

TEST_F(ElementBook, InformationOfAnUnpublishedElementIsUnavailable) {
  const auto outcome = answered(app, es::request::Information{model, id_of(999)});
  ASSERT_TRUE(outcome);
  const auto& info = std::get<inspection::Information>(*outcome);
  // An unpublished element is a completed answer that holds Unavailable with a text to show; it is
  // not a Failure, which answered() would have reported.
  ASSERT_TRUE(std::holds_alternative<inspection::Unavailable>(info));
  EXPECT_FALSE(std::get<inspection::Unavailable>(info).text.empty());
  const auto wall = answered(app, es::request::Information{model, id_of(500)});
  ASSERT_TRUE(wall);
  EXPECT_EQ(std::get<inspection::Element>(std::get<inspection::Information>(*wall))->element.title, "Wall");
}

TEST(ElementInformation, AChangedFileEndsTheLoadWithItsFailure) {
  auto faults = std::make_shared<Source::Faults>();
  Application app{State{reader::Reader(box_models())}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book()), faults), "library.bimx"});
  ASSERT_TRUE(settle(app));
  // The opener shares this object, so the switch affects a book that is already open. It is set
  // after settling to let the opening read an unchanged file.
  faults->changed = true;
  app.dispatch(cmd::OpenElementInfo{{ElementInfoRequest::Kind::Label, 0, 0}});
  ASSERT_TRUE(frames_until(app, [&] {
    return !std::holds_alternative<inspection::Loading>(application::element_info(app)->information);
  }));
  const auto* failure = std::get_if<Failure>(&application::element_info(app)->information);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "source.changed");
  es::ElementQuery all;
  all.model = row_of(app, 1000);
  // Polled by hand because answered() would record the expected Failure as a test failure.
  application::ElementAnswer answer = application::ElementPending{};
  ASSERT_TRUE(frames_until(app, [&] {
    answer = application::element_request(app, es::request::Search{all});
    return !std::holds_alternative<application::ElementPending>(answer);
  }));
  ASSERT_TRUE(std::holds_alternative<Failure>(answer));
  EXPECT_EQ(std::get<Failure>(answer).code(), "source.changed");
}

TEST(ElementSummary, OnlyTheFirstThousandGroupsAreReturned) {
  book::Book b;
  b.sheets.push_back({.seed = 1});
  book::Model m;
  m.xml = book::ModelXml{};
  // The bound is inclusive, giving 1,002 elements. The last one reuses the name E0 under its own
  // GUID, which leaves 1,001 distinct names, E0 to E1000, one more than is returned.
  for (std::uint32_t i = 0; i <= 1'001; ++i) {
    book::Element e;
    e.id = book::guid(5'000 + i);
    e.name = "E" + std::to_string(i == 1'001 ? 0 : i);  // E0 twice: it sorts first
    m.elements.push_back(std::move(e));
  }
  b.models.push_back(std::move(m));
  // No box models are needed, since the summary is answered without showing a model.
  Application app{State{}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(b)), "many.bimx"});
  ASSERT_TRUE(settle(app));
  es::ElementQuery all;
  all.model = row_of(app, 1000);
  const auto outcome = answered(app, es::request::Summary{all, {es::Grouping::Kind::Name, ""}, std::nullopt});
  ASSERT_TRUE(outcome);
  const auto& summary = std::get<es::Summary>(*outcome);
  EXPECT_EQ(summary.distinct, 1'001u);
  ASSERT_EQ(summary.groups.size(), es::kReturnedGroups);
  EXPECT_EQ(summary.groups[0].key, "E0");
  EXPECT_EQ(summary.groups[0].count, 2u);
  EXPECT_EQ(summary.not_returned, 1u);
  // The 1,000 returned groups are E0 to E999, and E1000 is the one left out. Plain text ordering
  // would end at E998 instead, because E999 sorts after all the others there.
  EXPECT_EQ(summary.groups.back().key, "E999");
  EXPECT_EQ(summary.counters.read, 1'002u);
}

}  // namespace

}  // namespace element_tools_test
