/*
 * Checks the exact wording and the dotted reason codes produced for refusals, activities and
 * failures. A Refusal or Failure travels inside an activity, the activity inside a Status, and the
 * Status yields both a display text and an optional reason code. Two further tests cover the rule
 * by which one Progress counts as an advance over another, and the Slot that holds a failure from
 * the time it is kept until it is taken. Strings are compared in full, so a change of wording in
 * the library needs the same change here.
 */
#include <gtest/gtest.h>

#include "vornet-app/status.hpp"

namespace status_test {

using namespace vornet::app;
using namespace vornet::app::status;
using Code = Refusal::Code;

// Codes are coarser than texts: busy(1) and busy(2) both give busy.loading, and both directions of
// history_none give history.none. Numeric arguments end up in the sentence, so sheet_missing(3,
// 12) names link 3 and then sheet 12, and a skip count of 0 is still printed.
TEST(StatusTexts, EveryRefusalHasItsCodeAndText) {
  const struct {
    Refusal refusal;
    const char* code;
    const char* text;
  } cases[] = {
      {Refusal::busy(1), "busy.loading", "Cannot follow sheet link while other content is loading"},
      {Refusal::busy(2), "busy.loading", "Cannot show in 3D while other content is loading"},
      {Refusal::of(Code::FrameHome), "frame.home", "Cannot frame on Home: open the project first"},
      {Refusal::of(Code::FrameRegionMissing), "frame.region_missing", "Cannot frame: the sheet has no such zone or label"},
      {Refusal::of(Code::LinkNotDisplayed), "link.not_displayed", "No sheet with this link is displayed"},
      {Refusal::of(Code::LinkUnknown, 7), "link.unknown", "Sheet link 7 does not exist"},
      {Refusal::sheet_missing(3, 12), "link.sheet_missing", "Sheet link 3 does not lead to sheet 12"},
      {Refusal::of(Code::LinkNoDrawing), "link.no_drawing", "The link does not lead to a single drawing to show in 3D"},
      {Refusal::unresolved("no target"), "link.unresolved", "Cannot follow sheet link: no target"},
      {Refusal::of(Code::ElementInfoClosed), "element_info.closed", "No element information is open"},
      {Refusal::of(Code::ModelLacksElement, 2), "model.lacks_element", "3D model 2 does not contain the element"},
      {Refusal::of(Code::ModelUnavailable, 4), "model.unavailable", "3D model 4 cannot be opened in this project"},
      {Refusal::of(Code::HistoryPlaceUnavailable, 9), "history.place_unavailable",
       "Content 9 is unavailable in this project"},
      {Refusal::history_none(true, 3), "history.none",
       "No earlier place in history can be opened / 3 unavailable entries skipped"},
      {Refusal::history_none(false, 0), "history.none",
       "No later place in history can be opened / 0 unavailable entries skipped"},
      {Refusal::none_readable(false), "sheet.none_readable", "No next readable sheet / unavailable entries skipped"},
      {Refusal::entry_unavailable(true, std::nullopt), "entry.unavailable",
       "3D content unavailable: unsupported publishing profile"},
      {Refusal::entry_unavailable(false, Failure(FailureCode::ContentDamaged).with_cause("bad")), "entry.unavailable",
       "Published content unavailable: content.damaged: bad"},
      {Refusal::of(Code::EnvironmentInvalid), "environment.invalid",
       "Invalid environment controls; previous settings retained"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusal.code_text(), c.code);
    EXPECT_EQ(c.refusal.text(), c.text);
    // Wrapping the refusal in an activity must not lose its code: reason() has to return the same
    // code as code_text() above.
    const auto shown = Status::of(activity::Refused{c.refusal});
    EXPECT_EQ(shown.reason(), std::optional<std::string_view>(c.code));
  }
}

// The text depends on the payload as well as on the activity type. Failed, for example, adds the
// note about the retained view when its flag is true and shows the bare failure code when it is
// false.
TEST(StatusTexts, ActivitiesOpeningsAndSkips) {
  const struct {
    Activity activity;
    const char* text;
  } cases[] = {
      {activity::Idle{}, ""},
      {activity::NothingOpen{}, "Open a local BIMx project to begin"},
      {activity::Home{}, "Home / no retained sheet"},
      {activity::ProjectOpen{}, "Project open / choose content from the sidebar"},
      {activity::SheetShown{4200, 2970}, "Plan / 4200 x 2970 source px / progressive detail"},
      {activity::ModelShown{true, false, std::nullopt}, "3D / fitted camera: published Home unavailable; viewer FOV/lighting"},
      {activity::ModelShown{false, true, std::nullopt}, "3D / published Home perspective; published framing; viewer lighting"},
      {activity::Cancelled{1}, "Canceled / choose content from the sidebar"},
      {activity::Failed{Failure(FailureCode::Cancelled), false}, "cancelled"},
      {activity::Failed{Failure(FailureCode::SourceChanged), true}, "source.changed / previous view retained"},
      {activity::TravelLimit{true}, "Walking reached the camera travel limit; use Fit or Reset"},
      {activity::Opening{opening::Source{"a.bimx", EntryChoice::Sheet, 3}}, "Opening a.bimx / sheet occurrence 3... Esc cancels"},
      {activity::Opening{opening::ProjectContent{}}, "Project open / opening content\u2026"},
      {activity::Opening{opening::Row{"A-1 / Plan", true}}, "Opening 3D A-1 / Plan... Esc cancels"},
      {activity::Opening{opening::Adjacent{true}}, "Opening previous readable sheet... Esc cancels"},
      {activity::Opening{opening::PreviousSheet{}}, "Opening previous sheet\u2026 Esc cancels"},
      {activity::Opening{opening::DrawingChange{std::nullopt, std::string("Section")}},
       "Preparing clear drawing/cut / displaying Section / Esc cancels"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.activity), c.text);

  auto status = Status::of(activity::Home{});
  status.skip_kind = 0;
  status.skipped = 2;
  EXPECT_EQ(status.text(), "Skipped 2 unavailable entries / Home / no retained sheet");
  // The count is still 2 here, yet the prefix disappears, so skip_kind decides whether skipped is
  // shown at all.
  status.skip_kind = 2;
  EXPECT_EQ(status.text(), "Home / no retained sheet");
  EXPECT_FALSE(status.reason());
  // Home carries no reason but is not idle either; a default-constructed Status is.
  EXPECT_FALSE(status.is_idle());
  EXPECT_TRUE(Status{}.is_idle());
  EXPECT_EQ(Status::of(activity::Failed{Failure(FailureCode::LimitResource), false}).reason(),
            std::optional<std::string_view>("limit.resource"));
}

TEST(StatusTexts, ProgressOnlyMovesForward) {
  const auto half = Progress::counted(6, 1, 2);
  // The arguments are kind, done and total, so 1 of 2 gives 0.5, which a float holds exactly and
  // EXPECT_EQ can compare.
  EXPECT_EQ(half.fraction(), 0.5F);
  EXPECT_EQ(Progress::counted(0, 5, 0).kind, 0u);
  // A done count above its total is cut back to the total: 9 of 3 is stored as 3.
  EXPECT_EQ(Progress::counted(0, 9, 3).done, 3u);
  EXPECT_TRUE(half.advances_over(Progress{}));
  EXPECT_FALSE(Progress::counted(6, 0, 2).advances_over(half));
  EXPECT_TRUE(Progress::counted(6, 2, 2).advances_over(half));
  // Kind is weighed before the fraction: a complete 9 of 9 in kind 1 does not advance over 0 of 1
  // in kind 2.
  EXPECT_FALSE(Progress::counted(1, 9, 9).advances_over(Progress::counted(2, 0, 1)));
}

TEST(FailureSlot, KeepsTheFirstFailureAndFallsBackToNotSaved) {
  Slot slot;
  // keep() also returns the failure as text, its code followed by the cause.
  EXPECT_EQ(slot.keep(Failure(FailureCode::LimitResource).with_cause("budget")), "limit.resource: budget");
  slot.keep(Failure(FailureCode::Cancelled));
  // The second keep() did not replace the first failure, and the fallback text is not used while a
  // failure is held.
  EXPECT_EQ(slot.take("writer failed").kind(), FailureCode::LimitResource);
  // The previous take() emptied the slot, so this one builds an ExportNotSaved failure with the
  // given text as its cause.
  const auto fallback = slot.take("Export canceled");
  EXPECT_EQ(fallback.kind(), FailureCode::ExportNotSaved);
  EXPECT_EQ(fallback.cause(), "Export canceled");
}

}  // namespace status_test
