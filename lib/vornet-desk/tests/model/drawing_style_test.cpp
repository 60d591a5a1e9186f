// The drawing style editors: the transparency bar's steps and their storing,
// the full editor's fill row, and the desk storing an applied style once the
// pointer is released.
#include <vornet-desk/model/drawing_style.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include "model/model_rig.hpp"
#include "panels_rig.hpp"
#include "vornet-l10n/context.hpp"

namespace drawing_style_test {

using model_test::Rig;
namespace cmd = model_test::cmd;
namespace style = vornet::ui::model::drawing_style;
using vornet::ui::model::DrawingStyle;

// A step is 5 and stops at the ends: 3 goes down to 0 and 97 goes up to 100. Values aren't snapped
// to multiples of 5, so 3 goes up to 8. The ends matter because the type is unsigned and would
// wrap below zero.
TEST(DrawingStyleSteps, StayWithinZeroToHundred) {
  struct Case {
    std::uint8_t from, down, up;
  };
  const Case cases[] = {{3, 0, 8}, {97, 92, 100}, {100, 95, 100}, {0, 0, 5}, {45, 40, 50}, {95, 90, 100}, {5, 0, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(style::decreased(c.from), c.down) << int(c.from);
    EXPECT_EQ(style::increased(c.from), c.up) << int(c.from);
  }
}

// One editor drawn alone over the rig's application, every command kept.
struct StyleBench {
  Rig rig;
  // Shared with the editor, which sets it when a style is applied without being stored and clears
  // it once the style is stored.
  bool dirty = false;
  bool full = false;
  std::vector<cmd::SetDrawingStyle> sent;
  // Declared last so that the members its frame callback draws from are constructed before it.
  gui::Harness h{[this](gui::Context& ctx) { frame(ctx); }, {700, 400}};

  // The editor is built anew for each frame, so what must last between frames lives in the bench
  // or the application.
  void frame(gui::Context& ctx) {
    vornet::ui::style::install(ctx, gui::Theme::Light);
    model_test::english().install(ctx);
    gui::Area{gui::Id::from("bench"), {10, 10}}.show(ctx, [&](gui::Ui& ui) {
      ui.set_width(600);
      DrawingStyle editor{rig.app(), dirty,
                          [this](vornet::app::application::Command c) {
                            // The copy is taken before the command is moved into dispatch. Other
                            // kinds of command are passed on without being recorded.
                            if (auto* s = std::get_if<cmd::SetDrawingStyle>(&c.alternatives())) sent.push_back(*s);
                            rig.app().dispatch(std::move(c));
                          },
                          vornet::ui::numbers_of(model_test::english().regional())};
      if (full) editor.display(ui);
      else editor.bar_transparency(ui);
    });
  }
  // Dispatches straight to the application, past the recording callback, and then clears `sent`,
  // so a test sees only what its own clicks produce.
  void set(std::uint8_t transparency, bool rainbow, std::array<std::uint8_t, 3> fill) {
    rig.app().dispatch(cmd::SetDrawingStyle{transparency, rainbow, fill, false});
    settle();
    sent.clear();
  }
  void settle() { ASSERT_TRUE(h.run()); }
  const auto& settings() { return rig.app().state().settings; }
};

// From 97 a step would reach 102 and is held at 100. One click sends the same value twice, first
// with commit false to apply it and then with commit true to store it.
TEST(DrawingStyleBar, AStepIsAppliedThenStoredAtOnce) {
  StyleBench b;
  b.set(97, false, style::kDefaultFill);
  ASSERT_NE(panels_test::node(b.h, "97 %"), nullptr) << panels_test::dump(b.h);
  // Set by hand so that the click can be seen to clear it.
  b.dirty = true;
  b.h.click("Increase transparency");
  b.settle();
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_EQ(b.sent[0].transparency, 100);
  EXPECT_FALSE(b.sent[0].commit);
  EXPECT_EQ(b.sent[1].transparency, 100);
  EXPECT_TRUE(b.sent[1].commit);
  EXPECT_FALSE(b.dirty);
  EXPECT_EQ(b.settings().drawing_transparency, 100);
  EXPECT_NE(panels_test::node(b.h, "100 %"), nullptr);
  // At the top the bar has nothing to change and sends nothing.
  b.sent.clear();
  b.h.click("Increase transparency");
  b.settle();
  EXPECT_TRUE(b.sent.empty());
  b.set(3, false, style::kDefaultFill);
  b.h.click("Decrease transparency");
  b.settle();
  ASSERT_EQ(b.sent.size(), 2u);
  EXPECT_EQ(b.sent[1].transparency, 0);
  EXPECT_TRUE(b.sent[1].commit);
}

TEST(DrawingStyleEditor, FillRowFollowsTheChoiceAndResets) {
  StyleBench b;
  b.full = true;
  b.set(45, false, {0, 10, 255});
  EXPECT_NE(panels_test::node(b.h, "Transparency"), nullptr) << panels_test::dump(b.h);
  EXPECT_NE(panels_test::node(b.h, "#000AFF"), nullptr) << panels_test::dump(b.h);
  // Rainbow hides the colour; the colour comes back unchanged with Solid.
  b.set(45, true, {0, 10, 255});
  EXPECT_EQ(panels_test::node(b.h, "#000AFF"), nullptr);
  EXPECT_EQ(panels_test::node(b.h, "Fill color"), nullptr);
  b.set(45, false, {0, 10, 255});
  ASSERT_NE(panels_test::node(b.h, "#000AFF"), nullptr);
  // The colour's reset applies the default without storing it.
  ASSERT_TRUE(panels_test::click(b.h, "Reset Fill color to default")) << panels_test::dump(b.h);
  b.settle();
  // Unlike a step on the transparency bar, the reset sends a single uncommitted command and leaves
  // the style dirty, to be stored later.
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_FALSE(b.sent[0].commit);
  EXPECT_EQ(b.sent[0].fill, style::kDefaultFill);
  EXPECT_TRUE(b.dirty);
  EXPECT_NE(panels_test::node(b.h, "#FF6114"), nullptr);
}

TEST(DrawingStyleCommit, TheDeskStoresAnAppliedStyleOnceThePointerIsUp) {
  Rig rig;
  auto& view = rig.desk->widgets().model;
  // Recreates what an editor leaves behind: a style applied with commit false, and the dirty flag
  // raised. This direct dispatch isn't among the commands the rig counts, which is why the count
  // below is still 0.
  rig.app().dispatch(cmd::SetDrawingStyle{60, false, style::kDefaultFill, false});
  view.style_dirty = true;
  // Held down over the view (as while dragging a value): nothing is stored.
  rig.h.press(rig.view().center() + gui::Vec2{0, -200});
  rig.h.step();
  rig.h.step();
  EXPECT_EQ(rig.count<cmd::SetDrawingStyle>(), 0);
  EXPECT_TRUE(view.style_dirty);
  rig.h.release(rig.view().center() + gui::Vec2{0, -200});
  rig.settle();
  // The stored command carries the style already applied, at 60. Clearing the flag is what keeps
  // later frames from storing it again, as the second settle checks.
  auto sent = rig.sent<cmd::SetDrawingStyle>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].commit);
  EXPECT_EQ(sent[0].transparency, 60);
  EXPECT_FALSE(view.style_dirty);
  rig.settle();
  EXPECT_EQ(rig.count<cmd::SetDrawingStyle>(), 1);
}

}  // namespace drawing_style_test
