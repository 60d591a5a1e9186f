// Buttons, rows, check boxes, fields, number edits, option rows, floating
// cards, reset buttons and icons.
#include "fixture.hpp"

#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/icons.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/reset.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace vornet::ui;
using namespace vornet::ui::form_controls;
using gui::Color32;

// Drives the form controls without a window and checks what they paint, report and change. Most
// tests build a kit::Rig around a lambda that creates the controls anew on each frame, while
// captured locals hold the values being edited. The rig draws once on construction, so a test can
// read bounds and accessibility nodes at once; after that it sends input, runs the rig and looks
// again. The button look and icon tests call the painting code directly and need no rig. Within a
// test the steps build on each other, since focus and values carry over from one to the next.
TEST(ButtonLook, TableOfTonesAndStates) {
  const Palette& p = Palette::LIGHT;
  using button::paint;
  struct Case { ButtonTone tone; button::ButtonState s; bool plain; float w; Color32 stroke, fill, text; };
  const Case cases[] = {
      {ButtonTone::Primary, {false, true, Pointer::Idle}, false, 1, p.disabled_text, p.field, p.disabled_text},
      {ButtonTone::Primary, {false, false, Pointer::Hovered}, false, 0, {}, p.field, p.disabled_text},
      {ButtonTone::Primary, {true, false, Pointer::Hovered}, false, 0, {}, p.accent_hovered, p.on_accent},
      {ButtonTone::Secondary, {true, false, Pointer::Idle}, false, 1, p.muted_text, p.panel, p.text},
      {ButtonTone::Secondary, {true, false, Pointer::Pressed}, false, 1, p.accent, p.pressed, p.text},
      // A selected toggle differs from an unselected one at rest.
      {ButtonTone::Secondary, {true, true, Pointer::Idle}, false, 1, p.accent, p.highlight, p.accent},
      {ButtonTone::Secondary, {true, true, Pointer::Hovered}, false, 1, p.accent, p.highlight_hovered, p.accent},
      {ButtonTone::Quiet, {true, false, Pointer::Idle}, false, 0, {}, {}, p.text},
      {ButtonTone::Quiet, {true, false, Pointer::Hovered}, true, 0, {}, p.highlight, p.text},
      {ButtonTone::Quiet, {true, false, Pointer::Hovered}, false, 1, p.accent, p.highlight, p.text},
      {ButtonTone::Quiet, {true, true, Pointer::Hovered}, false, 1, p.accent, p.highlight_hovered, p.accent},
      {ButtonTone(7), {true, true, Pointer::Idle}, true, 0, {}, p.highlight, p.text},
  };
  for (const Case& c : cases) {
    auto look = paint(p, c.tone, c.s, c.plain);
    EXPECT_EQ(look.stroke_width, c.w);
    // A zero width draws no outline, so rows with width 0 leave the stroke colour empty and it is
    // not compared.
    if (c.w > 0) {
      EXPECT_EQ(look.stroke, c.stroke);
    }
    EXPECT_EQ(look.fill, c.fill);
    EXPECT_EQ(look.text, c.text);
  }
}

TEST(Button, WidthTruncationClicksAndKeyboard) {
  int clicks = 0;
  float narrow_width = 0;
  kit::Rig rig([&](gui::Ui& ui) {
    if (button::Button{"OK", ui.make_id("ok"), 120}.ui(ui).clicked) ++clicks;
    // The scope keeps the 100-point width from reaching controls added to the outer panel later.
    ui.scope([&](gui::Ui& s) {
      s.set_width(100);
      button::Button b{"A label far too long for this narrow panel", s.make_id("long")};
      b.truncate = true;
      narrow_width = b.ui(s).rect.width();
    });
  });
  EXPECT_FLOAT_EQ(rig.h.get("OK").bounds.width(), 120);
  EXPECT_FLOAT_EQ(rig.h.get("OK").bounds.height(), 32);
  // The half point above 100 leaves room for rounding; the untruncated label would need far more
  // than that.
  EXPECT_LE(narrow_width, 100.5f);
  rig.h.click("OK");
  rig.run();
  // Space reaches the button because the click left it focused. The total of 2 is one count for
  // the click and one for the key, so an activation counted on both press and release would fail
  // here.
  rig.h.key(gui::Key::Space);
  rig.run();
  EXPECT_EQ(clicks, 2);
}

TEST(ListRowAndCheckbox, PaintAndToggle) {
  bool checked = false;
  gui::Response box;
  kit::Rig rig([&](gui::Ui& ui) {
    // This box has an empty label, so its height is that of the bare box, and the labelled box
    // below it is the one that gets clicked by name.
    box = checkbox::checkbox_text(ui, checked, "");
    checkbox::checkbox_text(ui, checked, "Follow current time");
    list_row::paint(ui, gui::Rect{{16, 200}, {216, 236}}, {true, false, Pointer::Idle});
  });
  EXPECT_FLOAT_EQ(box.rect.height(), 18);
  // The selected row: highlight fill and the 3-point accent bar at its left edge.
  bool fill = false, bar = false;
  for (const auto& prim : rig.h.output().primitives)
    for (const auto& v : prim.mesh.vertices) {
      // The search area is the row's rectangle grown by one point on each side, so vertices lying
      // just outside the edge still count. One matching vertex is enough.
      if (v.color == Palette::LIGHT.highlight && gui::Rect{{15, 199}, {217, 237}}.contains(v.pos)) fill = true;
      // The row starts at x 16, so a 3-point bar ends at 19, below the limit of 20. The y limits
      // lie 11 points either side of the row's centre at 218, which keeps vertices at the row's
      // corners from passing as the bar.
      if (v.color == Palette::LIGHT.accent && v.pos.x < 20 && v.pos.y > 207 && v.pos.y < 229) bar = true;
    }
  EXPECT_TRUE(fill);
  EXPECT_TRUE(bar);
  rig.h.click("Follow current time");
  rig.run();
  EXPECT_TRUE(checked);
  EXPECT_EQ(rig.h.get("Follow current time").info.selected, true);
  rig.h.key(gui::Key::Space);
  rig.run();
  EXPECT_FALSE(checked);
}

TEST(TextField, InvalidOutlineAndCharLimit) {
  std::string value;
  bool invalid = true;
  kit::Rig rig([&](gui::Ui& ui) {
    // The field object is rebuilt on each frame. The text survives in value, and the unchanging id
    // is what lets focus carry over from the click to the typing.
    text::TextField f{"Length", &value, ui.make_id("len"), 16, invalid};
    f.show(ui, 200);
  });
  rig.h.click("Length");
  rig.run();
  rig.h.type("12345678901234567890");
  rig.run();
  // Twenty characters were typed and the limit is 16, so the last four are dropped. Being marked
  // invalid does not stop the field from taking text.
  EXPECT_EQ(value, "1234567890123456");
}

TEST(Number, FieldRefusesBadTextAndClamps) {
  std::uint32_t seconds = 30;
  kit::Rig rig([&](gui::Ui& ui) { number::number(ui, seconds, {1, 600}, " s"); });
  // Finds the field under either role, so the lookup works whether it reports itself as a spin
  // button or as a text input. The node is returned by value and stays usable after the next
  // frame.
  auto spin = [&] {
    for (const auto& n : rig.h.output().access.nodes)
      if (n.info.role == gui::Role::SpinButton || n.info.role == gui::Role::TextInput) return n;
    ADD_FAILURE() << "no number field";
    return gui::AccessNode{};
  };
  EXPECT_EQ(spin().info.value, "30 s");
  EXPECT_FLOAT_EQ(spin().bounds.width(), 80);
  struct Case { const char* typed; std::uint32_t expect; };
  // The rows share one value, so their order matters. "4,5" and "abc" expect 45 because refused
  // text leaves the result of the first row in place. Numbers outside 1 to 600 are accepted and
  // clamped: 9000 becomes 600 and 0 becomes 1.
  for (auto c : {Case{"45", 45}, Case{"4,5", 45}, Case{"abc", 45}, Case{"9000", 600}, Case{"1 000", 600}, Case{"0", 1}}) {
    rig.h.click_at(spin().bounds.center());
    rig.run();
    // Selecting everything first makes the typed text replace the old value instead of being
    // inserted into it.
    rig.h.key(gui::Key::A, {false, true, false, false});
    rig.h.type(c.typed);
    rig.h.key(gui::Key::Enter);
    rig.run();
    EXPECT_EQ(seconds, c.expect) << c.typed;
  }
}

TEST(Number, StepperBoundsStepsAndDisabledButtons) {
  float value = 0.9f;
  // An unsigned 8-bit value makes the lower bound worth testing: 1 minus the step of 3 would wrap
  // to 254 if it were subtracted in this type, and a clamp would then give 4 instead of 0.
  std::uint8_t rings = 3;
  auto numbers = kit::numbers("en-US");
  kit::Rig rig([&](gui::Ui& ui) {
    number::stepper(ui, 200, "Sensitivity", value, {0.1f, 1.0f}, 0.25f, 8, numbers, 0, 2, "");
    number::stepper(ui, 200, "Rings", rings, {0, 4}, 3, 8, numbers, "");
  });
  rig.h.click(kit::isolated("Increase ", "Sensitivity"));
  rig.run();
  // 0.9 plus the step of 0.25 is 1.15, which is cut to the upper bound. Exact arrival matters
  // because the Increase button is expected to be disabled there.
  EXPECT_FLOAT_EQ(value, 1.0f);  // lands exactly on the bound
  EXPECT_FALSE(rig.h.get(kit::isolated("Increase ", "Sensitivity")).info.enabled);
  EXPECT_TRUE(rig.h.get(kit::isolated("Decrease ", "Sensitivity")).info.enabled);
  rig.h.click(kit::isolated("Increase ", "Rings"));
  rig.run();
  // The step of 3 overshoots at both ends: 3 goes to 6 and is cut to 4, then 4 goes to 1, and 1
  // goes below zero and is cut to 0.
  EXPECT_EQ(rings, 4);
  rig.h.click(kit::isolated("Decrease ", "Rings"));
  rig.run();
  EXPECT_EQ(rings, 1);
  rig.h.click(kit::isolated("Decrease ", "Rings"));
  rig.run();
  EXPECT_EQ(rings, 0);
  EXPECT_FALSE(rig.h.get(kit::isolated("Decrease ", "Rings")).info.enabled);
  EXPECT_TRUE(rig.h.output().id_clashes.empty());
}

TEST(Number, StepperValueWidthHasAFloor) {
  gui::Rect value_rect;
  kit::Rig rig([&](gui::Ui& ui) {
    float v = 1;
    number::stepper(ui, 80, "Narrow", v, {0, 2}, 1, 8, kit::numbers("en-US"), 0, 0, "");
  });
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::SpinButton) value_rect = n.bounds;
  // The whole stepper is given just 80 points, yet the value between its buttons keeps 24.
  EXPECT_FLOAT_EQ(value_rect.width(), 24);
}

TEST(Number, FormatPinnedWhileTyping) {
  float value = 2.5f;
  std::shared_ptr<const Numbers> fmt = kit::numbers("en-US");
  // The lambda captures fmt by reference, so assigning a new format below takes effect from the
  // next frame drawn, as a change of region would.
  kit::Rig rig([&](gui::Ui& ui) { number::stepper(ui, 240, "Scale", value, {0, 100}, 1, 8, fmt, 0, 2, ""); });
  gui::Rect spin;
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::SpinButton) spin = n.bounds;
  EXPECT_NE(rig.h.output().access.to_json().find("2.5"), std::string::npos);
  rig.h.click_at(spin.center());
  rig.run();
  fmt = kit::numbers("de-DE");  // the region changes while typing
  rig.h.key(gui::Key::A, {false, true, false, false});
  // In German formats the point is not the decimal sign, so 7.5 can be read as seven and a half
  // here only with the English format held since editing began.
  rig.h.type("7.5");
  rig.h.key(gui::Key::Enter);
  rig.run();
  EXPECT_FLOAT_EQ(value, 7.5f);  // read with the format in force when typing began
  rig.h.click_at(spin.center());
  rig.run();
  rig.h.key(gui::Key::A, {false, true, false, false});
  rig.h.type("3,25");
  rig.h.key(gui::Key::Enter);
  rig.run();
  EXPECT_FLOAT_EQ(value, 3.25f);  // after focus left, the new format applies
}

TEST(Number, ScrubberHandleAndSliders) {
  std::uint32_t pos = 50;
  float mult = 1;
  gui::Response scrub;
  kit::Rig rig([&](gui::Ui& ui) {
    scrub = slider::scrubber(ui, pos, {0, 100});
    slider::multiplier(ui, mult, {0, 8}, msg::Plain{"ui-transparency"});
  });
  EXPECT_FLOAT_EQ(scrub.rect.height(), 20);
  EXPECT_FLOAT_EQ(scrub.rect.height() / 2.5f, 8);
  // Clicking near the right end moves the position there.
  rig.h.click_at({scrub.rect.max.x - 9, scrub.rect.center().y});
  rig.run();
  // A click nine points short of the right edge must still give the last position exactly, not
  // merely a value close to it.
  EXPECT_EQ(pos, 100u);
}

TEST(Row, LabelCellEndsBeforeTheEditorAndIdsAreScoped) {
  bool a = false, b = false;
  gui::Rect label_rect;
  kit::Rig rig([&](gui::Ui& ui) {
    row::row(ui, msg::Plain{"ui-follow-current-time"}, 18, [&](gui::Ui& cell, const gui::Response& label) {
      label_rect = label.rect;
      return checkbox::checkbox_text(cell, a, "");
    });
    row::row(ui, msg::Plain{"ui-summer-time"}, 18, [&](gui::Ui& cell, const gui::Response&) { return checkbox::checkbox_text(cell, b, ""); });
  });
  // The panel is 800 wide with a margin of 16. Taking off the 18-point editor and a 12-point gap
  // leaves 754 as the furthest the label may reach, plus half a point for rounding.
  EXPECT_LE(label_rect.max.x, 800 - 16 - 18 - 12 + 0.5f);
  std::vector<gui::Rect> boxes;
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::CheckBox) boxes.push_back(n.bounds);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FLOAT_EQ(boxes[0].max.x, 800 - 16);  // right-aligned in the editor column
  // Both boxes have empty labels, so the click goes by position. Their ids would also coincide if
  // each row did not scope its own, and a click could then reach the wrong flag.
  rig.h.click_at(boxes[1].center());
  rig.run();
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(rig.h.output().id_clashes.empty());
}

TEST(Floating, PivotConstraintWidthAndBareCard) {
  gui::Response right_top, bottom, fixed, bare;
  bool styler_called = false;
  kit::Frame frame{[&](gui::Ui& ui) {
    gui::Context& ctx = ui.ctx();
    // With this pivot the given point is the card's top right corner, so the card grows to the
    // left and downwards from (400, 100).
    right_top = floating::Floating::make(gui::Id::from("rt"), {400, 100}).pivot(gui::Align2::RightTop).show(ctx, [](gui::Ui& c) {
      gui::label(c, "Right top");
    });
    // Ten points from the corner of an 800 by 600 screen there is no room for a card, so it has to
    // be moved back inside.
    bottom = floating::Floating::make(gui::Id::from("edge"), {790, 590}).show(ctx, [](gui::Ui& c) { gui::label(c, "Edge"); });
    fixed = floating::Floating::make(gui::Id::from("fixed"), {20, 300}).width(360).show(ctx, [](gui::Ui& c) { gui::label(c, "Narrow"); });
    bare = floating::Floating::make(gui::Id::from("bare"), {20, 400})
               .bare()
               .frame([&](gui::Ui&, floating::Card c) {
                 styler_called = true;
                 return c;
               })
               .show(ctx, [](gui::Ui& c) { gui::label(c, "Chip"); });
  }};
  // The frame is passed by reference so that its ready flag and body stay in this one object. It
  // must be declared before the harness, which calls it on each run.
  gui::Harness h(std::ref(frame), {800, 600});
  ASSERT_TRUE(h.run().has_value());
  EXPECT_FLOAT_EQ(right_top.rect.max.x, 400);
  EXPECT_FLOAT_EQ(right_top.rect.min.y, 100);
  EXPECT_LE(bottom.rect.max.x, 800.01f);
  EXPECT_LE(bottom.rect.max.y, 600.01f);
  EXPECT_FLOAT_EQ(fixed.rect.width(), 360);
  // A bare card skips the card frame altogether, so the styler is not called even though one was
  // given.
  EXPECT_FALSE(styler_called);
  // The standard card: margin 12 around the label.
  EXPECT_FLOAT_EQ(h.get("Right top").bounds.max.x, 400 - 12);
  EXPECT_FLOAT_EQ(h.get("Chip").bounds.min.x, 20);
}

TEST(Reset, DisabledAtDefaultClickRestoresNaNDiffers) {
  float sensitivity = 2;
  bool flag = true;
  // NaN is unequal to any number, so its reset button must be enabled. A test for a difference
  // above some tolerance would be false for NaN and would leave the button disabled.
  float nan_value = std::nanf("");
  kit::Rig rig([&](gui::Ui& ui) {
    preference_controls::reset(ui, sensitivity, 1.0f, msg::Plain{"ui-mouse-sensitivity-times"});
    preference_controls::reset(ui, flag, true, std::string("Follow"));
    preference_controls::reset(ui, nan_value, 0.5f, msg::Plain{"ui-transparency"});
  });
  EXPECT_TRUE(rig.h.get(kit::isolated("Reset ", "Mouse sensitivity (×)", " to default")).info.enabled);
  EXPECT_FALSE(rig.h.get(kit::isolated("Reset ", "Follow", " to default")).info.enabled);
  EXPECT_TRUE(rig.h.get(kit::isolated("Reset ", "Transparency (%)", " to default")).info.enabled);
  rig.h.click(kit::isolated("Reset ", "Mouse sensitivity (×)", " to default"));
  rig.run();

  EXPECT_EQ(sensitivity, 1.0f);
  EXPECT_FALSE(rig.h.get(kit::isolated("Reset ", "Mouse sensitivity (×)", " to default")).info.enabled);
  // Keyboard activation of the focused button resets too.
  rig.h.tab();
  rig.run();
  rig.h.key(gui::Key::Enter);
  rig.run();
  EXPECT_EQ(nan_value, 0.5f);
  // Hovering a disabled reset button still explains it.
  rig.h.rest_at(rig.h.get(kit::isolated("Reset ", "Follow", " to default")).bounds.center());
  int tooltips = 0;
  // The tooltip carries the same text as the button, so the role tells them apart. Adding the
  // comparison results counts the matches, and a duplicate tooltip would fail as well as a missing
  // one.
  for (const auto& n : rig.h.output().access.nodes) tooltips += n.info.role == gui::Role::Tooltip && n.info.label == kit::isolated("Reset ", "Follow", " to default");
  EXPECT_EQ(tooltips, 1);
}

TEST(Icons, GridMappingStrokesAndCurves) {
  auto ctx = gui::Context(gui::shared_fonts());
  // Runs one frame in which nothing but the icon is painted, so the first primitive in the output
  // belongs to that icon.
  auto shapes_of = [&](Icon icon, float size) {
    gui::FrameOutput out = ctx.run({}, [&](gui::Context& c) {
      gui::LayerId layer{gui::Order::Background, gui::Id::from("icons")};
      icons::paint_sized(gui::Painter(&c, layer, gui::Rect::everything()), icon, Color32::black(), 0, 0, size);
    });
    return out;
  };
  // Kinds 9 and 10 draw the same.
  auto a = shapes_of(Icon::CircularArrow, 24), b = shapes_of(Icon::CircularArrowAlt, 24);
  ASSERT_EQ(a.primitives.size(), b.primitives.size());
  EXPECT_EQ(a.primitives[0].mesh.vertices.size(), b.primitives[0].mesh.vertices.size());
  // Size 12 halves every coordinate of size 24.
  auto big = shapes_of(Icon::Plus, 24), small = shapes_of(Icon::Plus, 12);
  float max_big = 0, max_small = 0;
  for (const auto& v : big.primitives[0].mesh.vertices) max_big = std::max(max_big, v.pos.x);
  for (const auto& v : small.primitives[0].mesh.vertices) max_small = std::max(max_small, v.pos.x);
  EXPECT_NEAR(max_big, 19 + 1, 0.01f);  // end + square cap
  // Half of the large extent of 20 is 10; the factor of 0.6 allows up to 12, which leaves some
  // room for edge vertices that do not scale.
  EXPECT_LT(max_small, max_big * 0.6f);
  for (int k = 0; k < kIconCount; ++k) EXPECT_FALSE(shapes_of(Icon(k), 24).primitives.empty()) << k;
  // The cubic stays within 0.1 point of the curve.
  std::vector<gui::Vec2> pts{{0, 0}};
  icons::extend_cubic(pts, {0, 100}, {100, 100}, {100, 0});
  // Flattening strays furthest from the curve between its points, so the middle of each segment is
  // measured, not its ends.
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    gui::Vec2 mid = (pts[i] + pts[i + 1]) / 2;
    float best = 1e9f;
    for (int s = 0; s <= 2000; ++s) {
      float t = float(s) / 2000, u = 1 - t;
      // The term for the start point is left out because the curve starts at (0, 0). Neighbouring
      // samples lie at most 0.15 point apart, since the curve's speed never exceeds 300 and t
      // moves in steps of 1/2000.
      gui::Vec2 q = gui::Vec2{0, 100} * (3 * u * u * t) + gui::Vec2{100, 100} * (3 * u * t * t) + gui::Vec2{100, 0} * (t * t * t);
      best = std::min(best, (q - mid).length());
    }
    EXPECT_LT(best, 0.1f);
  }
  // The curve starts from the last point already in the list. With an empty list there is no
  // start, and nothing may be added.
  std::vector<gui::Vec2> empty;
  icons::extend_cubic(empty, {1, 1}, {2, 2}, {3, 3});
  EXPECT_TRUE(empty.empty());
}
