// The content browser over a kit-built BIMx book: the sheets are listed,
// a click selects, a double click opens, the keyboard moves the selection,
// and the divider keeps the panel between 240 and 600 points.
#include <vornet-desk/browser/parts.hpp>

#include "book_rig.hpp"
#include "panels_rig.hpp"

#include <vornet-desk/shell/status.hpp>

namespace {

using namespace desk_test;
namespace command = vornet::app::application::command;

struct BrowserRig {
  Rig rig;
  BrowserRig() { panels_test::open_book(rig, panels_test::sheets_book(4)); }
  const vornet::app::application::State& state() { return rig.desk->application().state(); }
};

TEST(Browser, ListsTheSheetsAndSelectsWithClickAndKeys) {
  BrowserRig b;
  ASSERT_TRUE(b.state().reader.project());
  for (const char* title : {"Sheet 1", "Sheet 2", "Sheet 3", "Sheet 4"})
    EXPECT_NE(panels_test::node(b.rig.h, title), nullptr) << title << ": " << panels_test::dump(b.rig.h);
  ASSERT_TRUE(panels_test::click(b.rig.h, "Sheet 2"));
  b.rig.settle();
  ASSERT_TRUE(b.state().reader.selection());
  const auto second = *b.state().reader.selection();
  EXPECT_EQ(b.state().reader.project()->rows[second].name.find("Sheet 2") != std::string::npos ||
                b.state().reader.project()->rows[second].file_title.value_or("").find("Sheet 2") != std::string::npos,
            true);
  b.rig.h.key(gui::Key::ArrowDown);
  b.rig.settle();
  EXPECT_GT(b.rig.count<command::MoveSelection>(), 0);
  EXPECT_NE(b.state().reader.selection(), second) << "Down moved to the next sheet";
}

TEST(Browser, DoubleClickOpensTheSheet) {
  BrowserRig b;
  const gui::Vec2 at = panels_test::node(b.rig.h, "Sheet 3")->bounds.center();
  b.rig.h.click_at(at);
  b.rig.h.step();
  b.rig.h.click_at(at);
  b.rig.h.step();
  EXPECT_EQ(b.rig.count<command::ActivateEntry>(), 1);
}

TEST(Browser, DividerStaysWithinItsBounds) {
  BrowserRig b;
  const float left = 0;
  const float edge = b.rig.desk->content_area().min.x;
  ASSERT_GT(edge, left) << "the browser is shown";
  const float y = b.rig.desk->content_area().center().y;
  for (float to : {100.0f, 1200.0f, 420.0f}) {
    b.rig.h.press({b.rig.desk->content_area().min.x, y});
    b.rig.h.step();
    b.rig.h.move_to({to, y});
    b.rig.h.step();
    b.rig.h.release({to, y});
    b.rig.settle();
    const auto width = b.state().settings.browser_width;
    EXPECT_GE(width, 240) << to;
    EXPECT_LE(width, 600) << to;
    if (to == 420.0f) {
      EXPECT_EQ(width, 420);
    }
  }
  EXPECT_GT(b.rig.count<command::SetBrowserLayout>(), 3) << "drags and releases";
}

}  // namespace

// A failed opening and then a good one, through the application's opening
// path: the status line drops the old failure, and the toolbar names the
// shown sheet by the title the browser lists it under.
TEST(Browser, GoodOpeningClearsTheFailureAndNamesTheSheet) {
  Rig rig;
  auto& app = rig.desk->application();
  const std::string broken = "not a book at all";
  app.dispatch(command::BeginOpen{app_test::opener(std::vector<std::uint8_t>(broken.begin(), broken.end())), "broken.bimx"});
  ASSERT_TRUE(app_test::settle(app));
  rig.settle();
  auto line = [&] {
    return vornet::ui::status::line(rig.h.ctx(), rig.desk->widgets().localization, app, rig.services, false, false);
  };
  ASSERT_TRUE(line().error) << line().text;
  panels_test::open_book(rig, panels_test::sheets_book(2));
  EXPECT_FALSE(line().error) << line().text;
  ASSERT_TRUE(app.state().reader.project());
  const std::string project = app.state().reader.project()->title;
  const gui::AccessNode* title = nullptr;
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::Label && n.info.label.starts_with(project + " / ")) title = &n;
  ASSERT_NE(title, nullptr) << panels_test::dump(rig.h);
  EXPECT_EQ(title->info.label.find("Untitled"), std::string::npos) << title->info.label;
  EXPECT_NE(title->info.label.find("Sheet 1"), std::string::npos) << title->info.label;
}

// Stepping to the next and previous sheet (PageDown, PageUp) takes the
// browser's highlight along with the sheet in view.
TEST(Browser, SelectionFollowsTheSheetSteppedTo) {
  BrowserRig b;
  auto& app = b.rig.desk->application();
  for (const std::uint8_t direction : {std::uint8_t(0), std::uint8_t(0), std::uint8_t(1)}) {
    app.dispatch(command::ShowAdjacentSheet{direction});
    ASSERT_TRUE(app_test::settle(app));
    b.rig.settle();
    const auto& project = b.state().reader.project();
    ASSERT_TRUE(project && project->displayed);
    ASSERT_TRUE(b.state().reader.selection());
    EXPECT_EQ(project->rows[*b.state().reader.selection()].entry, project->displayed->index) << int(direction);
  }
}
