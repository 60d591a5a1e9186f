// The export dialog over a kit-built BIMx book: the range field, the export
// button's label and action, refused ranges, and the status panels.
#include <vornet-desk/sheet_export/parts.hpp>

#include "book_rig.hpp"
#include "panels_rig.hpp"

namespace {

using namespace desk_test;
namespace command = vornet::app::application::command;
namespace file_action = vornet::ui::file_action;
using vornet::ui::JobStatus;
using vornet::ui::ShellDialog;
using vornet::ui::sheet_export::Draft;


using Details = panels_test::ReadyDetails;

// Opens a six-sheet book and then puts the export dialog up by setting the draft and the dialog
// kind on the widgets, with no toolbar click involved. The services keep a pointer to the details
// member, so a rig must stay where it was built.
struct ExportRig {
  Rig rig;
  Details details;
  explicit ExportRig(gui::Vec2 window = {1280, 800}) : rig(State{}, window) {
    rig.services.sheet_details = &details;
    panels_test::open_book(rig, panels_test::sheets_book(6));
    auto& app = rig.desk->application();
    auto& w = rig.desk->widgets();
    // The draft is made from the application's state, so the book has to be open by now.
    w.sheet_export.draft = Draft::make(app);
    // A constructor cannot use the ASSERT macros, which return from the function, so a missing
    // draft is only reported here.
    EXPECT_TRUE(w.sheet_export.draft);
    w.shell.dialog = ShellDialog::SheetExport;
    rig.settle();
  }
  // Valid only while the dialog holds a draft; Done empties it.
  Draft& draft() { return *rig.desk->widgets().sheet_export.draft; }
};

// Positions are typed from one and stored from zero: "1 - 3 , 5" becomes 0, 1, 2 and 4, and those
// four sheets show up again in the button's label and in the request's page list.
TEST(ExportDialog, RangeSelectsSheetsAndExportsThem) {
  ExportRig x;
  ASSERT_NE(x.rig.h.node("Export drawings"), nullptr);
  x.rig.h.click("Custom selection");
  x.rig.settle();
  ASSERT_EQ(x.draft().scope, vornet::ui::sheet_export::Scope::Custom);
  // The field has to take focus before text can be typed; it is found by its example text.
  x.rig.h.click_at(x.rig.h.get("e.g. 1-3, 5").bounds.center());
  x.rig.h.type("1 - 3 , 5");
  x.rig.settle();
  EXPECT_EQ(x.draft().selected, (std::set<std::size_t>{0, 1, 2, 4}));
  ASSERT_TRUE(panels_test::click(x.rig.h, "Export 4 sheets as PDF\u2026")) << panels_test::dump(x.rig.h);
  x.rig.settle();
  // The click leaves an action in the services for the host, and the test inspects that request
  // without writing a PDF.
  ASSERT_TRUE(x.rig.services.file_action);
  auto* exp = std::get_if<file_action::ExportSheets>(&*x.rig.services.file_action);
  ASSERT_NE(exp, nullptr);
  const auto* pages = std::get_if<std::vector<vornet::app::reader::sheet_export::Page>>(&exp->request.selection);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->size(), 4u);
  EXPECT_EQ(exp->prompt, "Export PDF\u2026");
}

// A window too low for the whole body: the body scrolls, its end stays the
// end of its content, and the scope tabs stay where they are.
TEST(ExportDialog, BodyScrollsToItsEndAndTheTabsStay) {
  ExportRig x({1280, 520});
  x.rig.h.click("All sheets");
  x.rig.settle();
  const gui::Rect tabs = x.rig.h.get("All sheets").bounds;
  const gui::AccessNode* button = panels_test::node(x.rig.h, "Export 6 sheets\u2026");
  ASSERT_NE(button, nullptr) << panels_test::dump(x.rig.h);
  const float footer = button->bounds.min.y;
  ASSERT_GT(x.rig.h.get("Include sheet links").bounds.max.y, footer) << "the body is taller than the room it has";
  // The pointer rests halfway between the tabs and the footer so that the wheel reaches the
  // scrolling body.
  x.rig.h.move_to({tabs.center().x, (tabs.max.y + footer) / 2});
  // Twenty turns of 400 ask for 8000, far more than a dialog body needs, so the scroll must stop
  // at its limit.
  for (int i = 0; i < 20; ++i) {
    x.rig.h.wheel({0, -400});
    x.rig.settle();
  }
  EXPECT_EQ(x.rig.h.get("All sheets").bounds, tabs);
  const gui::Rect last = x.rig.h.get("Include sheet links").bounds;
  EXPECT_GT(last.min.y, tabs.max.y) << "the body's last row is in view, not scrolled away into blank space";
  EXPECT_LE(last.max.y, footer);
}

TEST(ExportDialog, RefusedRangesSayWhichPositionsExist) {
  for (const char* text : {"0", "3-1", "1,,2", "99"}) {
    // Each text gets its own rig, so nothing typed earlier is left in the field.
    ExportRig x;
    x.rig.h.click("Custom selection");
    x.rig.settle();
    x.rig.h.click_at(x.rig.h.get("e.g. 1-3, 5").bounds.center());
    x.rig.h.type(text);
    x.rig.settle();
    EXPECT_TRUE(x.draft().range_invalid) << text;
    EXPECT_NE(panels_test::node(x.rig.h, "Use sheet positions from 1 to 6."), nullptr) << text;
  }
}

TEST(ExportDialog, StatusPanelsAndEscape) {
  ExportRig x;
  auto& status = x.rig.services.sheet_export;
  status.stage = JobStatus::Stage::Writing;
  status.set = true;
  status.done = 5;
  status.total = 12;
  x.rig.h.step();
  EXPECT_NE(x.rig.h.node("Exporting drawings"), nullptr);
  EXPECT_NE(panels_test::node(x.rig.h, "5 of 12 sheets"), nullptr);
  x.rig.h.key(gui::Key::Escape);
  x.rig.h.step();
  ASSERT_TRUE(x.rig.services.file_action);
  EXPECT_TRUE(std::holds_alternative<file_action::CancelExport>(*x.rig.services.file_action));
  EXPECT_TRUE(x.rig.desk->widgets().sheet_export.draft) << "Escape while writing keeps the dialog";

  // Clearing the cancel action keeps it from being mistaken for the answer to a later click.
  x.rig.services.file_action.reset();
  status = {};
  status.stage = JobStatus::Stage::Saved;
  // The panel names the file without its folder.
  status.path = "/out/house - Drawing Set.pdf";
  status.reveal_failed = true;
  x.rig.h.step();
  EXPECT_NE(x.rig.h.node("house - Drawing Set.pdf"), nullptr);
  EXPECT_NE(x.rig.h.node("Couldn\u2019t open the export folder."), nullptr);
  // The failed attempt does not disable the button: a click still asks for the folder.
  x.rig.h.click("Show in Folder");
  x.rig.h.step();
  ASSERT_TRUE(x.rig.services.file_action);
  EXPECT_TRUE(std::holds_alternative<file_action::RevealExport>(*x.rig.services.file_action));
  x.rig.h.click("Done");
  x.rig.h.step();
  EXPECT_FALSE(x.rig.desk->widgets().sheet_export.draft) << "Done closes the dialog";
}

}  // namespace
