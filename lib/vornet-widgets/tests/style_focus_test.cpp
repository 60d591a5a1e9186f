// Palette and themed styles, the per-frame theme, the keyboard input mode,
// the focus ring and the tooltip policy.
#include "fixture.hpp"

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/icons.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gtest/gtest.h>

using namespace vornet::ui;
using gui::Color32;

// Checks the look and interaction policy of the widgets at two levels. Policy functions such as
// tooltip::decide and tooltip::place are called directly with hand-picked values, while the other
// tests run frames through a gui::Context, gui::Harness or kit::Rig and read back styles, focus
// flags and accessibility nodes. Closures write what they see into captured locals, so an
// assertion sees the state of the latest pass. State carries over from step to step inside a test,
// so the order of events and assertions is part of what is tested.
TEST(Style, PaletteAndConfiguredValues) {
  EXPECT_EQ(Palette::LIGHT.accent, Color32::hex(0x036e78));
  EXPECT_EQ(Palette::DARK.accent, Color32::hex(0x82d3de));
  EXPECT_EQ(Palette::LIGHT.backdrop, (Color32{5, 7, 9, 82}));
  EXPECT_EQ(Palette::DARK.window_shadow, (Color32{0, 0, 0, 102}));
  gui::Style light = gui::Style::light(), dark = gui::Style::dark();
  style::configure(light, Palette::LIGHT);
  style::configure(dark, Palette::DARK);
  // Sizes and shadow geometry must be the same in both styles; the colour checks after the loop
  // are split by palette.
  for (const gui::Style* s : {&light, &dark}) {
    EXPECT_EQ(s->spacing.item_spacing, (gui::Vec2{8, 8}));
    EXPECT_EQ(s->spacing.button_padding, (gui::Vec2{12, 6}));
    EXPECT_EQ(s->spacing.interact_size.y, 32);
    EXPECT_EQ(s->font(gui::TextStyle::Small).size, 12);
    EXPECT_EQ(s->font(gui::TextStyle::Body).size, 14);
    EXPECT_EQ(s->font(gui::TextStyle::Heading).size, 20);
    EXPECT_EQ(s->visuals.window_rounding, gui::Rounding::same(12));
    EXPECT_EQ(s->visuals.menu_rounding, gui::Rounding::same(10));
    EXPECT_EQ(s->visuals.popup_shadow.blur, 20);
    EXPECT_EQ(s->visuals.window_shadow.offset, (gui::Vec2{0, 16}));
  }
  EXPECT_EQ(light.visuals.widgets.inactive.bg_fill, Palette::LIGHT.field);
  EXPECT_EQ(dark.visuals.widgets.hovered.bg_stroke.color, Palette::DARK.accent);
  EXPECT_EQ(dark.visuals.widgets.open.weak_bg_fill, Palette::DARK.panel);
  EXPECT_EQ(light.visuals.selection.stroke, (gui::Stroke{2, Palette::LIGHT.accent}));
}

// One context serves all the cases, so each starts from the zoom and theme the case before it left
// behind, and each has to change at least the zoom.
TEST(Theme, ScaleAndThemeWriteOnlyOnChange) {
  auto ctx = gui::Context(gui::shared_fonts());
  kit::setup(ctx);
  struct Case { std::uint16_t scale; ThemePreference pref; bool system_dark; float zoom; gui::Theme theme; };
  // The first two rows set system_dark against the preference to show that an explicit choice
  // wins; the two System rows follow the flag. Scale is a percentage, so 125 becomes a zoom of
  // 1.25.
  for (auto c : {Case{100, ThemePreference::Light, true, 1.0f, gui::Theme::Light}, Case{125, ThemePreference::Dark, false, 1.25f, gui::Theme::Dark},
                 Case{200, ThemePreference::System, true, 2.0f, gui::Theme::Dark}, Case{150, ThemePreference::System, false, 1.5f, gui::Theme::Light}}) {
    gui::FrameOutput out = ctx.run({}, [&](gui::Context& cx) { theme::apply(cx, {c.scale, c.pref}, c.system_dark); });
    EXPECT_FLOAT_EQ(ctx.zoom_factor(), c.zoom);
    EXPECT_EQ(ctx.theme(), c.theme);
    // The same settings again cause no write and no repaint.
    out = ctx.run({}, [&](gui::Context& cx) { theme::apply(cx, {c.scale, c.pref}, c.system_dark); });
    // An infinite repaint_after means that nothing asked for another pass. The scale is printed on
    // failure to tell which case broke.
    EXPECT_TRUE(std::isinf(out.repaint_after)) << c.scale;
  }
  // Both themed styles keep the same sizes.
  EXPECT_EQ(ctx.style_of(gui::Theme::Light).spacing.item_spacing, ctx.style_of(gui::Theme::Dark).spacing.item_spacing);
}

// The gap below a section heading has to stay the same whatever item spacing surrounds it. The
// second half checks what a heading shows when its message can't be looked up.
TEST(Style, HeadingsSpacingAndFallbackSentence) {
  float y_after[2] = {};
  std::string heading_text;
  kit::Rig rig([&](gui::Ui& ui) {
    for (int i = 0; i < 2; ++i) {
      ui.scope([&](gui::Ui& s) {
        s.spacing().item_spacing.y = i == 0 ? 8 : 3;
        gui::Response r = style::section_heading(s, "Heading");
        gui::Rect next = s.allocate_space({10, 10});
        // Measures from the bottom of the heading to the top of the next allocated space, so it
        // includes both the item spacing and anything the heading adds itself.
        y_after[i] = next.min.y - r.rect.max.y;
      });
    }
  });
  EXPECT_FLOAT_EQ(y_after[0], 8);
  EXPECT_FLOAT_EQ(y_after[1], 8);  // 3 of spacing plus 5 added
  kit::Frame bare{[](gui::Ui& ui) { style::group_heading(ui, msg::Plain{"ui-general"}); }};
  bare.localized = false;
  // The frame goes in by reference, so the harness runs this very object, with localized already
  // off, and not a copy.
  gui::Harness h(std::ref(bare));
  h.run();
  EXPECT_NE(h.node(kUnavailableSentence), nullptr);
}

TEST(Focus, InputModeFollowsTheNewestDecisiveEvent) {
  auto ctx = gui::Context(gui::shared_fonts());
  // Runs one pass with the given events and returns the mode seen in it. The context is shared
  // between calls, so a pass without a decisive event reports the mode of the call before.
  auto mode_after = [&](std::vector<gui::Event> events) {
    gui::RawInput in;
    in.events = std::move(events);
    bool m = false;
    ctx.run(in, [&](gui::Context& c) {
      m = focus::keyboard_mode(c);
      EXPECT_EQ(focus::keyboard_mode(c), m);  // decided once per pass
    });
    return m;
  };
  gui::ev::Key key{gui::Key::A, true};
  gui::ev::Key key_up{gui::Key::A, false};
  gui::ev::PointerButton press{{5, 5}, gui::PointerButton::Primary, true};
  EXPECT_TRUE(mode_after({}));  // keyboard before any input
  EXPECT_FALSE(mode_after({key, press}));
  EXPECT_TRUE(mode_after({press, key}));
  // True is carried over from the call before: a key release, a pointer move and a wheel turn
  // leave the mode as it was.
  EXPECT_TRUE(mode_after({key_up, gui::ev::PointerMoved{{1, 1}}, gui::ev::Wheel{{0, 3}}}));  // nothing decisive
  EXPECT_FALSE(mode_after({gui::ev::TouchStart{{2, 2}}}));
  // Text alone does not bring keyboard mode back after the touch.
  EXPECT_FALSE(mode_after({gui::ev::Text{"x"}}));
}

TEST(Focus, RingOnlyInKeyboardModeAndNeverWhenDisabled) {
  bool ring = false, disabled_ring = false, focus_disabled = true;
  kit::Rig rig([&](gui::Ui& ui) {
    gui::Response r = form_controls::button::Button{"First", ui.make_id("first")}.ui(ui);
    ring = focus::visible(r);
    ui.scope([&](gui::Ui& s) {
      s.set_enabled(false);
      gui::Response d = form_controls::button::Button{"Off", s.make_id("off")}.ui(s);
      // Focus is requested in the first pass only. Asking again in each pass would pull focus back
      // from the button that Tab reaches later.
      if (focus_disabled) s.ctx().request_focus(d.id);
      focus_disabled = false;
      disabled_ring = focus::visible(d);
    });
  });
  // The test has sent no pointer input yet, so it is the disabled state and not pointer mode that
  // has to keep the ring away.
  EXPECT_FALSE(disabled_ring);
  rig.h.tab();
  // Another run lets the closure read focus::visible again with the new focus and mode.
  rig.run();
  EXPECT_TRUE(rig.h.get("First").focused);
  EXPECT_TRUE(ring);
  rig.h.click("First");
  rig.run();
  EXPECT_TRUE(rig.h.get("First").focused);
  EXPECT_FALSE(ring);  // pointer mode: focus kept, ring hidden
}

TEST(Tooltip, ArbitrationTable) {
  using tooltip::Owner;
  gui::Id a = gui::Id::from("a"), b = gui::Id::from("b");
  // The owner remembers who holds the tooltip and what was dismissed, so the calls on it form one
  // sequence with pass numbers that never fall. The boolean before the id is true for a pointer
  // request and false for keyboard focus; the last one is Escape.
  Owner r;
  EXPECT_TRUE(tooltip::decide(r, 1, true, a, false));
  EXPECT_FALSE(tooltip::decide(r, 1, true, b, false));  // first request of the pass wins
  // Escape suppresses the hovered widget's tooltip until the pointer leaves for a pass.
  EXPECT_FALSE(tooltip::decide(r, 2, true, a, true));
  // Escape was pressed in pass 2 only, yet a stays suppressed in pass 3 because the pointer has
  // not left it.
  EXPECT_FALSE(tooltip::decide(r, 3, true, a, false));
  EXPECT_TRUE(tooltip::decide(r, 4, true, b, false));
  // Nothing asked for a in passes 4 and 5, which counts as the pointer having left, so its
  // suppression is over by pass 6.
  EXPECT_TRUE(tooltip::decide(r, 6, true, a, false));
  // Keyboard focus on b while the pointer rests on a: only a's tooltip.
  Owner k;
  EXPECT_TRUE(tooltip::decide(k, 10, false, b, false));
  EXPECT_TRUE(tooltip::decide(k, 11, true, a, false));
  // Both requests fall in pass 11. The pointer's claim on a takes over the tooltip b had in pass
  // 10, and b is refused.
  EXPECT_FALSE(tooltip::decide(k, 11, false, b, false));
  // The pointer moves away: the keyboard tooltip stays dismissed for the same owner.
  EXPECT_FALSE(tooltip::decide(k, 12, false, b, false));
  EXPECT_FALSE(tooltip::decide(k, 13, false, b, false));
  // Focus moving to another widget shows its tooltip again; Escape dismisses it.
  EXPECT_TRUE(tooltip::decide(k, 14, false, a, false));
  EXPECT_FALSE(tooltip::decide(k, 15, false, a, true));
  EXPECT_FALSE(tooltip::decide(k, 16, false, a, false));
}

TEST(Tooltip, PlacementKeepsInsideTheWindow) {
  gui::Rect safe{{16, 16}, {784, 584}};
  gui::Vec2 size{100, 36};
  gui::Rect mid = tooltip::place(gui::Rect{{300, 300}, {340, 332}}, size, safe);
  // The box would end at 332 + 8 + 36 = 376, well above the safe bottom of 584, so it stays below
  // the anchor.
  EXPECT_FLOAT_EQ(mid.min.y, 332 + 8);  // below, left-aligned
  EXPECT_FLOAT_EQ(mid.min.x, 300);
  gui::Rect low = tooltip::place(gui::Rect{{300, 550}, {340, 582}}, size, safe);
  // Below, the box would end at 582 + 8 + 36 = 626, past 584. Above, it spans 506 to 542.
  EXPECT_FLOAT_EQ(low.max.y, 550 - 8);  // above
  EXPECT_FLOAT_EQ(low.min.x, 300);
  gui::Rect corner = tooltip::place(gui::Rect{{740, 550}, {782, 582}}, size, safe);
  EXPECT_FLOAT_EQ(corner.max.y, 550 - 8);
  // Left-aligned, the box would reach 740 + 100 = 840, past the safe right edge of 784, so it
  // lines up with the anchor's right edge and starts at 682.
  EXPECT_FLOAT_EQ(corner.max.x, 782);  // above, right-aligned
}

TEST(Tooltip, HoverDelayWrapEscapeAndBlankText) {
  std::string tip = "Open the project sidebar";
  gui::Rect blank;
  kit::Rig rig([&](gui::Ui& ui) {
    form_controls::button::Button b{tip, ui.make_id("side"), 0, true};
    b.icon = Icon::Sidebar;
    b.ui(ui);
    gui::Response other = ui.allocate_with_id(ui.make_id("blank"), {40, 40}, gui::Sense::click_());
    tooltip::kestrin_tooltip(other, "   ");
    blank = other.rect;
  });
  gui::Vec2 at = rig.h.get(tip).bounds.center();
  rig.h.move_to(at);
  rig.h.step();
  // Counts the tooltip nodes in the accessibility output of the last frame, so a step has to run
  // before each count for a change to show.
  auto tooltips = [&] {
    int n = 0;
    for (const auto& node : rig.h.output().access.nodes) n += node.info.role == gui::Role::Tooltip;
    return n;
  };
  EXPECT_EQ(tooltips(), 0);
  EXPECT_LT(rig.h.output().repaint_after, 1.0);  // asks to come back when the delay ends
  // Moving the clock on draws nothing by itself; the step after it is the pass in which the
  // elapsed delay is noticed.
  rig.h.advance(0.6);
  rig.h.step();
  EXPECT_EQ(tooltips(), 1);
  rig.h.key(gui::Key::Escape);
  rig.h.step();
  // The pointer still rests on the button, so this extra pass shows that the tooltip does not come
  // back after Escape.
  rig.h.step();
  EXPECT_EQ(tooltips(), 0);
  // Off and back on: shown again after the delay.
  rig.h.move_to({700, 500});
  // This pass without hover ends the Escape suppression. Moving straight back without it would
  // leave the tooltip dismissed.
  rig.h.step();
  rig.h.move_to(at);
  rig.h.step();
  rig.h.advance(0.6);
  rig.h.step();
  EXPECT_EQ(tooltips(), 1);
  // Blank text never shows: rest on the second widget, whose text is spaces.
  rig.h.rest_at(blank.center());
  EXPECT_EQ(tooltips(), 0);
}

TEST(Tooltip, LongTextWrapsAt360AndShortOneIsAtLeast36High) {
  std::string long_text;
  // Forty repeats of five characters make 200, far too long for a single line within the width
  // limit.
  for (int i = 0; i < 40; ++i) long_text += "word ";
  for (const std::string& text : {long_text, std::string("Short")}) {
    gui::Rect box;
    kit::Rig rig([&](gui::Ui& ui) {
      gui::Response r = ui.allocate_with_id(ui.make_id("w"), {40, 40}, gui::Sense::click_());
      tooltip::offer(ui.ctx(), r.id, r.rect, text, {true, false});
      // The area is looked up by an id built from the fixed name and the owner's id. It must match
      // the id the tooltip draws under, or box is never filled in.
      if (auto a = ui.ctx().area_rect(gui::Id::from("kestrin-tooltip").with(r.id))) box = *a;
    });
    rig.h.step();
    EXPECT_LE(box.width(), 360.5f);
    EXPECT_GE(box.height(), 36);
    if (text == long_text) {
      // A box over 60 high shows that the text really wrapped and was not cut to one line.
      EXPECT_GT(box.height(), 60);
    }
  }
}

TEST(Tooltip, FullValueOnlyWhenCut) {
  kit::Rig rig([&](gui::Ui& ui) {
    gui::Response narrow = ui.allocate_with_id(ui.make_id("narrow"), {40, 20}, gui::Sense::hover());
    tooltip::kestrin_full_value(narrow, "A very long project title", 14);
    gui::Response wide = ui.allocate_with_id(ui.make_id("wide"), {400, 20}, gui::Sense::hover());
    tooltip::kestrin_full_value(wide, "Fits", 14);
  });
  // The hover points are absolute, so they have to be adjusted if the frame's margin, the row
  // heights or the spacing change.
  rig.h.rest_at({30, 26});
  EXPECT_NE(rig.h.node("A very long project title"), nullptr);
  rig.h.rest_at({100, 52});
  EXPECT_EQ(rig.h.node("Fits"), nullptr);
}

TEST(Tooltip, KeyboardFocusShowsItAtOnceAndEscapeHidesIt) {
  kit::Rig rig([&](gui::Ui& ui) {
    // The closure makes no tooltip call: the icon button offers its own label as the tooltip.
    form_controls::button::Button b{"Previous month", ui.make_id("prev"), 0, true};
    b.icon = Icon::ChevronLeft;
    b.ui(ui);
  });
  auto tooltips = [&] {
    int n = 0;
    for (const auto& node : rig.h.output().access.nodes) n += node.info.role == gui::Role::Tooltip;
    return n;
  };
  rig.h.tab();
  // The clock is not advanced between Tab and the count, so a tooltip that waited for the hover
  // delay would be missed here.
  rig.run();
  EXPECT_TRUE(rig.h.get("Previous month").focused);
  EXPECT_EQ(tooltips(), 1);  // no hover delay for the keyboard
  rig.h.key(gui::Key::Escape);
  rig.run();
  EXPECT_EQ(tooltips(), 0);
}
