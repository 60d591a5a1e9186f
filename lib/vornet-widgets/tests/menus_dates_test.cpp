// Choice, segmented tabs, split button, disclosure, date input and calendar.
#include "fixture.hpp"

#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/date_input.hpp>
#include <vornet-widgets/split_button.hpp>
#include <vornet-widgets/tabs.hpp>

#include <gtest/gtest.h>

using namespace vornet::ui;
using namespace vornet::ui::form_controls;

namespace {

// Exercises the controls that open, switch or pick: choice boxes, tabs, split buttons, disclosures
// and the date field with its calendar. Each test finds a control by its accessibility label or by
// the first node of a role, sends input, lets the rig draw and looks the node up again, since
// nodes belong to the output of one frame. Results that last for a single frame are read after one
// step, because a full run may draw further frames and overwrite them. Values the lambdas capture
// act as the application's state between frames.
const gui::AccessNode* first_role(const gui::Harness& h, gui::Role role) {
  for (const auto& n : h.output().access.nodes)
    if (n.info.role == role) return &n;
  return nullptr;
}

}  // namespace

TEST(Choice, ClosedTextPicksAndEdit) {
  enum class Theme { Light, Dark, System };
  Theme theme = Theme::Dark;
  std::optional<Theme> shown;
  // Switches what the next frame builds, so the same box, under the same id, can be seen with
  // normal options, with a blank closed text and with nothing to choose.
  int variant = 0;
  kit::Rig rig([&](gui::Ui& ui) {
    auto c = choice::Choice<Theme>(id_of(msg::Plain{"ui-theme"}), 200)
                 .options({{Theme::Light, "Light"}, {Theme::Dark, "Dark"}, {Theme::System, "System"}});
    if (variant == 1) {
      std::move(c).text("").edit(ui, theme);
      return;
    }
    if (variant == 2) {
      choice::Choice<Theme>(id_of(msg::Plain{"ui-theme"}), 200).separator().edit(ui, theme);
      return;
    }
    Theme before = theme;
    std::move(c).edit(ui, theme);
    if (theme != before) shown = theme;
  });
  const gui::AccessNode* box = first_role(rig.h, gui::Role::ComboBox);
  // Stops the test here when the box is missing, because the pointer is read straight afterwards.
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->info.value, "Dark");
  EXPECT_GE(box->bounds.height(), 32);
  EXPECT_GE(box->bounds.width(), 200);
  rig.h.click_at(box->bounds.center());
  rig.run();
  ASSERT_NE(rig.h.node("Dark"), nullptr);
  EXPECT_EQ(rig.h.get("Dark").info.selected, true);
  EXPECT_EQ(rig.h.get("Light").info.selected, false);
  rig.h.click("System");
  rig.run();
  EXPECT_EQ(theme, Theme::System);
  EXPECT_EQ(rig.h.node("Light"), nullptr);  // closed after the pick
  EXPECT_EQ(first_role(rig.h, gui::Role::ComboBox)->info.value, "System");
  variant = 1;  // an empty closed-box text blanks the box
  rig.run();
  EXPECT_EQ(first_role(rig.h, gui::Role::ComboBox)->info.value, "");
  variant = 2;  // only separators: "Unavailable", nothing to pick
  rig.run();
  EXPECT_EQ(first_role(rig.h, gui::Role::ComboBox)->info.value, "Unavailable");
}

TEST(Choice, EqualValuesBothHighlightedUpperLabelShown) {
  int value = 1;
  std::optional<int> picked;
  kit::Rig rig([&](gui::Ui& ui) {
    // Unlike edit, show hands back the pick and leaves the value alone, so the lambda stores it.
    // The result is empty on frames without a pick.
    picked = choice::Choice<int>(gui::Id::from("dup"), 120).options({{1, "One"}, {1, "Uno"}, {2, "Two"}}).show(ui, value);
    if (picked) value = *picked;
  });
  EXPECT_EQ(first_role(rig.h, gui::Role::ComboBox)->info.value, "One");
  rig.h.click_at(first_role(rig.h, gui::Role::ComboBox)->bounds.center());
  rig.run();
  EXPECT_EQ(rig.h.get("One").info.selected, true);
  EXPECT_EQ(rig.h.get("Uno").info.selected, true);
  rig.h.click("Uno");
  // One step is used because picked is assigned on each frame, and the frame after the pick would
  // reset it to empty.
  rig.h.step();
  EXPECT_EQ(picked, 1);  // a pick of the current value is still reported
}

TEST(Choice, LongListScrollsInsideThePopup) {
  int value = 0;
  kit::Rig rig([&](gui::Ui& ui) {
    std::vector<std::pair<int, std::string>> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({i, "Option " + std::to_string(i)});
    choice::Choice<int>(gui::Id::from("long"), 160).options(rows).edit(ui, value);
  });
  rig.h.click_at(first_role(rig.h, gui::Role::ComboBox)->bounds.center());
  rig.run();
  float top = rig.h.get("Option 0").bounds.min.y;
  // Rows scrolled out of sight still have nodes with full bounds, which is what lets the total
  // height of all 40 be measured here.
  float bottom = rig.h.get("Option 39").bounds.max.y;
  EXPECT_GT(bottom - top, 400);
  // Rows beyond 400 points are clipped out of view; the wheel brings them in.
  rig.h.move_to(rig.h.get("Option 3").bounds.center());
  rig.h.wheel({0, -200});
  rig.run();
  EXPECT_LT(rig.h.get("Option 3").bounds.min.y, top + 3 * 40);
}

// A narrow column (the measuring panel's) with long labels: the closed box
// stays inside the column and its text is cut, while the popup is wide
// enough for every row's whole label.
TEST(Choice, NarrowColumnCutsTheBoxNotThePopup) {
  int value = 4;
  // The values are deliberately not the row positions: the third row carries 4. The last click of
  // the test therefore tells a row's value from its index.
  const std::vector<std::pair<int, std::string>> rows{
      {0, "Auto (cm, m)"}, {3, "Metres (m)"}, {4, "Feet and inches (ft-in)"}, {5, "Jalkaa ja tuumaa, desimaalit (ft-in)"}};
  kit::Rig rig([&](gui::Ui& ui) {
    // The child is placed at the cursor and is 120 points wide, so the box meets a real column
    // edge inside the much wider panel.
    ui.child_at(gui::Rect::from_min_size(ui.cursor(), {120, 40}), gui::Layout::top_down(), [&](gui::Ui& column) {
      choice::Choice<int>(gui::Id::from("measure-units"), 120).options(rows).edit(column, value);
    });
  });
  const gui::AccessNode* box = first_role(rig.h, gui::Role::ComboBox);
  ASSERT_NE(box, nullptr);
  EXPECT_LE(box->bounds.width(), 120.5f);
  EXPECT_EQ(box->info.value, "Feet and inches (ft-in)") << "assistive technology reads the whole text";
  // The change comes from outside the control, and the longest label must not widen the closed box
  // either.
  value = 5;
  rig.run();
  EXPECT_LE(first_role(rig.h, gui::Role::ComboBox)->bounds.width(), 120.5f);
  rig.h.click_at(first_role(rig.h, gui::Role::ComboBox)->bounds.center());
  rig.run();
  auto& fonts = rig.h.ctx().fonts();
  const gui::FontId font = rig.h.ctx().style().font(gui::TextStyle::Button);
  for (const auto& [v, label] : rows) {
    // Each label is measured on one line in the button font, and its popup row must be at least
    // that wide, so a row that cut its text would fail.
    const float text = fonts.layout_line(label, font, gui::Color32::white())->size.x;
    EXPECT_GE(rig.h.get(label).bounds.width(), text) << label;
  }
  rig.h.click("Feet and inches (ft-in)");
  rig.run();
  EXPECT_EQ(value, 4);
}

TEST(Tabs, ClickSelectsRepaintsAndDisabledTabsStayInert) {
  enum class Scope { Current, Custom, All };
  Scope scope = Scope::Custom;
  Scope returned = scope;
  double repaint = 0;
  kit::Rig rig([&](gui::Ui& ui) {
    std::array<TabEntry<Scope>, 3> entries{{{Scope::Current, msg::Plain{"ui-export-current"}, false},
                                            {Scope::Custom, msg::Plain{"ui-export-custom"}, true},
                                            {Scope::All, msg::Plain{"ui-export-all"}, true}}};
    // The control returns the selection without storing it. Until the test copies the result into
    // scope, the next frame still draws the old tab.
    returned = tabs(ui, scope, entries);
  });
  EXPECT_EQ(rig.h.get("Custom selection").info.selected, true);
  EXPECT_FALSE(rig.h.get("Current sheet").info.enabled);
  EXPECT_FLOAT_EQ(rig.h.get("Custom selection").bounds.height(), 32);
  rig.h.click("All sheets");
  // One step catches the frame that handled the click. On a further frame scope would still be
  // Custom and would overwrite the result.
  repaint = rig.h.step().repaint_after;
  EXPECT_EQ(returned, Scope::All);
  // A delay of zero asks for another frame at once, since this frame was drawn with the previous
  // selection.
  EXPECT_EQ(repaint, 0);
  scope = returned;
  rig.run();
  EXPECT_EQ(rig.h.get("All sheets").info.selected, true);
  // Clicking the selected tab returns it unchanged.
  rig.h.click("All sheets");
  rig.h.step();
  EXPECT_EQ(returned, Scope::All);
  // The disabled tab cannot be clicked or reached by Tab.
  rig.h.click("Current sheet");
  rig.run();
  EXPECT_EQ(returned, Scope::All);
  // There are two enabled tabs, so four presses are enough to come round to the start and to show
  // that the disabled one is skipped each time.
  for (int i = 0; i < 4; ++i) {
    rig.h.tab();
    rig.run();
    EXPECT_FALSE(rig.h.get("Current sheet").focused);
  }
  // Space on a focused tab selects it.
  while (!rig.h.get("Custom selection").focused) {
    rig.h.tab();
    rig.run();
  }
  rig.h.key(gui::Key::Space);
  rig.h.step();
  EXPECT_EQ(returned, Scope::Custom);
}

TEST(Tabs, WrapAndShortenInNarrowRows) {
  enum class T { A, B, C };
  kit::Rig rig([&](gui::Ui& ui) {
    ui.scope([&](gui::Ui& s) {
      s.set_width(200);
      std::array<TabEntry<T>, 3> e{{{T::A, msg::Plain{"ui-export-current"}, true},
                                    {T::B, msg::Plain{"ui-export-custom"}, true},
                                    {T::C, msg::Plain{"ui-physical-display-pixels-per-source-pixel-not-paper-scale"}, true}}};
      tabs(s, T::A, e);
    });
  });
  auto a = rig.h.get("Current sheet").bounds, b = rig.h.get("Custom selection").bounds;
  auto c = rig.h.get("Physical display pixels per source pixel, not paper scale").bounds;
  EXPECT_GT(b.min.y, a.min.y);  // moved to the next line
  // Eight points separate the wrapped lines, measured from the bottom of the first tab to the top
  // of the second.
  EXPECT_FLOAT_EQ(b.min.y - a.max.y, 8);
  // A label too long for a line of its own is shortened to the 200-point row, while the node keeps
  // the whole text and can still be found by it.
  EXPECT_LE(c.width(), 200.01f);
}

TEST(SplitButton, PrimaryMenuItemsEscapeAndDisabled) {
  std::vector<split_button::MenuItem> items{{"Open in new view", false}, {"Open here", true}};
  split_button::SplitOutcome last;
  bool enabled = true;
  std::size_t count = 2;
  kit::Rig rig([&](gui::Ui& ui) {
    // The span covers the first count items, so the test can change their number between frames
    // without touching the vector, which has to outlive each frame.
    split_button::SplitButton b{msg::Plain{"ui-now"}, msg::Plain{"ui-details"}, std::span(items.data(), count), ui.make_id("split"), 40};
    b.enabled = enabled;
    auto out = b.show(ui);
    // Frames without an event report None. Skipping them keeps the last real outcome readable
    // after a run of several frames.
    if (out.kind != split_button::SplitOutcome::Kind::None) last = out;
  });
  const gui::AccessNode& primary = rig.h.get("Now");
  EXPECT_FLOAT_EQ(primary.bounds.width(), 64 - 32);  // 64 wide with a 32-point chevron part
  rig.h.click("Now");
  rig.run();
  EXPECT_EQ(last.kind, split_button::SplitOutcome::Kind::Primary);
  rig.h.click("Details");
  rig.run();
  ASSERT_NE(rig.h.node("Open here"), nullptr);
  EXPECT_EQ(rig.h.get("Open here").info.selected, true);
  EXPECT_GE(rig.h.get("Open here").bounds.width(), 200);
  rig.h.click("Open in new view");
  rig.run();
  // The outcome names the item by its position in the span, and the popup closes with the pick.
  EXPECT_EQ(last, (split_button::SplitOutcome{split_button::SplitOutcome::Kind::Item, 0}));
  EXPECT_EQ(rig.h.node("Open here"), nullptr);
  rig.h.click("Details");
  rig.run();
  // Cleared first, so that None after Escape shows that closing the menu reported nothing, not
  // that an old outcome was absent.
  last = {};
  rig.h.key(gui::Key::Escape);
  rig.run();
  EXPECT_EQ(rig.h.node("Open here"), nullptr);
  EXPECT_EQ(last.kind, split_button::SplitOutcome::Kind::None);
  // One item: no chevron part.
  count = 1;
  rig.run();
  EXPECT_EQ(rig.h.node("Details"), nullptr);
  // Without the chevron part the primary button takes over its 32 points and fills the full width
  // of 64.
  EXPECT_FLOAT_EQ(rig.h.get("Now").bounds.width(), 64);
  // Disabled: nothing results.
  count = 2;
  enabled = false;
  rig.run();
  rig.h.click("Now");
  rig.h.click("Details");
  rig.run();
  // The outcome has been None since it was cleared before Escape, so a click accepted by either
  // disabled part would show up here.
  EXPECT_EQ(last.kind, split_button::SplitOutcome::Kind::None);
  EXPECT_EQ(rig.h.node("Open here"), nullptr);
}

TEST(Disclosure, TogglesAnimatesAndRestoresSpacing) {
  int body_runs = 0;
  float body_indent = 0, after_indent = 0, openness = 0;
  bool vline_after = false;
  kit::Rig rig([&](gui::Ui& ui) {
    auto r = disclosure::disclosure(ui, "Details", "failure-details", false, [&](gui::Ui& b) {
      ++body_runs;
      // Read inside the body to check that the indentation of the body itself does not change the
      // spacing its contents will use.
      body_indent = b.style().spacing.indent;
      gui::label(b, "Cause");
    });
    openness = r.openness;
    after_indent = ui.style().spacing.indent;
    vline_after = ui.style().visuals.indent_has_left_vline;
  });
  EXPECT_EQ(body_runs, 0);
  // Copied, not referenced, because its bounds are compared again after many more frames have been
  // drawn.
  const gui::AccessNode header = rig.h.get("Details");
  EXPECT_EQ(header.info.expanded, false);
  EXPECT_GE(header.bounds.height(), 32);
  rig.h.click("Details");
  rig.h.step();
  // Two single steps stop partway through the opening, where openness lies between 0 and 1. The
  // full run that follows lets the animation finish at exactly 1.
  rig.h.step();
  EXPECT_GT(openness, 0);
  EXPECT_LT(openness, 1);  // turning
  ASSERT_TRUE(rig.h.run().has_value());
  EXPECT_EQ(openness, 1);
  EXPECT_GT(body_runs, 0);
  // The body starts 30 points to the right of the header, although the spacing its contents see is
  // the standard one.
  EXPECT_FLOAT_EQ(rig.h.get("Cause").bounds.min.x, header.bounds.min.x + 30);
  EXPECT_EQ(body_indent, gui::Style::light().spacing.indent);
  EXPECT_EQ(after_indent, gui::Style::light().spacing.indent);
  EXPECT_TRUE(vline_after);
  // Keyboard: Enter on the focused header closes it again.
  rig.h.key(gui::Key::Enter);
  rig.run();
  EXPECT_EQ(rig.h.node("Cause"), nullptr);
}

TEST(DateInput, ParsingWithoutARegionAndExample) {
  date_input::DateInput d;
  struct Case { const char* text; bool ok; };
  // Without a region the order of day and month in 31/10/2026 is not settled, so it is refused, as
  // is a year of two digits. The named month and the year-first form leave no doubt.
  for (auto c : {Case{"31 Oct 2026", true}, Case{"2026-10-31", true}, Case{"31/10/2026", false}, Case{"31 Oct 26", false}}) {
    d.text = c.text;
    auto v = d.value();
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(*v, (Date{2026, 10, 31}));
    } else {
      EXPECT_EQ(v.error(), "Enter a valid date, such as 31 Oct 2026 or 2026-10-31");
    }
  }
  d.set({2026, 1, 5});
  EXPECT_EQ(d.text, "05 Jan 2026");
  EXPECT_EQ(d.example(), "31 Oct 2026");
  // Changing the region rewrites a valid text in the new format: 05 Jan 2026 becomes 1/5/2026,
  // with the month first and no padding.
  d.use_region(kit::regional("en-US"));
  EXPECT_EQ(d.text, "1/5/2026");
  EXPECT_EQ(d.example(), "10/31/2026");
  // An unparsable text refuses a region change; an empty one takes it.
  d.text = "garbage";
  // The old text must be read before it can be rewritten. Since this one cannot be, the earlier
  // region stays and the text keeps its meaning.
  d.use_region(kit::regional("de-DE"));
  EXPECT_EQ(d.region->locale, "en-US");
  d.text = "";
  d.use_region(kit::regional("de-DE"));
  EXPECT_EQ(d.region->locale, "de-DE");
  // While focused the text is never rewritten.
  d.set({2026, 10, 31});
  d.focused = true;
  d.use_region(kit::regional("en-GB"));
  // The text keeps the German form it was given before focus, even though a British region has
  // been offered.
  EXPECT_EQ(d.text, "31.10.2026");
}

TEST(Calendar, GridStartFocusPickAndRanges) {
  date_input::DateInput input;
  input.use_region(kit::regional("en-GB"));
  input.set({2026, 10, 31});
  // A fixed today makes the Today button's result independent of the day on which the tests run.
  input.today_override = Date{2026, 12, 16};
  bool changed = false;
  std::pair<std::int16_t, std::int16_t> years{1901, 2099};
  kit::Rig rig([&](gui::Ui& ui) {
    ui.scope([&](gui::Ui& s) {
      s.set_width(240);
      changed = input.show(s, years);
    });
  });
  rig.h.click("Open calendar");
  rig.run();
  ASSERT_TRUE(input.popup.has_value());
  EXPECT_NE(rig.h.node("October 2026"), nullptr);
  // Monday first: the grid runs from Monday 28 September to Sunday 8 November.
  std::vector<const gui::AccessNode*> cells;
  // Day cells report whether they are selected, and that tells them apart from the other buttons
  // of the popup, such as the arrows.
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::Button && n.info.selected.has_value()) cells.push_back(&n);
  // Six full weeks of seven days. 1 October 2026 is a Thursday, so the grid begins with the last
  // three days of September, and 31 days of October leave eight cells for November.
  ASSERT_EQ(cells.size(), 42u);
  EXPECT_EQ(cells.front()->info.label, "28 September 2026");
  EXPECT_EQ(cells.back()->info.label, "8 November 2026");
  const gui::AccessNode& selected = rig.h.get("31 October 2026");
  EXPECT_EQ(selected.info.selected, true);
  EXPECT_TRUE(selected.focused);
  // Browsing keeps the popup open; the previous arrow shows the previous month at once.
  rig.h.click("Previous month");
  rig.run();
  EXPECT_NE(rig.h.node("September 2026"), nullptr);
  EXPECT_TRUE(input.open);
  // Picking a day closes the popup, writes the text, and focuses the button.
  rig.h.click("4 September 2026");
  // The change is reported on the frame of the pick alone, so it is read after one step; the run
  // that follows lets the popup close.
  rig.h.step();
  EXPECT_TRUE(changed);
  rig.run();
  EXPECT_FALSE(input.open);
  EXPECT_EQ(input.text, "04/09/2026");
  EXPECT_EQ(input.date, (Date{2026, 9, 4}));
  EXPECT_TRUE(rig.h.get("Open calendar").focused);
  // Reopening shows the field's month again, not the one last browsed.
  rig.h.click("Open calendar");
  rig.run();
  EXPECT_NE(rig.h.node("September 2026"), nullptr);
  rig.h.click("Today");
  rig.run();
  EXPECT_EQ(input.date, (Date{2026, 12, 16}));
  // A click outside closes without a change; the button toggles.
  rig.h.click("Open calendar");
  rig.run();
  // The field is 240 points wide at the left, so this point near the right edge lies clear of both
  // the field and its popup.
  rig.h.click_at({780, 20});
  rig.run();
  EXPECT_FALSE(input.open);
  rig.h.click("Open calendar");
  rig.run();
  // The click lands outside the popup but on its button. It must close the popup once, not close
  // it and open it again.
  rig.h.click("Open calendar");
  rig.run();
  EXPECT_FALSE(input.open);
  // Range edges: no previous arrow in January 1901, no Today outside the range.
  input.set({1901, 1, 15});
  // January 1901 is the first month allowed, so there is no earlier one to go to, and 2120 lies
  // past the last year, 2099, so Today could not be picked.
  input.today_override = Date{2120, 1, 1};
  rig.h.click("Open calendar");
  rig.run();
  EXPECT_EQ(rig.h.node("Previous month"), nullptr);
  EXPECT_NE(rig.h.node("Next month"), nullptr);
  EXPECT_EQ(rig.h.node("Today"), nullptr);
  rig.h.key(gui::Key::Escape);
  rig.run();
  EXPECT_FALSE(input.open);
}

TEST(Calendar, SundayFirstAndTypedDates) {
  date_input::DateInput input;
  input.use_region(kit::regional("en-US"));
  input.set({2026, 10, 31});
  kit::Rig rig([&](gui::Ui& ui) { input.show(ui, {1901, 2099}); });
  rig.h.click("Open calendar");
  rig.run();
  std::vector<const gui::AccessNode*> cells;
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::Button && n.info.selected.has_value()) cells.push_back(&n);
  ASSERT_EQ(cells.size(), 42u);
  // Weeks start on Sunday in this region, so the grid begins one day earlier than it would with
  // Monday first.
  EXPECT_EQ(cells.front()->info.label, "September 27, 2026");
  // The popup is closed first so that the next click goes to the text field.
  rig.h.key(gui::Key::Escape);
  rig.run();
  // Typing: a valid date takes effect in the same frame, an invalid one keeps the last date.
  const gui::AccessNode* field = first_role(rig.h, gui::Role::TextInput);
  rig.h.click_at(field->bounds.center());
  rig.run();
  rig.h.key(gui::Key::A, {false, true, false, false});
  rig.h.type("2/3/2027");
  rig.h.step();
  // The month comes first in this region, so 2/3/2027 is 3 February. The date is already updated
  // after a single frame, without Enter or a loss of focus.
  EXPECT_EQ(input.date, (Date{2027, 2, 3}));
  rig.h.key(gui::Key::A, {false, true, false, false});
  rig.h.type("nonsense");
  rig.h.step();
  EXPECT_EQ(input.date, (Date{2027, 2, 3}));
  // At most 32 characters.
  rig.h.type(std::string(40, '1'));
  rig.h.step();
  // The field already holds the 8 characters of "nonsense", so 24 of the 40 digits fit before the
  // limit of 32 is reached.
  EXPECT_EQ(input.text.size(), 32u);
}
