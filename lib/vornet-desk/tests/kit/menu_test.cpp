// A menu popup opened from a button at the window's foot opens upward, clear
// of its button; from a button with room below it opens below.
#include <vornet-desk/kit/menu.hpp>

#include <gui/harness.hpp>

#include <gtest/gtest.h>

namespace {

namespace menu = vornet::ui::menu;

TEST(MenuPopup, OpensUpwardWhereThereIsNoRoomBelow) {
  for (const float top : {20.0f, 560.0f}) {
    gui::Rect anchor;
    gui::Harness h(
        [&](gui::Context& ctx) {
          gui::central_panel(ctx, gui::Color32::white(), gui::Margin::same(0), [&](gui::Ui& ui) {
            ui.add_space(top);
            gui::Response more = gui::selectable_label(ui, ui.make_id("more"), false, "More");
            anchor = more.rect;
            menu::popup(more, "test-more").show(ui, [&](gui::Ui& list) {
              for (const char* row : {"First", "Second", "Third", "Fourth"})
                gui::selectable_label(list, list.make_id(row), false, row, 200);
            });
          });
        },
        {800, 600});
    ASSERT_TRUE(h.run().has_value());
    h.click("More");
    ASSERT_TRUE(h.run().has_value());
    const gui::Rect first = h.get("First").bounds, fourth = h.get("Fourth").bounds;
    EXPECT_LE(fourth.max.y, 600.0f) << top;
    EXPECT_GE(first.min.y, 0.0f) << top;
    const bool below = first.min.y >= anchor.max.y, above = fourth.max.y <= anchor.min.y;
    EXPECT_TRUE(below || above) << "the menu covers its button at " << top;
    EXPECT_EQ(below, top < 300) << top;
  }
}

}  // namespace
