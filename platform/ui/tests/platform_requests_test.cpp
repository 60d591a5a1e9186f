// Input the viewer binds beyond plain text editing: taking keys out of the
// input, the pointer's extra buttons, the arrow lock of a focused view, the
// open-popup query, and the cursor and full-screen requests.
#include <gui/harness.hpp>
#include <gui/widgets.hpp>

#include <gtest/gtest.h>

namespace {

TEST(PlatformRequests, TakenKeysAreGoneForLaterHandlers) {
  std::vector<gui::Key> taken;
  bool f1_seen_later = false, escape_seen_later = false;
  gui::Harness h([&](gui::Context& ctx) {
    // The filter ignores the pressed flag, so a matching release is taken as well; only presses
    // are recorded.
    for (const auto& k : ctx.take_keys([](const gui::ev::Key& k) { return k.key == gui::Key::Escape && !k.mods.any(); }))
      if (k.pressed) taken.push_back(k.key);
    // Asked after take_keys, so only what the filter left can show up here. The |= keeps a
    // sighting from an earlier frame, which a later frame without the key would otherwise
    // overwrite.
    escape_seen_later |= ctx.key_pressed(gui::Key::Escape);
    f1_seen_later |= ctx.key_pressed(gui::Key::F1);
  });
  h.key(gui::Key::Escape);
  h.key(gui::Key::F1);
  // With a modifier set, mods.any() is true and the filter passes this press over, so taken still
  // holds a single Escape.
  h.key(gui::Key::Escape, gui::Modifiers{false, false, true, false});
  h.step();
  EXPECT_EQ(taken, std::vector<gui::Key>{gui::Key::Escape});
  EXPECT_TRUE(escape_seen_later) << "the shifted press stays";
  EXPECT_TRUE(f1_seen_later);
}

TEST(PlatformRequests, ExtraButtonsAreConsumedOnce) {
  int back = 0, again = 0;
  gui::Harness h([&](gui::Context& ctx) {
    // Both calls run in the same frame: the first uses up the press, leaving nothing for the
    // second.
    back += ctx.consume_pointer_button(gui::PointerButton::Extra1) ? 1 : 0;
    again += ctx.consume_pointer_button(gui::PointerButton::Extra1) ? 1 : 0;
  });
  h.push(gui::ev::PointerButton{{10, 10}, gui::PointerButton::Extra1, true, {}});
  h.step();
  EXPECT_EQ(back, 1);
  EXPECT_EQ(again, 0);
}

TEST(PlatformRequests, ArrowsLockedOnlyWhileTheViewHasFocus) {
  bool locked = false;
  gui::Id view_id;
  gui::Harness h([&](gui::Context& ctx) {
    // Read before the panel below can renew the lock, so this reports a lock set in an earlier
    // frame.
    locked = ctx.arrows_locked();
    gui::central_panel(ctx, {}, {}, [&](gui::Ui& ui) {
      gui::Response view = ui.allocate({200, 200}, gui::Sense::click_());
      view_id = view.id;
      if (view.has_focus) ctx.lock_arrows(view.id);
    });
  });
  // This frame also fills view_id, which request_focus needs.
  h.step();
  EXPECT_FALSE(locked);
  h.ctx().request_focus(view_id);
  // One frame for the focused view to set the lock, another to read it.
  h.step();
  h.step();
  EXPECT_TRUE(locked);
}

TEST(PlatformRequests, CursorFullscreenAndPopupQuery) {
  bool open_seen = false;
  gui::Harness h([&](gui::Context& ctx) {
    ctx.set_cursor(gui::CursorIcon::Grabbing);
    ctx.request_fullscreen(true);
    open_seen = ctx.any_popup_open();
  });
  h.step();
  EXPECT_EQ(h.output().platform.cursor, gui::CursorIcon::Grabbing);
  ASSERT_TRUE(h.output().platform.fullscreen.has_value());
  EXPECT_TRUE(*h.output().platform.fullscreen);
  EXPECT_FALSE(open_seen);
  h.ctx().open_popup(gui::Id::from("p"));
  h.step();
  EXPECT_TRUE(open_seen);
}

}  // namespace
