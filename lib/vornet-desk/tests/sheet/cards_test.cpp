// The cards the sheet marks open on the kit book: a label's element card is
// the shared element card with its published properties and no footer; an
// entry opened from a schedule row list has Back, which returns to the list
// with that entry focused; the list scrolls to the focused entry and with the
// wheel; the link popup draws the destination's preview picture, and keeps
// the rows of a spot with more links than the window holds within reach.
#include "sheet_rig.hpp"

#include <chrono>
#include <thread>

using sheet_test::SheetRig;
namespace cmd = sheet_test::cmd;
namespace application = vornet::app::application;

namespace cards_test {

const gui::Id kPanel = gui::Id::from("element-info-panel");

gui::Id entry_id(std::size_t i) { return kPanel.with("entry").with(std::uint64_t(i)); }

std::vector<const gui::AccessNode*> canvas_marks(const SheetRig& r) {
  std::vector<const gui::AccessNode*> out;
  for (const auto& n : r.h.output().access.nodes)
    if (n.parent == gui::Id::from("plan-canvas")) out.push_back(&n);
  return out;
}

const gui::AccessNode* row_mark(const SheetRig& r) {
  for (const auto* n : canvas_marks(r))
    if (SheetRig::plain(n->info.label).find(" elements") != std::string::npos) return n;
  return nullptr;
}

// Opens the list of the schedule row mark; its entry count (0: it did not open).
std::size_t open_row_list(SheetRig& r) {
  const auto* row = row_mark(r);
  if (row == nullptr) return 0;
  r.h.click_at(row->bounds.center());
  r.settle();
  const auto* open = application::schedule_row(r.app());
  return open && open->entries ? open->entries->size() : 0;
}

const gui::AccessNode* by_id(const SheetRig& r, gui::Id id) {
  for (const auto& n : r.h.output().access.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// Frames (with real time for the application's jobs, collected as the host
// does before each frame) until `done` holds.
template <class F>
bool frames_until(SheetRig& r, F done) {
  for (int i = 0; i < 400; ++i) {
    (void)r.app().prepare();
    r.h.advance(0.05);
    r.settle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool loaded(const SheetRig& r) {
  const auto* info = application::element_info(r.desk->application());
  return info && std::holds_alternative<vornet::app::inspection::Element>(info->information);
}

TEST(SheetCards, ALabelOpensTheSharedElementCardWithoutAFooter) {
  SheetRig r;
  // The wall's label, the sheet's first, activated as its mark does.
  using Request = application::ElementInfoRequest;
  r.app().dispatch(cmd::OpenElementInfo{Request{Request::Kind::Label, 0, 0}});
  r.settle();
  const auto* info = application::element_info(r.app());
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->element, app_test::id_of(500));
  ASSERT_EQ(info->request.kind, application::ElementInfoRequest::Kind::Label);
  ASSERT_TRUE(frames_until(r, [&] { return loaded(r); }));
  // The published property row, its web link and the technical details.
  EXPECT_NE(r.node("Width"), nullptr);
  EXPECT_NE(r.node("0.9 m"), nullptr);
  EXPECT_NE(r.node("Maker"), nullptr);
  EXPECT_NE(r.node("Technical details"), nullptr);
  EXPECT_EQ(r.node("Clear inspection"), nullptr);
  EXPECT_EQ(r.node("Back to the list"), nullptr);

  r.h.click("Maker");
  r.settle();
  ASSERT_TRUE(r.services.file_action);
  const auto* web = std::get_if<vornet::ui::file_action::OpenWebLink>(&*r.services.file_action);
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->address, "HTTPS://Example.com/W");

  r.h.click("Close");
  r.settle();
  EXPECT_EQ(r.count<cmd::CloseElementInfo>(), 1);
  EXPECT_EQ(application::element_info(r.app()), nullptr);
  const auto& focused = r.desk->widgets().links.focused;
  ASSERT_TRUE(focused && focused->key);
  EXPECT_EQ(focused->key->kind, vornet::ui::sheet_links::MarkKey::Kind::Label);
}

TEST(SheetCards, AnEntryFromTheRowListGoesBackToTheListFocused) {
  SheetRig r;
  const std::size_t count = open_row_list(r);
  ASSERT_GE(count, 2u);
  const auto* last = by_id(r, entry_id(count - 1));
  ASSERT_NE(last, nullptr);
  r.h.click_at(last->bounds.center());
  r.settle();
  ASSERT_NE(application::element_info(r.app()), nullptr);
  // The subtitle ends with the entry's place in the row (after the type once loaded).
  const std::string place = std::to_string(count) + " of " + std::to_string(count);
  bool placed = false;
  for (const auto& n : r.h.output().access.nodes) {
    const std::string label = SheetRig::plain(n.info.label);
    placed = placed || (label.size() >= place.size() && label.ends_with(place));
  }
  EXPECT_TRUE(placed) << place;
  ASSERT_NE(r.node("Back to the list"), nullptr);

  r.h.click("Back to the list");
  r.settle();
  EXPECT_EQ(application::element_info(r.app()), nullptr);
  ASSERT_TRUE(application::schedule_row(r.app()));
  ASSERT_NE(r.focused(), nullptr);
  EXPECT_EQ(r.focused()->id, entry_id(count - 1));
}

TEST(SheetCards, TheRowListScrollsToTheFocusedEntryAndWithTheWheel) {
  SheetRig r({1280, 300});
  // The row that lists several elements, opened as its mark would (the window
  // is too low for the plan's marks to be reached reliably by the pointer).
  for (std::uint64_t row = 0; row < 4 && !application::schedule_row(r.app()); ++row) {
    r.app().dispatch(cmd::OpenElementInfo{application::ElementInfoRequest{application::ElementInfoRequest::Kind::Row, 0, row}});
    r.settle();
  }
  ASSERT_TRUE(application::schedule_row(r.app()) && application::schedule_row(r.app())->entries);
  const std::size_t count = application::schedule_row(r.app())->entries->size();
  ASSERT_GE(count, 2u);
  const auto card = r.h.ctx().area_rect(kPanel);
  ASSERT_TRUE(card);
  const auto* last = by_id(r, entry_id(count - 1));
  ASSERT_NE(last, nullptr);
  ASSERT_GT(last->bounds.max.y, card->max.y) << "the window is too tall for the list to scroll";

  // The wheel over the list moves the rows up, and no further than the last.
  const float first_top = by_id(r, entry_id(0))->bounds.min.y;
  r.h.move_to(by_id(r, entry_id(0))->bounds.center());
  r.h.wheel({0, -1000});
  r.settle();
  EXPECT_LT(by_id(r, entry_id(0))->bounds.min.y, first_top);
  EXPECT_LE(by_id(r, entry_id(count - 1))->bounds.max.y, card->max.y);
  r.h.wheel({0, 1000});
  r.settle();
  EXPECT_EQ(by_id(r, entry_id(0))->bounds.min.y, first_top);

  // Keyboard focus walking down the list brings each entry into view.
  r.h.ctx().request_focus(entry_id(0));
  r.settle();
  for (std::size_t i = 1; i < count; ++i) {
    r.h.tab();
    r.settle();
    ASSERT_NE(r.focused(), nullptr);
    ASSERT_EQ(r.focused()->id, entry_id(i));
    EXPECT_LE(r.focused()->bounds.max.y, card->max.y + 0.5f) << i;
    EXPECT_GE(r.focused()->bounds.min.y, card->min.y) << i;
  }
}

TEST(SheetCards, TheLinkPopupShowsTheDestinationsPreviewWithoutTheBrowser) {
  SheetRig r({1280, 800}, false);
  r.services.textures = std::make_shared<gui::TextureRegistry>();
  const auto* link = r.node("Link to A-201 / Detail");
  ASSERT_NE(link, nullptr);
  r.h.click_at(link->bounds.center());
  r.settle();
  ASSERT_TRUE(application::activated_link(r.app()));
  const std::uint64_t detail = app_test::row_of(r.app(), 2);
  // The popup asks for the destination's picture although no browser is shown.
  ASSERT_TRUE(frames_until(r, [&] { return r.app().browser_preview(detail) != nullptr; }));
  r.settle();
  auto& textures = r.desk->widgets().browser.previews.textures;
  ASSERT_EQ(textures.size(), 1u);
  bool refused = false;
  const auto* texture = textures.texture(detail, nullptr, r.services.textures, &refused);
  ASSERT_NE(texture, nullptr);
  const auto card = r.h.ctx().area_rect(gui::Id::from("sheet-link-popup"));
  ASSERT_TRUE(card);
  bool drawn = false;
  for (const auto& p : r.h.output().primitives) {
    if (p.mesh.texture != texture->id() || p.mesh.vertices.empty()) continue;
    for (const auto& v : p.mesh.vertices) EXPECT_TRUE(card->expand(0.5f).contains(v.pos)) << v.pos.x << "," << v.pos.y;
    drawn = true;
  }
  EXPECT_TRUE(drawn) << "the destination's picture is drawn in the popup";
}

// A spot carrying more links than the window has room for rows: the popup
// stays inside the canvas, the wheel over it brings the last row into view,
// and that row's Open in 2D follows the last link.
TEST(SheetCards, EveryRowOfALinkPopupTallerThanTheWindowCanBeFollowed) {
  auto book = kit::book::linked_book();
  auto& links = kit::book::linked::plan(book).links;
  const auto whole_sheet = links[kit::book::linked::kWholeSheetLink];
  for (int i = 0; i < 18; ++i) links.push_back(whole_sheet);
  const std::size_t n = links.size();
  SheetRig r(app_test::opener(kit::book::bxpk(book)), "library.bimx", {1280, 420});
  std::vector<std::uint64_t> followed;
  auto record = r.desk->widgets().observer;
  r.desk->widgets().observer = [&](const application::Command& c) {
    record(c);
    if (const auto* f = std::get_if<cmd::FollowSheetLink>(&c.alternatives())) followed.push_back(f->region);
  };
  // Every link activated at once, as a click on a marker of the whole group does.
  std::vector<std::uint64_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  r.app().dispatch(cmd::ActivateLink{all});
  r.settle();
  ASSERT_TRUE(application::activated_link(r.app()));
  ASSERT_NE(r.node(std::to_string(n) + " links here"), nullptr);
  auto opens = [&] {
    std::vector<const gui::AccessNode*> out;
    for (const auto& node : r.h.output().access.nodes)
      if (node.info.label == "Open in 2D") out.push_back(&node);
    return out;
  };
  ASSERT_EQ(opens().size(), n);
  const auto card = r.h.ctx().area_rect(gui::Id::from("sheet-link-popup"));
  ASSERT_TRUE(card);
  const gui::Rect canvas = r.desk->content_area();
  EXPECT_GE(card->min.y, canvas.min.y);
  EXPECT_LE(card->max.y, canvas.max.y) << "the card runs past the canvas";
  ASSERT_GT(opens().back()->bounds.min.y, card->max.y) << "the window holds every row: nothing to scroll";

  r.h.move_to(card->center());
  for (int i = 0; i < 20 && opens().back()->bounds.max.y > card->max.y; ++i) {
    r.h.wheel({0, -200});
    r.settle();
  }
  const gui::Rect last = opens().back()->bounds;
  ASSERT_LE(last.max.y, card->max.y) << "the last row stays out of reach";
  ASSERT_GE(last.min.y, card->min.y);
  r.h.advance(1);
  r.h.click_at(last.center());
  r.settle();
  EXPECT_EQ(followed, std::vector<std::uint64_t>{n - 1});
  EXPECT_FALSE(application::activated_link(r.app()));
}

}  // namespace cards_test
