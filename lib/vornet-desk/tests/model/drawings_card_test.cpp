// The drawings panel's card on the whole desk: the drawing being prepared,
// and a failed drawing offered again.
#include <vornet-desk/model/drawings.hpp>

#include <vornet-desk/model/parts.hpp>
#include <vornet-widgets/style.hpp>

#include "model/model_rig.hpp"
#include "panels_rig.hpp"
#include "vornet-view/scene/scene.hpp"

namespace drawings_card_test {

using model_test::Rig;
namespace cmd = model_test::cmd;

// The GPU takes BC7 overlays: the drawing can be placed.
constexpr vornet::app::reader::ReadOptions kPlaceable{0, 4096, 2};

vornet::ui::model::drawing::Listed first_row(Rig& rig) {
  const auto& reader = rig.app().state().reader;
  auto rows = vornet::ui::model::drawing::listed(reader.shown_model()->choices, &reader.project()->rows);
  EXPECT_FALSE(rows.empty());
  return rows.empty() ? vornet::ui::model::drawing::Listed{} : rows[0];
}

void open_drawings(Rig& rig) {
  rig.app().dispatch(cmd::SetViewPanel{3});
  rig.settle();
  rig.commands.clear();
}

// The first drawing being prepared, none shown yet: the desk keeps the model
// on screen (no loading card), and the panel's card names the drawing's row
// with the preparing note and offers Cancel, not Change.
TEST(DrawingsCard, TheDrawingBeingPreparedIsNamedByItsRow) {
  Rig rig({}, true, {1280, 800}, false, kPlaceable);
  const auto row = first_row(rig);
  rig.app().dispatch(cmd::RequestDrawing{row.choice, 0});
  open_drawings(rig);
  ASSERT_TRUE(rig.app().state().reader.changing_drawing());
  EXPECT_NE(panels_test::node(rig.h, row.name), nullptr) << panels_test::dump(rig.h);
  EXPECT_NE(panels_test::node(rig.h, row.detail + " \u00b7 Preparing drawing\u2026 Esc cancels."), nullptr)
      << panels_test::dump(rig.h);
  EXPECT_EQ(rig.h.node("Change"), nullptr);
  ASSERT_NE(rig.h.node("Cancel"), nullptr);
  rig.h.click("Cancel");
  rig.settle();
  EXPECT_EQ(rig.count<cmd::CancelOpening>(), 1);
  EXPECT_EQ(rig.count<cmd::RequestDrawing>(), 0);
  EXPECT_FALSE(rig.app().state().reader.pending_drawing());
}

// A change over a shown drawing: the model and its drawing stay on screen,
// with the panels over them, and the card says the shown one stays until the
// new one is ready. The 3D view's rectangle is still laid out for the renderer.
TEST(DrawingsCard, TheShownDrawingStaysOnScreenWhileAChangeIsRead) {
  Rig rig({}, true, {1280, 800}, false, kPlaceable);
  const auto row = first_row(rig);
  rig.app().dispatch(cmd::RequestDrawing{row.choice, 0});
  ASSERT_TRUE(app_test::settle(rig.app()));
  ASSERT_TRUE(rig.app().state().reader.shown_model()->overlay);
  open_drawings(rig);
  const auto shown = rig.view();
  ASSERT_GT(shown.width(), 0.0f);

  rig.app().dispatch(cmd::RequestDrawing{row.choice, 1});  // the same drawing, now cutting
  rig.settle();
  ASSERT_TRUE(rig.app().state().reader.changing_drawing());
  EXPECT_NE(panels_test::node(rig.h, row.name + " stays shown until this one is ready."), nullptr)
      << panels_test::dump(rig.h);
  EXPECT_NE(rig.h.node("Cancel"), nullptr);
  EXPECT_EQ(rig.view(), shown);

  ASSERT_TRUE(app_test::settle(rig.app()));
  rig.settle();
  EXPECT_TRUE(rig.app().state().reader.shown_model()->overlay->cut);
  EXPECT_EQ(panels_test::node(rig.h, row.name + " stays shown until this one is ready."), nullptr);
}

// A change that fails over a cutting drawing: the card names the failed row
// and Try again asks for it once more, cutting as the shown one does; the
// request running drops the failure and its button.
TEST(DrawingsCard, TryAgainRequestsTheFailedChoiceWithTheShownCut) {
  Rig rig({}, true, {1280, 800}, false, kPlaceable);
  const auto row = first_row(rig);
  rig.app().dispatch(cmd::RequestDrawing{row.choice, 1});
  ASSERT_TRUE(app_test::settle(rig.app()));
  const auto& overlay = rig.app().state().reader.shown_model()->overlay;
  ASSERT_TRUE(overlay && overlay->cut);
  rig.faults->changed = true;  // the next read of the book fails
  rig.app().dispatch(cmd::RequestDrawing{row.choice, 0});
  ASSERT_TRUE(app_test::settle(rig.app()));
  ASSERT_TRUE(rig.app().state().reader.failed_drawing());
  open_drawings(rig);
  EXPECT_NE(panels_test::node(rig.h, "Couldn\u2019t place " + row.name + "."), nullptr) << panels_test::dump(rig.h);
  ASSERT_NE(rig.h.node("Try again"), nullptr) << panels_test::dump(rig.h);
  rig.h.click("Try again");
  rig.settle();
  const auto sent = rig.sent<cmd::RequestDrawing>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].index, row.choice);
  EXPECT_EQ(sent[0].choice, 1);
  EXPECT_FALSE(rig.app().state().reader.failed_drawing());
  EXPECT_EQ(rig.h.node("Try again"), nullptr);
}

// With no drawing shown a failure shows in the list, which offers no Try again.
TEST(DrawingsCard, AFailureWithoutAShownDrawingIsNotedInTheList) {
  Rig rig({}, true);  // no overlay format: placing fails
  const auto row = first_row(rig);
  rig.app().dispatch(cmd::RequestDrawing{row.choice, 0});
  ASSERT_TRUE(app_test::settle(rig.app()));
  open_drawings(rig);
  EXPECT_NE(panels_test::node(rig.h, "Couldn\u2019t place " + row.name + "."), nullptr) << panels_test::dump(rig.h);
  EXPECT_NE(panels_test::node_right_of(rig.h, row.name, rig.view().min.x), nullptr);
  EXPECT_EQ(rig.h.node("Try again"), nullptr);
}

}  // namespace drawings_card_test
