// The desk driven from the keyboard and the pointer on the headless harness,
// found by accessible label.
#include "desk_rig.hpp"

#include <vornet-desk/kit/dialog.hpp>

#include <algorithm>
#include <cmath>

namespace {

using namespace desk_test;
using vornet::ui::ShellDialog;
namespace command = vornet::app::application::command;
// The flags are set by position and only the second is true, so reordering the fields of Modifiers
// would quietly make this another key.
constexpr gui::Modifiers kCtrl{false, true, false, false};

// A state that is off the home screen but has no project open. Tests that need the sheet view's
// keys or toolbar start from it, while a plain Rig starts on the home screen.
State away_from_home() {
  State s;
  s.home = false;
  return s;
}

TEST(Desk, HomeFrameShowsTheVersionAndOnlyTheMenu) {
  Rig rig;
  EXPECT_NE(rig.h.node("1.2.0"), nullptr) << "status line shows the version";
  EXPECT_NE(rig.h.node("Menu"), nullptr);
  // These controls belong to other screens: the content browser button appears once home is false,
  // as the last test here shows.
  EXPECT_EQ(rig.h.node("Content browser"), nullptr);
  EXPECT_EQ(rig.h.node("Back"), nullptr);
  EXPECT_EQ(rig.h.node("Forward"), nullptr);
}

TEST(Desk, MenuKeyboardWalk) {
  Rig rig;
  // One Tab from a fresh window reaches the menu button.
  rig.h.tab();
  rig.settle();
  ASSERT_NE(rig.focused(), nullptr);
  ASSERT_EQ(rig.focused()->info.label, "Menu");
  rig.h.key(gui::Key::Space);
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Menu);
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "Project");
  rig.h.key(gui::Key::ArrowUp);  // wraps to the last row
  rig.settle();
  EXPECT_EQ(rig.focused()->info.label, "Help");
  // Two steps down from Help wrap to Project and then reach View, so wrapping is tried in both
  // directions.
  rig.h.key(gui::Key::ArrowDown);
  rig.h.key(gui::Key::ArrowDown);
  rig.settle();
  EXPECT_EQ(rig.focused()->info.label, "View");
  rig.h.key(gui::Key::ArrowRight);  // opens View on its first enabled row
  rig.settle();
  ASSERT_NE(rig.h.node("Theme"), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "Fullscreen") << "on the home screen the first enabled View row";
  // The left arrow goes back to the row that opened the submenu and leaves the menu itself open;
  // Escape then closes it and hands focus back to the button.
  rig.h.key(gui::Key::ArrowLeft);
  rig.settle();
  EXPECT_EQ(rig.focused()->info.label, "View");
  rig.h.key(gui::Key::Escape);
  rig.settle();
  EXPECT_EQ(rig.dialog(), ShellDialog::None);
  ASSERT_NE(rig.focused(), nullptr);
  EXPECT_EQ(rig.focused()->info.label, "Menu");
}

// Escape with a modifier held is not the menu's key, so the menu stays open until a click lands
// outside it.
TEST(Desk, MenuKeysWithModifiersAreLeftAlone) {
  Rig rig;
  rig.h.click("Menu");
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Menu);
  rig.h.key(gui::Key::Escape, gui::Modifiers{false, false, true, false});
  rig.settle();
  EXPECT_EQ(rig.dialog(), ShellDialog::Menu);
  rig.h.click_at({20, 400});  // outside every level
  rig.settle();
  EXPECT_EQ(rig.dialog(), ShellDialog::None);
}

TEST(Desk, F1TogglesTheShortcutReference) {
  Rig rig;
  rig.h.key(gui::Key::F1);
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Shortcuts);
  EXPECT_NE(rig.h.node("Linux shortcuts"), nullptr);
  EXPECT_NE(rig.h.node("Ctrl+O"), nullptr);
  EXPECT_NE(rig.h.node("Ctrl+Q"), nullptr);
  // The reference names the keys of the platform it runs on, so the Mac spelling must be absent.
  EXPECT_EQ(rig.h.node("Command+O"), nullptr);
  rig.h.key(gui::Key::F1);
  rig.settle();
  EXPECT_EQ(rig.dialog(), ShellDialog::None);
}

// In a narrow window the shortcut rows wrap: each row ends before the next
// one (and the divider under it) begins, on every tab.
TEST(Desk, WrappedShortcutRowsKeepToTheirOwnRow) {
  Rig rig(State{}, {560, 800});
  rig.h.key(gui::Key::F1);
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Shortcuts);
  for (const char* tab : {"General", "2D drawings", "Measurement", "3D model", "Explore"}) {
    rig.h.click(tab);
    rig.settle();
    // The rows' labels: after the last tab, up to the closing note.
    const auto& nodes = rig.h.output().access.nodes;
    // Each tab found moves the start along, so it ends just after the last one.
    std::size_t first = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].info.role == gui::Role::Tab) first = i + 1;
    std::vector<gui::Rect> rows;  // per row: its cells' union
    bool wrapped = false;
    // The last node is the closing note, which is no shortcut row, so the loop stops one short of
    // it.
    for (std::size_t i = first; i + 1 < nodes.size(); ++i) {
      if (nodes[i].info.role != gui::Role::Label) continue;
      const gui::Rect b = nodes[i].bounds;
      // A label taller than 24 points is taken to have more than one line.
      wrapped |= b.height() > 24;
      // Cells whose tops differ by less than half a point belong to one row. The union keeps the
      // bottom of the tallest cell, which is the edge the next row must clear. This relies on the
      // cells of a row following each other in the node list.
      if (!rows.empty() && std::abs(rows.back().min.y - b.min.y) < 0.5f) rows.back() = rows.back().union_with(b);
      else rows.push_back(b);
    }
    // With too few rows the comparison below would pass without checking much.
    ASSERT_GT(rows.size(), 2u) << tab;
    for (std::size_t k = 1; k < rows.size(); ++k)
      EXPECT_GE(rows[k].min.y, rows[k - 1].max.y) << tab << ": row " << k << " starts inside the row above";
    // Without a wrapped row the test would prove nothing about wrapping, so one tab is required to
    // have some.
    if (std::string_view(tab) == "2D drawings") {
      EXPECT_TRUE(wrapped) << "a 560-point window wraps some rows";
    }
  }
}

TEST(Desk, CtrlOStartsExactlyOneChooser) {
  Rig rig;
  rig.h.key(gui::Key::O, kCtrl);
  rig.settle();
  ASSERT_TRUE(rig.services.file_action.has_value());
  auto* chooser = std::get_if<vornet::ui::file_action::OpenChooser>(&*rig.services.file_action);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->title, "Open a local BIMx, SketchUp or PDF file");
  // While the chooser runs a second press starts nothing.
  rig.services.file_action.reset();
  rig.services.picker_running = true;
  rig.h.key(gui::Key::O, kCtrl);
  rig.h.step();
  EXPECT_FALSE(rig.services.file_action.has_value());
  rig.services.picker_running = false;
  rig.settle();
}

TEST(Desk, CtrlQAsksTheHostToClose) {
  Rig rig;
  rig.h.key(gui::Key::Q, kCtrl);
  rig.settle();
  // The desk only raises a flag here; closing the window is left to the host.
  EXPECT_TRUE(rig.services.close_requested);
}

TEST(Desk, HistoryKeysAndPointerButtonsStep) {
  Rig rig(away_from_home());
  rig.h.key(gui::Key::OpenBracket, kCtrl);
  rig.settle();
  rig.h.key(gui::Key::CloseBracket, kCtrl);
  rig.settle();
  rig.h.push(gui::ev::PointerButton{{640, 400}, gui::PointerButton::Extra1, true, {}});
  rig.settle();
  // A step back is recorded as 1 and a step forward as 0, so the extra pointer button does the
  // same as Ctrl and the opening bracket.
  EXPECT_EQ(rig.steps, (std::vector<std::uint8_t>{1, 0, 1}));
}

TEST(Desk, HistoryKeysDoNothingWhileADialogIsOpen) {
  Rig rig(away_from_home());
  rig.h.key(gui::Key::F1);
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Shortcuts);
  rig.h.key(gui::Key::OpenBracket, kCtrl);
  rig.settle();
  // The count is of dispatched commands, so the key must be stopped before it reaches the
  // application.
  EXPECT_EQ(rig.count<command::NavigateHistory>(), 0);
}

TEST(Desk, AboutIsNarrowerAndHasACornerClose) {
  Rig rig;
  rig.h.click("Menu");
  rig.settle();
  rig.h.click("Help");
  rig.settle();
  rig.h.click("About Kestrin");
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::About);
  // The content's right edge is at 640 + 256 = 896 and the card adds 24 points around it, which
  // gives the 920 below. The button therefore reaches 8 points past the content.
  const auto& close = rig.h.get("Close dialog");
  // Content 512 wide centred in 1280: the card's outer right edge is at 920,
  // and the corner button sits 16 points inside it.
  EXPECT_NEAR(close.bounds.max.x, 904, 0.5);
  bool version = false;
  // The status line also shows the bare number, so the label must begin with "Version" to count as
  // the banner.
  for (const auto& n : rig.h.output().access.nodes) version |= n.info.label.find("1.2.0") != std::string::npos && n.info.label.starts_with("Version");
  EXPECT_TRUE(version) << "the banner names the version";
  EXPECT_NE(rig.h.node("Support website"), nullptr);
  rig.h.key(gui::Key::Escape);
  rig.settle();
  EXPECT_EQ(rig.dialog(), ShellDialog::None);
  ASSERT_NE(rig.focused(), nullptr);
  // The dialog was reached through two menu levels that are gone by now, so focus goes to the
  // button that opened the first.
  EXPECT_EQ(rig.focused()->info.label, "Menu") << "focus returns to the menu button";
}

TEST(Desk, LogosAreTheArtworkForTheTheme) {
  Rig rig;
  // The logos are looked up in this registry, so it has to be in place before the frames that draw
  // them.
  rig.services.textures = std::make_shared<gui::TextureRegistry>();
  rig.h.advance(0.1);
  rig.settle();
  // Counts the textures registered under a name among the first sixteen ids. Several ids may share
  // a name, which is how the two logo sizes are told from one.
  auto named = [&](std::string_view name) {
    std::size_t n = 0;
    for (gui::TextureId id = gui::TextureRegistry::kFirstId; id < gui::TextureRegistry::kFirstId + 16; ++id)
      n += rig.services.textures->name(id) == std::optional<std::string>(name) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(named("kestrin-header"), 1u) << "the toolbar logo";
  // Looks for a registered texture among the drawn meshes by its width, taken from the leftmost
  // and rightmost vertex. Meshes without vertices are passed over first, because minmax needs at
  // least one element.
  auto drawn = [&](gui::Vec2 size) {
    for (const auto& p : rig.h.output().primitives)
      if (p.mesh.texture >= gui::TextureRegistry::kFirstId && rig.services.textures->contains(p.mesh.texture) &&
          !p.mesh.vertices.empty()) {
          const auto [lo, hi] = std::ranges::minmax(p.mesh.vertices, {}, [](const auto& v) { return v.pos.x; });
          if (std::abs((hi.pos.x - lo.pos.x) - size.x) < 0.5f) return true;
        }
    return false;
  };
  // A registered texture need not be on screen, so the drawn meshes are checked too.
  EXPECT_TRUE(drawn({106, 30}));
  EXPECT_NE(rig.h.node("Kestrin"), nullptr);
  rig.h.click("Menu");
  rig.settle();
  rig.h.click("Help");
  rig.settle();
  rig.h.click("About Kestrin");
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::About);
  // The about logo is twice as wide as the toolbar's and is registered as a texture of its own
  // under the same name.
  EXPECT_EQ(named("kestrin-header"), 2u) << "toolbar and about logos";
  EXPECT_TRUE(drawn({212, 60}));
}

// The pointer is captured while a flight is requested, being resumed or under way, and only if
// there is a window and no dialog is open. The last two cases take an exploring flight and remove
// one of those conditions each.
TEST(Desk, ExploringAsksForTheCapturedPointer) {
  using vornet::ui::Flight;
  struct Case {
    std::uint8_t state;
    bool dialog, window, captured;
  };
  for (auto c : {Case{Flight::Idle, false, true, false}, Case{Flight::Requested, false, true, true},
                 Case{Flight::ResumeRequested, false, true, true}, Case{Flight::Exploring, false, true, true},
                 Case{Flight::Paused, false, true, false}, Case{Flight::Exploring, true, true, false},
                 Case{Flight::Exploring, false, false, false}}) {
    // A new desk for each case keeps a capture from one case out of the next.
    Rig rig(away_from_home());
    if (!c.window) rig.services.window.reset();
    if (c.dialog) rig.desk->widgets().shell.dialog = ShellDialog::Shortcuts;
    rig.services.flight.state = c.state;
    rig.h.step();
    const auto label = ::testing::Message() << "state " << int(c.state) << " dialog " << c.dialog << " window " << c.window;
    EXPECT_EQ(rig.services.pointer_capture, c.captured) << label;
    // The cursor is hidden exactly when the pointer is captured, so it cannot vanish while a
    // dialog needs it.
    EXPECT_EQ(rig.h.output().platform.cursor == gui::CursorIcon::Hidden, c.captured) << label;
    // Leaving the flight releases the pointer on the next frame.
    rig.services.flight.state = Flight::Idle;
    rig.h.step();
    EXPECT_FALSE(rig.services.pointer_capture) << label;
  }
}

// The cases fit a margin of 128 points and a floor of 160: a 500-point window leaves 372 and a
// 700-point one 572, while 250 would leave 122 and gets 160 instead. In a 1280-point window the
// wanted 520 fits as it is.
TEST(DialogFrame, WidthFollowsTheWindow) {
  struct Case {
    float wanted, window, expected;
  };
  for (auto c : {Case{520, 1280, 520}, Case{520, 500, 372}, Case{520, 250, 160}, Case{584, 700, 572}})
    EXPECT_FLOAT_EQ(vornet::ui::dialog::content_width(c.wanted, c.window), c.expected) << c.window;
}

// The host lets memory figures wake the window only while they are drawn, so
// the desk says in each frame whether it drew them.
TEST(Desk, SaysWhenItDrawsTheMemoryFigures) {
  Rig rig;
  rig.services.memory.compact_status = "GPU 1M · RAM 2M";
  rig.settle();
  // The flag is lowered by hand so that only the next frame can raise it.
  rig.services.memory_shown = false;
  rig.h.step();
  EXPECT_FALSE(rig.services.memory_shown) << "the home screen shows no figures";
  rig.h.click("Menu");
  rig.settle();
  rig.h.click("Help");
  rig.settle();
  rig.h.click("Diagnostics");
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Diagnostics);
  // Lowered again, because the frames drawn while the dialog opened may have raised it already.
  rig.services.memory_shown = false;
  rig.h.step();
  EXPECT_NE(rig.h.node("GPU 1M · RAM 2M"), nullptr);
  EXPECT_TRUE(rig.services.memory_shown);
}

TEST(Desk, DiagnosticsShowsTheServicesRecord) {
  Rig rig;
  rig.services.renderer.status.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  rig.services.renderer.status.frame_rate = 59.97;
  rig.services.memory.compact_status = "Raster 12 MB";
  rig.h.click("Menu");
  rig.settle();
  rig.h.click("Help");
  rig.settle();
  rig.h.click("Diagnostics");
  rig.settle();
  ASSERT_EQ(rig.dialog(), ShellDialog::Diagnostics);
  EXPECT_NE(rig.h.node("llvmpipe (LLVM 15.0.6, 256 bits)"), nullptr);
  EXPECT_NE(rig.h.node("No project is open"), nullptr);
  EXPECT_NE(rig.h.node("Not available"), nullptr) << "project row";
  EXPECT_NE(rig.h.node("Raster 12 MB"), nullptr);
  // The memory line's tooltip carries the live detail between its two help lines.
  rig.services.memory.live_status = "Sheet textures 3 MB";
  rig.services.memory.live_detail = "tiles 41, images 2";
  rig.settle();
  const auto* memory_line = rig.h.node("Sheet textures 3 MB");
  ASSERT_NE(memory_line, nullptr);
  // The tooltip needs the pointer to rest on the line; passing over it is not what is tested.
  rig.h.rest_at(memory_line->bounds.center());
  rig.settle();
  // The tooltip is one long label, so it is found by a phrase from its help text and then searched
  // for the live detail.
  const auto tooltip = std::ranges::find_if(rig.h.output().access.nodes, [](const auto& n) {
    return n.info.label.find("3D meshes excluded.") != std::string::npos;
  });
  ASSERT_NE(tooltip, rig.h.output().access.nodes.end()) << "memory help tooltip";
  EXPECT_NE(tooltip->info.label.find("tiles 41, images 2"), std::string::npos) << tooltip->info.label;
  EXPECT_NE(tooltip->info.label.find("Click for copyable details."), std::string::npos) << tooltip->info.label;
  // Moves the pointer off the memory line before the next click.
  rig.h.move_to({1, 1});
  rig.settle();
  rig.h.click("Copy version info");
  // The copied text is part of a frame's output, so it is read after a single step, before
  // settling runs further frames.
  rig.h.step();
  EXPECT_NE(rig.h.output().platform.copied_text.find("Renderer llvmpipe"), std::string::npos);
  rig.settle();
  EXPECT_NE(rig.h.node("Copied"), nullptr);
  // The button's "Copied" label is temporary: once the clock has moved on by 2.1 it offers the
  // copy again.
  rig.h.advance(2.1);
  rig.settle();
  EXPECT_NE(rig.h.node("Copy version info"), nullptr);
}

TEST(Desk, ProjectlessSheetViewShowsBrowserToggleButNoHistory) {
  Rig rig(away_from_home());
  EXPECT_NE(rig.h.node("Content browser"), nullptr);
  EXPECT_EQ(rig.h.node("Back"), nullptr);
  rig.h.click("Content browser");
  rig.settle();
  // The click must send the command once, not once for each frame that settling runs.
  ASSERT_EQ(rig.count<command::SetBrowserVisible>(), 1);
}

}  // namespace
