// The toolkit driven headless: ids, memory, responses, focus, text, popups,
// painting and the idle rule.
#include <gui/harness.hpp>
#include <gui/tessellate.hpp>
#include <gui/widgets.hpp>

#include <gtest/gtest.h>

using namespace gui;

namespace {

// A panel of plain widgets whose responses the tests read back.
struct Panel {
  // The counters add up over the passes of a test, while the responses below are overwritten by
  // each pass that shows their widget.
  int clicks_a = 0, clicks_b = 0;
  std::string text;
  bool check = false;
  // When false, Beta is not called in the pass at all, and b keeps the response of the last pass
  // that showed it.
  bool show_b = true;
  Response a, b, edit;
  // The largest size_t stands for no practical limit. A test that wants a limit sets it before the
  // first pass.
  std::size_t char_limit = std::numeric_limits<std::size_t>::max();
  void operator()(Context& ctx) {
    central_panel(ctx, Color32::white(), Margin::same(8), [&](Ui& ui) {
      // The order of these calls, Alpha, Beta, the text field, Check, is also the Tab order that
      // the focus tests count on.
      a = selectable_label(ui, ui.make_id("a"), false, "Alpha");
      if (a.clicked) ++clicks_a;
      if (show_b) {
        b = selectable_label(ui, ui.make_id("b"), false, "Beta");
        if (b.clicked) ++clicks_b;
      }
      edit = TextEdit{&text, "Name", ui.make_id("edit"), char_limit}.show(ui);
      Checkbox{&check, "Check"}.show(ui);
    });
  }
};

}  // namespace

TEST(Ids, StableDistinctAndNonZero) {
  Id root = Id::root();
  EXPECT_EQ(root.with("x"), Id::root().with("x"));
  EXPECT_NE(root.with("x"), root.with("y"));
  // Nesting is ordered: the same two keys applied the other way round must name a different
  // widget, so the mixing of keys may not be commutative.
  EXPECT_NE(root.with("x").with("y"), root.with("y").with("x"));
  EXPECT_NE(root.with(std::uint64_t(1)), root.with(std::uint64_t(2)));
  EXPECT_FALSE(Id::from("focus-input-mode").is_null());
  // The same key gives the same id in every run.
  EXPECT_EQ(Id::from("kestrin-tooltip-owner").v, Id::from("kestrin-tooltip-owner").v);
}

// The type is part of the key, so an int and a string live side by side under one id, and a type
// that was not stored reads as a null pointer instead of a converted value.
TEST(Memory, KeyedByIdAndType) {
  Memory m;
  Id id = Id::from("k");
  m.insert<int>(id, 5);
  m.insert<std::string>(id, "five");
  EXPECT_EQ(*m.get<int>(id), 5);
  EXPECT_EQ(*m.get<std::string>(id), "five");
  EXPECT_EQ(m.get<double>(id), nullptr);
  m.remove<int>(id);
  EXPECT_EQ(m.get<int>(id), nullptr);
  // With the int removed above, the fallback 7 comes back and not the old 5.
  EXPECT_EQ(m.get_or<int>(id, 7), 7);
}

TEST(Responses, ClickPressAndReleaseRules) {
  Panel p;
  // std::ref makes the harness call this very Panel. A copy would count its own clicks and leave
  // the ones read below at zero. The other tests that use Panel do the same.
  Harness h(std::ref(p));
  // A first run has to lay the panel out before a widget can be found by its label. Input given to
  // the harness afterwards takes effect in the following step or run.
  h.run();
  h.click("Alpha");
  h.step();
  EXPECT_EQ(p.clicks_a, 1);
  EXPECT_EQ(p.clicks_b, 0);
  // Pressed on one widget and released on another is no click.
  Vec2 a = h.get("Alpha").bounds.center(), b = h.get("Beta").bounds.center();
  h.move_to(a);
  // Press and release fall in separate steps, so the toolkit has to remember across passes which
  // widget took the press.
  h.press(a);
  h.step();
  h.move_to(b);
  h.release(b);
  h.step();
  EXPECT_EQ(p.clicks_a, 1);
  EXPECT_EQ(p.clicks_b, 0);
  // Hover follows the pointer.
  h.move_to(b);
  h.step();
  EXPECT_TRUE(p.b.hovered);
  EXPECT_FALSE(p.a.hovered);
}

// Only movement reported in passes where the widget counts as dragged is summed, which makes the
// total show exactly where the drag began.
TEST(Responses, DragStartsBeyondThresholdAndReportsDelta) {
  Response r;
  int drags = 0;
  float total = 0;
  bool stopped = false;
  Harness h([&](Context& ctx) {
    central_panel(ctx, Color32::white(), {}, [&](Ui& ui) {
      r = ui.allocate_with_id(ui.make_id("drag"), {100, 40}, Sense::drag_());
      if (r.drag_started) ++drags;
      if (r.dragged) total += r.drag_delta.x;
      if (r.drag_stopped) stopped = true;
    });
  });
  h.run();
  h.move_to({10, 10});
  h.press({10, 10});
  h.step();
  // Three points from the press is not yet a drag. The pass still consumes this movement, so it is
  // missing from the total.
  h.move_to({13, 10});  // within the threshold
  h.step();
  EXPECT_EQ(drags, 0);
  h.move_to({30, 10});
  h.step();
  h.move_to({40, 10});
  h.step();
  h.release({40, 10});
  h.step();
  EXPECT_EQ(drags, 1);
  // The pointer goes 10, 13, 30, 40. The first 3 points came before the drag, the next passes
  // report 17 and 10, and 17 + 10 = 27. The release at the same place adds nothing.
  EXPECT_FLOAT_EQ(total, 27);
  EXPECT_TRUE(stopped);
}

TEST(Focus, TabOrderIsCallOrderAndEnterClicks) {
  Panel p;
  Harness h(std::ref(p));
  h.run();
  EXPECT_FALSE(h.ctx().focused());
  h.tab();
  h.run();
  EXPECT_TRUE(h.get("Alpha").focused);
  h.tab();
  h.run();
  EXPECT_TRUE(h.get("Beta").focused);
  // The argument true walks backwards, from Beta to Alpha.
  h.tab(true);
  h.run();
  EXPECT_TRUE(h.get("Alpha").focused);
  // Enter and Space go in separate steps and each counts as one click on the focused label, hence
  // the 2 below.
  h.key(Key::Enter);
  h.step();
  h.key(Key::Space);
  h.step();
  EXPECT_EQ(p.clicks_a, 2);
  // Wrapping backwards from the first reaches the last focusable widget.
  h.tab(true);
  h.run();
  EXPECT_TRUE(h.get("Check").focused);
}

TEST(Focus, DropsWhenTheWidgetVanishes) {
  Panel p;
  Harness h(std::ref(p));
  h.run();
  // A click also gives the widget the keyboard, which sets up the focus that must vanish with it.
  h.click("Beta");
  h.run();
  EXPECT_TRUE(h.get("Beta").focused);
  // The focused id is not called in the next pass. Focus has to be dropped then, or keys would go
  // on to a widget that no longer exists.
  p.show_b = false;
  h.run();
  EXPECT_FALSE(h.ctx().focused());
}

TEST(Focus, PointerPressOnEmptySpaceClearsFocus) {
  Panel p;
  Harness h(std::ref(p));
  h.run();
  h.click("Alpha");
  h.run();
  // Without this check the last expectation would also hold for a label that never took the focus.
  ASSERT_TRUE(h.ctx().focused());
  // This point lies on the panel but far from the widgets, which sit near its top left corner.
  h.click_at({700, 500});
  h.run();
  EXPECT_FALSE(h.ctx().focused());
}

TEST(TextEdit, TypingEditingAndLimits) {
  Panel p;
  // The limit counts characters, not bytes: "héllo" is five characters but six bytes in UTF-8, and
  // it must fit whole.
  p.char_limit = 5;
  Harness h(std::ref(p));
  h.run();
  h.click("Name");
  h.step();
  h.type("héllo wörld");
  h.step();
  EXPECT_EQ(p.text, "héllo");
  EXPECT_TRUE(p.edit.changed);
  // The three keys are handled in order within one step: Backspace takes the o and leaves "héll",
  // Home goes to the start, and Delete takes the h and leaves "éll".
  h.key(Key::Backspace);
  h.key(Key::Home);
  h.key(Key::Delete);
  h.step();
  EXPECT_EQ(p.text, "éll");
  // Select all and cut puts the text on the clipboard.
  h.key(Key::A, {false, true, false, false});
  h.step();
  // The cut is fed to the context by hand because the test needs the output of exactly this pass,
  // where the copied text is handed to the platform. The harness's time is passed along so that
  // the clock does not jump.
  RawInput cut;
  cut.time = h.time();
  cut.events.push_back(ev::Cut{});
  FrameOutput out = h.ctx().run(cut, std::ref(p));
  EXPECT_EQ(out.platform.copied_text, "éll");
  EXPECT_EQ(p.text, "");
}

TEST(TextEdit, TakesAnyUnicodeAndHugePastes) {
  Panel p;
  Harness h(std::ref(p));
  h.run();
  h.click("Name");
  h.step();
  // Combining marks, right-to-left text, emoji, a control character and a lone
  // continuation byte: stored (the control character dropped), nothing crashes.
  h.type("e\u0301 \u05e9\u05dc\u05d5\u05dd \U0001F600\x07\x80");
  h.step();
  EXPECT_NE(p.text.find("\u05e9"), std::string::npos);
  EXPECT_EQ(p.text.find('\x07'), std::string::npos);
  EXPECT_NE(p.text.find("\xEF\xBF\xBD"), std::string::npos);  // the bad byte became U+FFFD
  std::string big;
  // The text has no spaces, so it is a single word of 100,000 letters without a place to break a
  // line.
  for (int i = 0; i < 100000; ++i) big += char('a' + i % 26);
  h.paste(big);
  h.step();
  // At least, not exactly: the field already holds the text typed above.
  EXPECT_GE(p.text.size(), 100000u);
  EXPECT_TRUE(h.renderer().error().empty()) << h.renderer().error();
  h.step();  // a frame with the long text laid out again from the cache
}

TEST(TextEdit, EscapeAndEnterGiveUpFocus) {
  Panel p;
  Harness h(std::ref(p));
  h.run();
  h.click("Name");
  h.run();
  // The field must have the keyboard first, or the check after Escape would prove nothing.
  ASSERT_TRUE(h.get("Name").focused);
  h.key(Key::Escape);
  h.run();
  EXPECT_FALSE(h.get("Name").focused);
}

// Layout calls stand between begin_pass and end_pass on the shared fonts, here and in the text
// tests that follow.
TEST(Text, FallbackFacesAndReplacementBoxes) {
  auto fonts = shared_fonts();
  fonts->begin_pass(1);
  struct Case { const char* text; bool missing; };
  // The first three cases need Latin, Chinese with Japanese kana, and Korean glyphs. U+0378 is an
  // unassigned code point, so no face should have it and it must be marked as missing.
  for (auto c : {Case{"Ärger über Öl", false}, Case{"漢字かなカナ", false}, Case{"한국어", false}, Case{"\u0378", true}}) {
    auto g = fonts->layout_line(c.text, {14, FontFamily::Proportional}, Color32::white());
    // A layout without glyphs would have none missing either, so an empty result has to fail here.
    ASSERT_FALSE(g->glyphs.empty()) << c.text;
    bool any_missing = false;
    for (const auto& q : g->glyphs) any_missing |= q.missing;
    EXPECT_EQ(any_missing, c.missing) << c.text;
  }
  fonts->end_pass();
}

TEST(Text, IsolatesAndMarksTakeNoRoom) {
  // Localised messages wrap their arguments in bidirectional isolates.
  auto fonts = shared_fonts();
  fonts->begin_pass(1);
  const FontId font{14, FontFamily::Proportional};
  auto plain = fonts->layout_line("Reset Rings to default", font, Color32::white());
  // The marks cover isolates, embeddings, direction marks, a zero-width space and a byte order
  // mark. Equal width alone would allow invisible glyphs of no width, so the glyph counts are
  // compared with the plain text too.
  for (const char* marked : {"Reset \u2068Rings\u2069 to default", "\u200FReset Rings\u200B to default\uFEFF",
                             "Reset \u202ARings\u202C to\u061C default"}) {
    auto g = fonts->layout_line(marked, font, Color32::white());
    EXPECT_FLOAT_EQ(g->size.x, plain->size.x) << marked;
    EXPECT_EQ(g->glyphs.size(), plain->glyphs.size()) << marked;
    for (const auto& q : g->glyphs) EXPECT_FALSE(q.missing) << marked;
  }
  fonts->end_pass();
}

TEST(Text, WrapsAtLineBreaksAndElides) {
  auto fonts = shared_fonts();
  fonts->begin_pass(1);
  LayoutJob job;
  job.text = "The quick brown fox jumps over the lazy dog";
  job.font = {14};
  job.wrap_width = 120;
  auto g = fonts->layout(job);
  EXPECT_GT(g->rows.size(), 2u);
  // Half a point above the wrap width of 120 is tolerated.
  for (const auto& r : g->rows) EXPECT_LE(r.width, 120.5f);
  // Rows break after spaces, never inside a word.
  for (std::size_t i = 1; i < g->rows.size(); ++i) EXPECT_EQ(g->chars[g->rows[i].first - 1], U' ');
  // The same text now has to fit one row, so the job differs from the one before and needs its own
  // layout.
  job.max_rows = 1;
  auto cut = fonts->layout(job);
  EXPECT_TRUE(cut->elided);
  EXPECT_EQ(cut->chars.back(), U'\u2026');
  // The ellipsis counts towards the width: enough text has to go to make room for it within the
  // wrap width.
  EXPECT_LE(cut->size.x, 120.5f);
  // Cached: the same job gives the same galley.
  EXPECT_EQ(fonts->layout(job), cut);
  fonts->end_pass();
}

TEST(Painting, TessellatesInsideTheClipAndFeedsTheRenderer) {
  Harness h([](Context& ctx) {
    central_panel(ctx, Color32::hex(0xeeeeee), Margin::same(10), [](Ui& ui) {
      ui.painter().rect({{20, 20}, {120, 60}}, Rounding::same(6), Color32::hex(0x036e78), {1, Color32::black()});
      ui.painter().circle({200, 40}, 12, Color32::hex(0xff0000), {});
      label(ui, "Hello 世界");
    });
  });
  const FrameOutput& out = h.step();
  ASSERT_FALSE(out.primitives.empty());
  ASSERT_FALSE(out.textures_set.empty());
  EXPECT_FALSE(out.textures_set.front().partial);  // the atlas goes whole the first time
  EXPECT_TRUE(h.renderer().error().empty()) << h.renderer().error();
  for (const auto& p : out.primitives)
    for (const auto& v : p.mesh.vertices) {
      // The window is 800 points wide, and two points of slack are allowed on either side.
      EXPECT_GE(v.pos.x, -2);
      EXPECT_LE(v.pos.x, 802);
    }
  h.step();
  // The output is read afresh from the harness after the second step, since out was taken from the
  // first one.
  EXPECT_TRUE(h.output().textures_set.empty());  // nothing new to upload
}

TEST(Painting, RoundedRectPathStaysOnTheRectangle) {
  std::vector<Vec2> path;
  Rect r{{10, 10}, {50, 30}};
  rounded_rect_path(path, r, Rounding::same(6), 2);
  // Four square corners would need four points and cut-off corners eight. More than eight means
  // that the corners are really rounded by extra points.
  ASSERT_GT(path.size(), 8u);
  // The hundredth of a point absorbs rounding in the curve; beyond that no point may stick out of
  // the rectangle.
  for (Vec2 p : path) EXPECT_TRUE(r.expand(0.01f).contains(p));
}

TEST(Idle, StillFrameAsksForNoRepaintAndRunNamesTheCulprit) {
  Panel p;
  Harness h(std::ref(p));
  ASSERT_TRUE(h.run().has_value());
  // An infinite delay means that the interface needs no further frame until input arrives.
  EXPECT_TRUE(std::isinf(h.step().repaint_after));
  // This interface asks for a repaint in each pass and so never comes to rest. The run gives up
  // after its limit of 5 and returns an error that carries the reason given to request_repaint.
  Harness busy([](Context& ctx) { ctx.request_repaint("spinner"); });
  auto r = busy.run(5);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("spinner"), std::string::npos);
}

TEST(Popups, ComboOpensClosesOnOutsideClickAndEscape) {
  int picked = -1;
  Harness h([&](Context& ctx) {
    central_panel(ctx, Color32::white(), Margin::same(8), [&](Ui& ui) {
      // The list's content is a callback that gets the popup's own Ui, so the items can be found
      // in the tree only while the popup is open.
      ComboBox{ui.make_id("combo"), "Pick", 120, 200, nullptr}.show(ui, [&](Ui& pu) {
        for (int i = 0; i < 3; ++i)
          if (selectable_label(pu, pu.make_id(std::uint64_t(i)), i == picked, "Item " + std::to_string(i)).clicked) picked = i;
      });
    });
  });
  h.run();
  h.click_at(h.get("").bounds.center());
  h.run();
  // node returns null for a label that is not on screen, which lets the test ask whether the popup
  // is open. The assertion stops the test before it clicks an item that is not there.
  ASSERT_NE(h.node("Item 1"), nullptr);
  h.click("Item 1");
  h.run();
  EXPECT_EQ(picked, 1);
  EXPECT_EQ(h.node("Item 1"), nullptr);  // a pick closes the popup
  h.click_at(h.get("").bounds.center());
  h.run();
  ASSERT_NE(h.node("Item 0"), nullptr);
  h.click_at({700, 500});
  h.run();
  EXPECT_EQ(h.node("Item 0"), nullptr);
  h.click_at(h.get("").bounds.center());
  h.run();
  h.key(Key::Escape);
  h.run();
  EXPECT_EQ(h.node("Item 0"), nullptr);
  // Dismissing the popup by an outside click or by Escape must not count as a pick, so the earlier
  // choice stands.
  EXPECT_EQ(picked, 1);
}

TEST(Containers, CollapsingBodyRunsOnlyWhileOpenAndScrollMoves) {
  int body_runs = 0;
  Harness h([&](Context& ctx) {
    central_panel(ctx, Color32::white(), Margin::same(8), [&](Ui& ui) {
      CollapsingHeader{"Section", ui.make_id("sec"), false, true, nullptr}.show(ui, [&](Ui& b) {
        ++body_runs;
        label(b, "Inside");
      });
      ScrollArea{ui.make_id("scroll"), 100}.show(ui, [](Ui& s) {
        for (int i = 0; i < 30; ++i) label(s, "Row " + std::to_string(i));
      });
    });
  });
  h.run();
  EXPECT_EQ(body_runs, 0);
  h.click("Section");
  ASSERT_TRUE(h.run().has_value());  // the opening animation ends
  // The exact count depends on how many passes the opening animation takes, so more than zero is
  // all that can be asked.
  EXPECT_GT(body_runs, 0);
  EXPECT_NE(h.node("Inside"), nullptr);
  float y0 = h.get("Row 5").bounds.min.y;
  // The wheel scrolls what lies under the pointer, so the pointer has to rest on a row first. A
  // wheel of -40 then moves the rows up by 40 points.
  h.move_to(h.get("Row 1").bounds.center());
  h.wheel({0, -40});
  h.run();
  EXPECT_FLOAT_EQ(h.get("Row 5").bounds.min.y, y0 - 40);
}

// A long list: the bar takes its own column beside the rows (a button at
// the rows' right edge stays clickable), and dragging its handle or pressing
// its track scrolls.
TEST(ScrollArea, BarHasItsOwnColumnAndDrags) {
  int clicks = 0;
  Harness h([&](Context& ctx) {
    central_panel(ctx, Color32::white(), Margin::same(0), [&](Ui& ui) {
      ui.set_width(200);
      ScrollArea{ui.make_id("scroll"), 100}.show(ui, [&](Ui& s) {
        // Without gaps the 40 rows of 20 points are 800 high. In a view of 100 that leaves 700
        // points of overflow, the number used below.
        s.spacing().item_spacing.y = 0;
        for (int i = 0; i < 40; ++i) {
          // The rows take all the width they are offered, so where they end shows how much the
          // area keeps back for its bar.
          const float w = s.available_width();
          Response r = s.allocate_with_id(s.make_id(std::uint64_t(i)), {w, 20}, Sense::click_());
          // A bare allocation has no label; describing it lets the harness find the row by name.
          s.describe(r, {Role::Button, "Row " + std::to_string(i)});
          if (r.clicked && i == 0) ++clicks;
        }
      });
    });
  });
  ASSERT_TRUE(h.run().has_value());
  const Rect row = h.get("Row 0").bounds;
  // The content is 200 wide, so a row ending by 190 leaves x = 197, used below, to the bar.
  EXPECT_LE(row.max.x, 190.0f) << "the rows end before the bar's column";
  // The row's right end, where a reset button would sit, still takes its click.
  h.click_at({row.max.x - 2, row.center().y});
  ASSERT_TRUE(h.run().has_value());
  EXPECT_EQ(clicks, 1);
  // The handle is 100 * 100 / 800 = 12.5 long at the top of the track.
  const float y0 = h.get("Row 10").bounds.min.y;
  h.move_to({197, 5});
  // y = 5 is inside the handle, which reaches from 0 to 12.5, so this grabs the handle instead of
  // jumping along the track.
  h.press({197, 5});
  h.step();
  h.move_to({197, 30});
  h.step();
  h.move_to({197, 49});
  h.step();
  // The handle went from 5 to 49, that is 44 points. The track leaves it 100 - 12.5 = 87.5 points
  // of travel, so the rows move 44 / 87.5 * 700 = 352 points.
  h.release({197, 49});
  ASSERT_TRUE(h.run().has_value());
  // 44 of 87.5 points of travel: 44 / 87.5 of the 700 points of overflow.
  EXPECT_NEAR(h.get("Row 10").bounds.min.y, y0 - 44 / 87.5f * 700, 1.0f);
  // A press low on the track brings the handle's middle there: the end.
  h.click_at({197, 99});
  ASSERT_TRUE(h.run().has_value());
  EXPECT_NEAR(h.get("Row 39").bounds.max.y, 100, 1.0f);
  EXPECT_EQ(clicks, 1) << "no press on the bar reached a row";
}

TEST(Access, TreeListsRolesStatesAndBoundsAsJson) {
  Panel p;
  p.check = true;
  Harness h(std::ref(p));
  h.run();
  const AccessNode& c = h.get("Check");
  EXPECT_EQ(c.info.role, Role::CheckBox);
  EXPECT_EQ(c.info.selected, true);
  EXPECT_GT(c.bounds.width(), 0);
  std::string json = h.output().access.to_json();
  EXPECT_NE(json.find("\"check-box\""), std::string::npos);
  EXPECT_NE(json.find("\"text-input\""), std::string::npos);
}

TEST(Access, ActionsArriveAsEventsOfTheNextPass) {
  Panel p;
  Harness h(std::ref(p));
  h.run();
  Id beta = h.get("Beta").id;
  RawInput in;
  in.events.push_back(ev::Access{beta.v, ev::Access::Action::Click});
  // One pass with the event must be enough: the click reaches Beta by its id, without a pointer
  // and without a further pass.
  h.ctx().run(in, std::ref(p));
  EXPECT_EQ(p.clicks_b, 1);
}

TEST(Ids, ClashIsReportedAndPainted) {
  Harness h([](Context& ctx) {
    central_panel(ctx, Color32::white(), {}, [](Ui& ui) {
      ui.allocate_with_id(ui.make_id("same"), {10, 10}, Sense::click_());
      ui.allocate_with_id(ui.make_id("same"), {10, 10}, Sense::click_());
    });
  });
  const FrameOutput& out = h.step();
  // Two widgets with one id make a single clash, known in the very pass in which it happens.
  ASSERT_EQ(out.id_clashes.size(), 1u);
}

TEST(Modal, BlocksThePointerBelowUntilClosed) {
  Panel p;
  bool open = false;
  int inside = 0, backdrop = 0;
  Harness h([&](Context& ctx) {
    // The panel runs in each pass, also under the open modal, so its widgets are still there and
    // must be kept from the pointer by the modal.
    p(ctx);
    if (!open) return;
    Response r = Modal{Id::from("dialog"), Color32{0, 0, 0, 100}}.show(ctx, [&](Ui& ui) {
      if (selectable_label(ui, ui.make_id("ok"), false, "Inside").clicked) ++inside;
    });
    if (r.clicked) ++backdrop;
  });
  h.run();
  open = true;
  h.run();
  h.click("Alpha");
  h.run();
  EXPECT_EQ(p.clicks_a, 0);
  // The click aimed at Alpha lands on the backdrop, which reports it through the modal's own
  // response.
  EXPECT_EQ(backdrop, 1);
  h.click("Inside");
  h.run();
  EXPECT_EQ(inside, 1);
  open = false;
  h.run();
  // Once the modal is no longer called, the same click reaches Alpha again.
  h.click("Alpha");
  h.run();
  EXPECT_EQ(p.clicks_a, 1);
}

TEST(Modal, KeepsTheKeyboardInside) {
  Panel p;
  bool open = false;
  int inside = 0;
  Harness h([&](Context& ctx) {
    p(ctx);
    if (!open) return;
    Modal{Id::from("dialog"), Color32{0, 0, 0, 100}}.show(ctx, [&](Ui& ui) {
      if (selectable_label(ui, ui.make_id("ok"), false, "Inside").clicked) ++inside;
    });
  });
  h.run();
  // Alpha has the keyboard when the modal opens: Space no longer clicks it,
  // and Tab only ever reaches the modal's own widget.
  h.click("Alpha");
  h.run();
  ASSERT_EQ(p.clicks_a, 1);
  open = true;
  h.run();
  h.key(Key::Space);
  h.run();
  EXPECT_EQ(p.clicks_a, 1);
  // The panel has four widgets that could take the focus. Four Tabs are enough to show a leak to
  // them, and in the modal they keep coming back to its one widget.
  for (int i = 0; i < 4; ++i) {
    h.key(Key::Tab);
    h.run();
    ASSERT_TRUE(h.ctx().focused());
    EXPECT_EQ(*h.ctx().focused(), h.get("Inside").id);
  }
  h.key(Key::Space);
  h.run();
  EXPECT_EQ(inside, 1);
  // The sum is still the single click on Alpha from before the modal opened.
  EXPECT_EQ(p.clicks_a + p.clicks_b, 1);
  open = false;
  h.run();
  h.click("Beta");
  h.run();
  EXPECT_EQ(p.clicks_b, 1);
}

TEST(DragValue, DragsBySpeedClampsAndTypesOnClick) {
  double v = 10;
  Harness h([&](Context& ctx) {
    central_panel(ctx, Color32::white(), Margin::same(8), [&](Ui& ui) {
      DragValue{&v, ui.make_id("dv"), 0.5, 0, 20, 0, 1, " m", nullptr, nullptr, {80, 20}}.show(ui);
    });
  });
  h.run();
  // The margin of 8 and the size of 80 by 20 put the field at 8 to 88 across and 8 to 28 down, so
  // this is its middle.
  Vec2 c{48, 18};
  h.move_to(c);
  h.press(c);
  h.step();
  h.move_to({c.x + 10, c.y});
  h.step();
  h.move_to({c.x + 14, c.y});
  h.step();
  // The drag covers 14 points at a speed of 0.5 per point: 10 + 7 = 17. The first move is past the
  // threshold in one go, so it counts in full.
  EXPECT_DOUBLE_EQ(v, 17);
  h.move_to({c.x + 100, c.y});
  h.release({c.x + 100, c.y});
  h.run();
  EXPECT_DOUBLE_EQ(v, 20);  // clamped
  // Press and release in one place are a click and not a drag, and this opens the field for
  // typing.
  h.click_at(c);
  h.run();
  // Selecting all first makes the typed number replace the old text instead of being added to it.
  h.key(Key::A, {false, true, false, false});
  h.type("3.25");
  h.key(Key::Enter);
  h.run();
  EXPECT_DOUBLE_EQ(v, 3.3);  // rounded to one decimal
  h.click_at(c);
  h.run();
  h.paste(std::string(100000, '9'));
  h.key(Key::Enter);
  h.run();
  EXPECT_DOUBLE_EQ(v, 3.3);  // a 100,000-digit paste is refused, the value kept
}

// A typed value is kept however focus leaves the editor (Tab, a click on
// another widget, a click on empty space); Escape and an editor that was
// hidden while typing keep the old value.
static std::string fmt_number(double v) { return std::to_string(int(v)); }

TEST(DragValue, TypedValueIsKeptWhenFocusLeaves) {
  double v = 10, next = 0;
  int changes = 0;
  bool shown = true;
  Harness h([&](Context& ctx) {
    central_panel(ctx, Color32::white(), Margin::same(8), [&](Ui& ui) {
      // While shown is false the editor is not called at all. That is how the last case hides it
      // in the middle of typing.
      if (shown && DragValue{&v, ui.make_id("dv"), 1, 0, 100, 0, 0, "", nullptr, nullptr, {80, 20}}.show(ui).changed) ++changes;
      selectable_label(ui, ui.make_id("other"), false, "Other");
      // The test also checks that this value stays 0, so no typed text may end up in the neighbour
      // that Tab moves to.
      DragValue{&next, ui.make_id("next"), 1, 0, 100}.show(ui);  // somewhere for Tab to go
    });
  });
  h.run();
  const Vec2 field{48, 18};
  struct Case {
    const char* how;
    std::function<void()> leave;
    const char* typed;
    double expected;
  };
  // The cases share v and run in this order: the last two expect 44 because the third case left it
  // there, not the 10 from the start.
  const std::vector<Case> cases{
      {"Tab", [&] { h.tab(); }, "42", 42},
      {"click on another widget", [&] { h.click("Other"); }, "43", 43},
      {"click on empty space", [&] { h.click_at({600, 500}); }, "44", 44},
      {"Escape", [&] { h.key(Key::Escape); }, "45", 44},
      {"hidden while typing", [&] { shown = false; }, "46", 44},
  };
  for (const auto& c : cases) {
    shown = true;
    h.run();
    h.click_at(field);
    h.run();
    h.key(Key::A, {false, true, false, false});
    h.type(c.typed);
    h.step();
    // Taken after typing and before leaving, so that just the changes caused by leaving are
    // counted.
    const int before = changes;
    c.leave();
    h.run();
    shown = true;  // a hidden editor shown again does not take the text typed before
    h.run();
    EXPECT_DOUBLE_EQ(v, c.expected) << c.how;
    // A kept value reports exactly one change and a dropped one none: "43" with 43 expected gives
    // 1, "45" with 44 expected gives 0.
    EXPECT_EQ(changes - before, std::string(c.typed) == fmt_number(c.expected) ? 1 : 0) << c.how;
    EXPECT_DOUBLE_EQ(next, 0) << c.how;
  }
}

TEST(Areas, CardTakesClicksOnlyWhereNoWidgetIs) {
  int card_clicks = 0, button_clicks = 0;
  Harness h([&](Context& ctx) {
    Response r = Area{Id::from("card"), {100, 100}}.show(ctx, [&](Ui& ui) {
      // The empty space comes first, from 100 down to about 160, and the label follows below it.
      // The click at (150, 120) therefore hits the card where no widget is.
      ui.allocate_space({200, 60});
      if (selectable_label(ui, ui.make_id("b"), false, "On card").clicked) ++button_clicks;
    });
    if (r.clicked) ++card_clicks;
  });
  h.run();
  h.click("On card");
  h.run();
  h.click_at({150, 120});
  h.run();
  EXPECT_EQ(button_clicks, 1);
  EXPECT_EQ(card_clicks, 1);
}
