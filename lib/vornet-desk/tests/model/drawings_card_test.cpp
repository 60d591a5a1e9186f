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
  auto rows = vornet::ui::model::drawing::listed(rig.app().state().reader.shown_model()->choices);
  EXPECT_FALSE(rows.empty());
  return rows.empty() ? vornet::ui::model::drawing::Listed{} : rows[0];
}

void open_drawings(Rig& rig) {
  rig.app().dispatch(cmd::SetViewPanel{3});
  rig.settle();
  rig.commands.clear();
}

// The panel body drawn alone over the rig's application: the desk covers
// its content with the loading card while a drawing is read.
struct PanelBench {
  Rig& rig;
  vornet::ui::model::ModelView view;
  vornet::ui::ShellState shell;
  vornet::ui::WorkspaceLayout layout;
  gui::Harness h{[this](gui::Context& ctx) { frame(ctx); }, {500, 600}};

  explicit PanelBench(Rig& r) : rig(r) {}
  void frame(gui::Context& ctx) {
    vornet::ui::style::install(ctx, gui::Theme::Light);
    model_test::english().install(ctx);
    vornet::ui::DeskFrame desk{ctx, rig.app(), rig.services, model_test::english(), shell, layout, {{0, 0}, {500, 600}}};
    std::function<void(const model_test::Command&)> observer = [this](const model_test::Command& c) {
      if (const auto* t = std::get_if<cmd::RequestDrawing>(&c)) rig.commands.emplace_back(*t);
      if (const auto* t = std::get_if<cmd::CancelOpening>(&c)) rig.commands.emplace_back(*t);
    };
    desk.observer = &observer;
    gui::Area{gui::Id::from("bench"), {10, 10}}.show(ctx, [&](gui::Ui& ui) {
      ui.set_width(320);
      vornet::ui::model::ModelParts{view, desk}.drawing_controls(ui);
    });
  }
  void settle() { ASSERT_TRUE(h.run()); }
};

// The first drawing being prepared, none shown yet: the card names its row
// with the preparing note and offers Cancel, not Change.
TEST(DrawingsCard, TheDrawingBeingPreparedIsNamedByItsRow) {
  Rig rig({}, true, {1280, 800}, false, kPlaceable);
  const auto row = first_row(rig);
  rig.app().dispatch(cmd::RequestDrawing{row.choice, 0});
  rig.commands.clear();
  PanelBench b(rig);
  b.settle();
  EXPECT_NE(panels_test::node(b.h, row.name), nullptr) << panels_test::dump(b.h);
  EXPECT_NE(panels_test::node(b.h, row.detail + " \u00b7 Preparing drawing\u2026 Esc cancels."), nullptr)
      << panels_test::dump(b.h);
  EXPECT_EQ(b.h.node("Change"), nullptr);
  ASSERT_NE(b.h.node("Cancel"), nullptr);
  b.h.click("Cancel");
  b.settle();
  EXPECT_EQ(rig.count<cmd::CancelOpening>(), 1);
  EXPECT_EQ(rig.count<cmd::RequestDrawing>(), 0);
  EXPECT_FALSE(rig.app().state().reader.pending_drawing());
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
  EXPECT_NE(rig.h.node(row.name + " \u00b7 " + row.detail), nullptr);
  EXPECT_EQ(rig.h.node("Try again"), nullptr);
}

}  // namespace drawings_card_test
