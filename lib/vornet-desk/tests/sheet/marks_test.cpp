// The sheet marks on the kit book: one accessibility node per mark, Tab in
// reading order and out again, Enter on a link opening the popup with its
// first action focused, the zone card with the zone's facts, the schedule row
// list, and marks going quiet while measuring.
#include "sheet_rig.hpp"

using sheet_test::SheetRig;
namespace cmd = sheet_test::cmd;
namespace vm = sheet_test::vm;

namespace {

std::vector<const gui::AccessNode*> marks(const SheetRig& r) {
  std::vector<const gui::AccessNode*> out;
  for (const auto& n : r.h.output().access.nodes)
    if (n.parent == gui::Id::from("plan-canvas")) out.push_back(&n);
  return out;
}

TEST(SheetMarks, EveryMarkHasANamedNode) {
  SheetRig r;
  const auto nodes = marks(r);
  // Three links, two labels, the schedule row of several elements and the stamped lobby.
  ASSERT_EQ(nodes.size(), 7u);
  int links = 0;
  for (const auto* n : nodes) {
    EXPECT_FALSE(n->info.label.empty());
    EXPECT_TRUE(n->info.enabled);
    links += n->info.role == gui::Role::Link;
  }
  EXPECT_EQ(links, 3);
  EXPECT_NE(r.node("Lobby"), nullptr);
  EXPECT_NE(r.node("Sheet link"), nullptr);  // the link to a drawing no sheet carries
  EXPECT_NE(r.node("Link to A-201 / Detail"), nullptr);

  // While measuring, the marks are there but disabled.
  r.app().dispatch(cmd::Measure{vm::edit::Mode{true}});
  r.settle();
  for (const auto* n : marks(r)) EXPECT_FALSE(n->info.enabled) << n->info.label;
}

TEST(SheetMarks, TabWalksTheMarksInReadingOrderThenLeaves) {
  SheetRig r;
  r.focus_canvas();
  auto& view = r.desk->widgets().links;
  std::vector<vornet::ui::sheet_links::MarkKey> seen;
  for (int i = 0; i < 7; ++i) {
    r.h.tab();
    r.settle();
    ASSERT_TRUE(view.focused && view.focused->key) << i;
    seen.push_back(*view.focused->key);
    const auto* f = r.focused();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->id, gui::Id::from("plan-canvas"));  // focus stays on the canvas
  }
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_FALSE(seen[i] == seen[i - 1]);
  r.h.tab();  // past the last mark: the next widget
  r.settle();
  EXPECT_FALSE(view.focused->key);
  ASSERT_NE(r.focused(), nullptr);
  EXPECT_NE(r.focused()->id, gui::Id::from("plan-canvas"));
}

TEST(SheetMarks, EnterOnALinkOpensThePopupWithOpenIn2dFocused) {
  SheetRig r;
  r.focus_canvas();
  auto& view = r.desk->widgets().links;
  // Tab until a resolved link mark holds focus.
  for (int i = 0; i < 8; ++i) {
    r.h.tab();
    r.settle();
    const auto key = view.focused->key;
    ASSERT_TRUE(key);
    if (key->kind != vornet::ui::sheet_links::MarkKey::Kind::Link) continue;
    r.h.key(gui::Key::Enter);
    r.settle();
    if (const auto* open = r.node("Open in 2D"); open && open->info.enabled) break;
    // a link that cannot be followed: both actions disabled; close and go on
    r.h.key(gui::Key::Escape);
    r.settle();
  }
  ASSERT_EQ(r.count<cmd::ActivateLink>() >= 1, true);
  ASSERT_NE(r.node("Open in 2D"), nullptr);
  ASSERT_NE(r.focused(), nullptr);
  EXPECT_EQ(r.focused()->info.label, "Open in 2D");
  r.h.key(gui::Key::Enter);
  r.settle();
  EXPECT_EQ(r.count<cmd::FollowSheetLink>(), 1);
  EXPECT_GE(r.count<cmd::ClearActivatedLink>(), 1);
}

TEST(SheetMarks, TheLinkPopupClosesOnEscapeAndReturnsFocusToItsMark) {
  SheetRig r;
  const auto* link = r.node("Link to A-201 / Detail");
  ASSERT_NE(link, nullptr);
  r.h.click_at(link->bounds.center());
  r.settle();
  ASSERT_TRUE(vornet::app::application::activated_link(r.app()));
  ASSERT_NE(r.h.ctx().area_rect(gui::Id::from("sheet-link-popup")), std::nullopt);
  r.h.key(gui::Key::Escape);
  r.settle();
  EXPECT_FALSE(vornet::app::application::activated_link(r.app()));
  const auto& focused = r.desk->widgets().links.focused;
  ASSERT_TRUE(focused && focused->key);
  EXPECT_EQ(focused->key->kind, vornet::ui::sheet_links::MarkKey::Kind::Link);
  EXPECT_EQ(r.focused()->id, gui::Id::from("plan-canvas"));
}

TEST(SheetMarks, ZoneCardShowsTheZonesFacts) {
  SheetRig r;
  const auto* lobby = r.node("Lobby");
  ASSERT_NE(lobby, nullptr);
  r.h.click_at(lobby->bounds.center());
  r.settle();
  EXPECT_EQ(r.count<cmd::OpenZoneInfo>(), 1);
  ASSERT_TRUE(vornet::app::application::zone_info(r.app()));
  EXPECT_NE(r.node("Area"), nullptr);
  EXPECT_NE(r.node("40 m2"), nullptr);
  // A click on empty paper outside the card closes it.
  r.focus_canvas();
  EXPECT_FALSE(vornet::app::application::zone_info(r.app()));
}

TEST(SheetMarks, ScheduleRowListSelectsAnElement) {
  SheetRig r;
  const gui::AccessNode* row = nullptr;
  for (const auto* n : marks(r))
    if (SheetRig::plain(n->info.label).find(" elements") != std::string::npos) row = n;
  ASSERT_NE(row, nullptr);
  r.h.click_at(row->bounds.center());
  r.settle();
  ASSERT_TRUE(vornet::app::application::schedule_row(r.app()));
  const auto count = vornet::app::application::schedule_row(r.app())->entries->size();
  EXPECT_NE(r.node(std::to_string(count) + " elements"), nullptr);
  std::vector<const gui::AccessNode*> rows;
  for (const auto& n : r.h.output().access.nodes)
    if (n.info.role == gui::Role::Button && n.bounds.height() == 44) rows.push_back(&n);
  ASSERT_EQ(rows.size(), count);
  r.h.click_at(rows[1]->bounds.center());
  r.settle();
  EXPECT_EQ(r.count<cmd::OpenElementInfo>(), 2);
}

}  // namespace
